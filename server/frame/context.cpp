/*
 * Implements the per-request Context: input readers over the request's form, query and path
 * parameters, a JSON body parsed on first use, session helpers, and translation through the App's
 * Translator in the request's language. render adds the request and user to template data. refusal
 * and refusal_text carry a translation key so one error can be shown in English to programs and in
 * the reader's language on pages. form_page turns a browser's refused form post back into its
 * page. back_url accepts a Referer only when it points to this origin.
 */
#include "frame/context.h"
#include "frame/log.h"

#include "frame/app.h"
#include "frame/text.h"

namespace qb {

const Config& Context::config() const { return app.config(); }

Db Context::connect() { return active_connection(app.config(), db); }

std::optional<std::string> Context::form(const std::string& name) const { return first_param(req.form, name); }

// A field that is present but empty returns the empty string, not the fallback.
std::string Context::form_or(const std::string& name, std::string fallback) const {
  auto v = form(name);
  return v ? *v : fallback;
}

// Returns every value for the name in the map's order for equal keys, or an empty list when the
// name is absent.
std::vector<std::string> Context::form_all(const std::string& name) const {
  std::vector<std::string> out;
  auto [a, b] = req.form.equal_range(name);
  for (auto it = a; it != b; ++it) out.push_back(it->second);
  return out;
}

std::optional<std::string> Context::query(const std::string& name) const { return first_param(req.query, name); }

std::string Context::query_or(const std::string& name, std::string fallback) const {
  auto v = query(name);
  return v ? *v : fallback;
}

// Throws logic_error when the route declares no such parameter. std::stoll throws on text that
// does not start with a number, and reads "12abc" as 12.
int64_t Context::path_int(const std::string& name) const {
  auto it = req.path_params.find(name);
  if (it == req.path_params.end()) throw std::logic_error("no path parameter " + name);
  return std::stoll(it->second);
}

std::string Context::path_str(const std::string& name) const {
  auto it = req.path_params.find(name);
  if (it == req.path_params.end()) throw std::logic_error("no path parameter " + name);
  return it->second;
}

// A failed parse is not cached, so every later call parses again and throws 400 again; an empty
// body also counts as not JSON.
const json& Context::body_json() {
  if (!body_json_) {
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) throw HttpError(400, t("input.json"));
    body_json_ = std::move(j);
  }
  return *body_json_;
}

// Only an object under "user" counts; any other value reads as no user.
const json* Context::user() const {
  auto it = session.find("user");
  if (it == session.end() || !it->is_object()) return nullptr;
  return &*it;
}

// A user without a role reads as "" and so is not an administrator.
bool Context::is_admin() const {
  const json* u = user();
  return u && u->value("role", "") == "admin";
}

// A "_flash" value that is not an array is replaced by an empty one before the message is
// appended.
void Context::flash(std::string msg, std::string level) {
  try {
    auto& list = session["_flash"];
    if (!list.is_array()) list = json::array();
    list.push_back({{"msg", std::move(msg)}, {"level", std::move(level)}});
  } catch (...) {
    log_caught("flash");
    // a flash never fails the request
  }
}

// Erasing the key means each message is shown once. A non-array entry is dropped and an empty
// array is returned.
json Context::consume_flashes() {
  json out = json::array();
  auto it = session.find("_flash");
  if (it != session.end()) {
    if (it->is_array()) out = *it;
    session.erase(it);
  }
  return out;
}

std::string Context::t(std::string_view key) const { return app.translator().translate(key, lang, nullptr); }

std::string Context::t(std::string_view key, const json& values) const {
  return app.translator().translate(key, lang, &values);
}

// Fills "request" and "user" only when the caller did not supply them, so callers can override
// either.
Response Context::render(const std::string& tmpl, json data, int status) {
  if (!data.contains("request")) data["request"] = {{"path", req.path}, {"query", req.query_string}};
  if (!data.contains("user")) {
    const json* u = user();
    data["user"] = u ? *u : json(nullptr);
  }
  return Response::html(app.templates().render(tmpl, data, *this), status);
}

// The detail is always the English text. The key and values are kept so refusal_text can translate
// again in the reader's language. An empty values object is passed as null.
HttpError Context::refusal(int status, std::string_view key, const json& values) const {
  const json* vals = values.is_object() && !values.empty() ? &values : nullptr;
  HttpError e(status, app.translator().translate_plain(key, "en", vals));
  e.key = std::string(key);
  e.values = values;
  return e;
}

// Errors raised without a key keep their original detail text.
std::string Context::refusal_text(const HttpError& e) const {
  if (e.key.empty()) return e.detail_text();
  const json* vals = e.values.is_object() && !e.values.empty() ? &e.values : nullptr;
  return app.translator().translate_plain(e.key, lang, vals);
}

// Only HttpError is caught; any other exception passes through unchanged.
Response Context::form_page(const std::string& tmpl, const std::function<json()>& view,
                            const std::function<Response()>& action) {
  try {
    return action();
  } catch (const HttpError& e) {
    if (e.status == 303 || !req.wants_html()) throw;
    json data = view();
    data["form_error"] = refusal_text(e);
    json submitted = json::object();
    // Equal keys are visited in their stored order, and the first value wins, matching what form()
    // returns: a=1&a=2 gives "1".
    for (const auto& [name, value] : req.form)
      if (!submitted.contains(name)) submitted[name] = value;
    data["form"] = std::move(submitted);
    return render(tmpl, std::move(data), e.status);
  }
}

std::string Context::back_url(const std::string& fallback) const {
  std::string ref = trim(req.header("Referer"));
  if (ref.empty()) return fallback;
  std::string rest;
  if (ref[0] == '/') {
    rest = ref;
  } else {
    // Absolute: only our own origin counts.
    auto scheme_end = ref.find("://");
    if (scheme_end == std::string::npos) return fallback;
    std::string scheme = lower(ref.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return fallback;
    auto host_start = scheme_end + 3;
    auto path_start = ref.find_first_of("/?#", host_start);
    std::string authority = ref.substr(host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
    std::string host = req.header("Host");
    if (host.empty() || !iequals(authority, host)) return fallback;
    rest = path_start == std::string::npos ? "/" : ref.substr(path_start);
    if (rest[0] != '/') rest = "/" + rest;
  }
  // "//evil" and "/\evil" are read by browsers as another host.
  if (rest.size() > 1 && (rest[1] == '/' || rest[1] == '\\')) return fallback;
  // Any control character, such as a tab or a line break, makes the Referer fall back.
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20) return fallback;
  return rest;
}

// Delegates to App::client_address.
std::string Context::client_addr() const { return app.client_address(req); }

}  // namespace qb
