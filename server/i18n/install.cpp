#include <mutex>

#include "frame/config.h"
#include "frame/log.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "i18n/names.h"

namespace qb {

namespace {

std::mutex g_mu;
std::shared_ptr<const Catalog> g_catalog;

std::shared_ptr<const Catalog> current() {
  std::lock_guard lk(g_mu);
  if (!g_catalog) {
    // Code that runs before (or without) an application still gets texts when the bundle is found.
    try {
      g_catalog = Catalog::load(find_bundle_dir());
    } catch (...) {
      log_caught("translation catalogue");
      g_catalog = Catalog::empty();
    }
  }
  return g_catalog;
}

// "code|fallback" from a section lambda: both parts arrive rendered (variables already escaped).
std::pair<std::string, std::string> split_bar(const std::string& inner) {
  auto bar = inner.find('|');
  if (bar == std::string::npos) return {trim(inner), ""};
  return {trim(inner.substr(0, bar)), trim(inner.substr(bar + 1))};
}

}  // namespace

void install_i18n(App& app) {
  std::shared_ptr<const Catalog> catalog = Catalog::load(app.config().bundle_dir);
  {
    std::lock_guard lk(g_mu);
    g_catalog = catalog;
  }
  app.set_translator(catalog);

  std::error_code ec;
  if (!std::filesystem::is_directory(app.config().bundle_dir / "templates", ec)) return;
  Templates& t = app.templates();
  // Lambda output is not escaped by the engine: table names are escaped here, the rendered inner text already is.
  t.add_lambda("coa_name", [](Context& ctx, const std::string& inner) {
    auto [code, fallback] = split_bar(inner);
    if (code.empty()) return fallback;
    if (const char* name = coa_table_name(code, ctx.lang)) return html_escape(name);
    return fallback.empty() ? code : fallback;
  });
  t.add_lambda("account_kind", [](Context& ctx, const std::string& inner) {
    std::string kind = trim(inner);
    if (const char* name = account_kind_table_name(kind, ctx.lang)) return html_escape(name);
    return kind;
  });
}

std::string translate(std::string_view key, std::string_view lang, const json& values) {
  return current()->translate(key, lang, &values);
}

std::string translate_plain(std::string_view key, std::string_view lang, const json& values) {
  return current()->translate_plain(key, lang, &values);
}

HttpError refusal(int status, std::string_view key, const json& values) {
  const json* vals = values.is_object() && !values.empty() ? &values : nullptr;
  HttpError e(status, current()->translate_plain(key, "en", vals));
  e.key = std::string(key);
  e.values = values;
  return e;
}

}  // namespace qb
