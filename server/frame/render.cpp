/*
 * Loads each .html page in a folder once, inlines its partials into the page text and checks that
 * it parses, then renders pages on demand against JSON data. Rendering keeps one parsed template
 * per page per thread, keyed by the page's process-wide serial. It converts the JSON into the
 * Mustache library's data and adds registered global values and section lambdas only when the page
 * text mentions their names. A render that leaves an error on its template throws, and that thread
 * drops its parsed copy so the next render parses afresh.
 */
#include "frame/render.h"

#include <kainjow/mustache.hpp>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "frame/context.h"
#include "frame/text.h"

namespace qb {

namespace fs = std::filesystem;
namespace mst = kainjow::mustache;

// One loaded page, owned by pages_ under its file name including the extension, e.g. "index.html".
struct Templates::Page {
  std::string name;
  std::string text;  // partials expanded
  uint64_t serial;   // unique for the process: a page's address can be reused by a later Templates
};

namespace {

// Shared by every Templates in the process, so serials never repeat even when a later Templates
// puts a page at a freed address; render's thread-local cache keys on this.
std::atomic<uint64_t> g_page_serial{0};

// Reads the whole file as bytes; throws when it cannot be opened, so a missing page or partial
// stops construction.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read template " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Inlines {{> name}} from partials/ so each page parses once; a missing partial is an error, not silence.
std::string expand_partials(const std::string& text, const fs::path& dir, int depth, const std::string& page) {
  // A page starts at depth 0, so partials may nest eight deep; a partial that includes itself ends
  // here instead of recursing without end.
  if (depth > 8) throw std::runtime_error("partials nested too deep in " + page);
  // Matches {{> name}} with optional spaces; names may hold '/', so {{> forms/row}} reads
  // dir/partials/forms/row.html.
  static const std::regex re(R"(\{\{>\s*([A-Za-z0-9_./-]+)\s*\}\})");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), re);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // Copies the text between the previous tag's end (last) and this tag.
    out.append(text, last, it->position() - last);
    fs::path p = dir / "partials" / ((*it)[1].str() + ".html");
    if (!fs::exists(p)) throw std::runtime_error("template " + page + " names a missing partial " + (*it)[1].str());
    // The partial's own tags are expanded before splicing; the top-level page name is passed down
    // so errors name the page.
    out += expand_partials(read_file(p), dir, depth + 1, page);
    last = it->position() + it->length();
  }
  // Copies everything after the last tag, or the whole text when there was none.
  out.append(text, last, std::string::npos);
  return out;
}

// Converts JSON to Mustache data recursively. Numbers take the default branch and render as their
// JSON text, so the integer 20 renders as "20". Null becomes false, so sections on it are skipped.
mst::data to_data(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      mst::data d{mst::data::type::object};
      for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), to_data(it.value()));
      return d;
    }
    case nlohmann::json::value_t::array: {
      mst::data d{mst::data::type::list};
      for (const auto& v : j) d.push_back(to_data(v));
      return d;
    }
    case nlohmann::json::value_t::string:
      // An empty text is falsy in sections, as in the browser's Mustache; as a variable it still renders "".
      if (j.get_ref<const std::string&>().empty()) return mst::data(false);
      return mst::data(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return mst::data(j.get<bool>());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return mst::data(false);
    default:
      return mst::data(j.dump());
  }
}

}  // namespace

// Only regular .html files directly in dir become pages; the partials subfolder is a directory and
// is skipped. Each page is parsed once here only to validate it, so a syntax error fails
// construction rather than the first render.
Templates::Templates(const fs::path& dir) {
  if (!fs::is_directory(dir)) throw std::runtime_error("templates folder missing: " + dir.string());
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    auto page = std::make_unique<Page>();
    page->name = entry.path().filename().string();
    page->serial = ++g_page_serial;
    page->text = expand_partials(read_file(entry.path()), dir, 0, page->name);
    mst::mustache check(page->text);
    if (!check.is_valid()) throw std::runtime_error("template " + page->name + ": " + check.error_message());
    pages_[page->name] = std::move(page);
  }
}

Templates::~Templates() = default;

bool Templates::has(const std::string& name) const { return pages_.count(name) > 0; }

void Templates::add_value(const std::string& name, GlobalValue fn) { values_[name] = std::move(fn); }
void Templates::add_lambda(const std::string& name, GlobalLambda fn) { lambdas_[name] = std::move(fn); }

std::string Templates::render(const std::string& name, const nlohmann::json& data, Context& ctx) const {
  auto it = pages_.find(name);
  if (it == pages_.end()) throw std::runtime_error("no such template: " + name);
  const Page& page = *it->second;

  // Parsed once per thread: rendering mutates the template object's error state.
  thread_local std::unordered_map<uint64_t, std::unique_ptr<mst::mustache>> parsed;
  // operator[] creates an empty slot the first time this thread renders this page; the next lines
  // fill it.
  auto& tmpl = parsed[page.serial];
  if (!tmpl) {
    tmpl = std::make_unique<mst::mustache>(page.text);
    // Variables are escaped with html_escape rather than the library's own escaping.
    tmpl->set_custom_escape([](const std::string& s) { return html_escape(s); });
  }

  mst::data view = to_data(data);
  // A global value is computed only when the data lacks that key and the name occurs anywhere in
  // the page text, by plain substring search; data supplied by the caller wins.
  for (const auto& [gname, fn] : values_) {
    if (data.contains(gname) || page.text.find(gname) == std::string::npos) continue;
    view.set(gname, to_data(fn(ctx)));
  }
  for (const auto& [gname, fn] : lambdas_) {
    if (page.text.find(gname) == std::string::npos) continue;
    // The lambda captures ctx and fn by reference; both outlive the render call below, which is
    // the only place it runs. The inner text is rendered against the current view before fn sees
    // it.
    view.set(gname, mst::lambda2{[&ctx, &fn](const std::string& text, const mst::renderer& render) {
               return fn(ctx, render(text, false));
             }});
  }
  std::string out = tmpl->render(view);
  // The library reports render errors through error_message rather than by throwing.
  if (!tmpl->error_message().empty()) {
    std::string err = tmpl->error_message();
    tmpl.reset();  // the error state would stick to this thread's copy
    throw std::runtime_error("template " + name + ": " + err);
  }
  return out;
}

}  // namespace qb
