#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/routes.h"
#include "frame/text.h"

namespace qb {

bool is_manager(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return false;
  const std::string r = u->value("role", "");
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), r) != MANAGEMENT.end();
}

void install_catalog(App& app) {
  // {{#t_or}}key|English text{{/t_or}}: the key's translation, or the English text while the
  // translation table does not have the key yet (a missing key would show its bare name).
  app.templates().add_lambda("t_or", [](Context& ctx, const std::string& inner) {
    const auto bar = inner.find('|');
    const std::string key = trim(inner.substr(0, bar));
    const std::string text = ctx.t(key);
    if (text != key || bar == std::string::npos) return text;
    return html_escape(trim(inner.substr(bar + 1)));
  });
  Router& r = app.router();
  install_item_routes(r);
  install_uom_routes(r);
  install_party_routes(r);
}

}  // namespace qb
