/*
 * Takes each HTTP request along one path. App::handle checks the declared body length against a
 * cap chosen by path, matches a route, decodes the session cookie and picks the language. It then
 * runs the route's guards and handler, turns failures into error pages or JSON, and finally
 * re-issues or clears the session cookie. The constructor installs a placeholder translator, loads
 * templates and their page globals only when the bundle has a templates folder, and registers the
 * built-in routes for static files, language and display currency. Page globals are computed per
 * render from the session, the translator and the database, and fall back to empty values when a
 * query fails.
 */
#include "frame/app.h"
#include "frame/log.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

#include "frame/num.h"
#include "frame/text.h"

namespace qb {

namespace {

// Shown to every user after an unexpected failure; unhandled_response appends technical text only
// for administrators.
const char* FRIENDLY_ERROR =
    "Something went wrong while processing this request. Nothing was saved. Please try again \xE2\x80\x94 if it keeps "
    "happening, note what you were doing and tell the administrator.";

// Until the localisation subsystem installs its table: the three built-in languages, keys shown as themselves.
class BasicTranslator : public Translator {
 public:
  bool is_known(std::string_view code) const override { return code == "tk" || code == "ru" || code == "en"; }
  std::vector<std::string> codes() const override { return {"tk", "ru", "en"}; }
  json languages() const override {
    return json::array({{{"code", "tk"}, {"name", "Türkmen"}, {"short", "TK"}, {"rtl", false}},
                        {{"code", "ru"}, {"name", "Русский"}, {"short", "RU"}, {"rtl", false}},
                        {{"code", "en"}, {"name", "English"}, {"short", "EN"}, {"rtl", false}}});
  }
  std::string translate(std::string_view key, std::string_view, const json*) const override { return std::string(key); }
  std::string translate_plain(std::string_view key, std::string_view, const json*) const override {
    return std::string(key);
  }
};

std::string mime_type(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}, {".webp", "image/webp"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"}, {".webmanifest", "application/manifest+json"}};
  auto dot = path.rfind('.');
  if (dot != std::string::npos) {
    // Matching uses the text after the last dot, lowercased, so "APP.JS" is served as JavaScript.
    // A path such as "dir.v2/file" yields ".v2/file", which matches nothing and gives
    // application/octet-stream.
    std::string ext = lower(path.substr(dot));
    for (auto& [e, t] : types)
      if (ext == e) return t;
  }
  return "application/octet-stream";
}

}  // namespace

App::App(Config cfg)
    : cfg_(std::move(cfg)),
      sessions_(cfg_.session_secret, SESSION_MAX_AGE),
      translator_(std::make_shared<BasicTranslator>()) {
  sign_in_check_ = [](Context& ctx) {
    // Routes list this as a guard, as /settings/ccy does below; a request without a user is sent
    // to /login.
    if (!ctx.user()) throw HttpError::redirect("/login");
  };
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder leaves templates_ null instead of
  // throwing; error responses then fall back to plain text or JSON.
  if (std::filesystem::is_directory(cfg_.bundle_dir / "templates", ec)) {
    templates_ = std::make_unique<Templates>(cfg_.bundle_dir / "templates");
    // Page globals are registered on templates_, so they exist only when templates were loaded.
    register_frame_globals();
  }
  register_frame_routes();
}

App::~App() = default;

Templates& App::templates() {
  if (!templates_) throw std::runtime_error("templates not loaded");
  return *templates_;
}

// A phone photo of the shop sign may be large; the logo is made small on arrival.
constexpr std::size_t LOGO_BODY_LIMIT = 41943040;
// 41943040 bytes above is 40 MiB.
constexpr const char* RESTORE_PATH = "/settings/backup/restore";

std::size_t App::body_cap(const Request& req) const {
  // The first match wins: restore, then sync paths, off-site backup, logo, other /api/ paths, and
  // everything else.
  const std::string& path = req.path;
  if (path == RESTORE_PATH) {
    // Judged before the route's own checks, so only a signed session naming an administrator counts;
    // the route still runs the full sign-in check on what arrives.
    auto c = cookie_value(req.header("Cookie"), SESSION_COOKIE);
    json s = c ? sessions_.decode(*c, std::time(nullptr)) : json::object();
    auto u = s.find("user");
    // A missing cookie, a session without a user object, or any role other than "admin" gets only
    // the page limit.
    bool admin = u != s.end() && u->is_object() && u->value("role", "") == "admin";
    return admin ? RESTORE_BODY_LIMIT : PAGE_BODY_LIMIT;
  }
  // Sync paths are tested before the general /api/ prefix, so they get the page limit rather than
  // the API one.
  if (path.rfind("/api/v1/sync/", 0) == 0) return PAGE_BODY_LIMIT;
  if (path == "/cloud/backup") return OFFSITE_BODY_LIMIT;
  if (path == "/settings/company/logo") return LOGO_BODY_LIMIT;
  if (path.rfind("/api/", 0) == 0) return API_BODY_LIMIT;
  return PAGE_BODY_LIMIT;
}

std::string App::active_language(const Context& ctx) const {
  // A known language saved in the session wins; next comes the first known primary subtag in
  // Accept-Language, then "tk".
  auto it = ctx.session.find("lang");
  if (it != ctx.session.end() && it->is_string() && translator_->is_known(it->get<std::string>()))
    return it->get<std::string>();
  for (const auto& entry : split(ctx.req.header("Accept-Language"), ',')) {
    // q-values are ignored and entries are taken in the order sent: "fr, ru;q=0.5" skips the
    // unknown "fr" and gives "ru", and "en-GB;q=0.9" gives "en".
    std::string tag = trim(entry.substr(0, entry.find(';')));
    std::string primary = lower(tag.substr(0, tag.find('-')));
    if (!primary.empty() && translator_->is_known(primary)) return primary;
  }
  return "tk";
}

std::string App::client_address(const Request& req) const {
  bool trusted = false;
  // Forwarding headers are read only when the direct peer is a listed proxy, written either
  // plainly or as an IPv4-mapped IPv6 address.
  for (const auto& p : cfg_.trusted_proxies) {
    if (p == req.peer_addr || ("::ffff:" + p) == req.peer_addr) trusted = true;
  }
  if (trusted) {
    std::string cf = trim(req.header("CF-Connecting-IP"));
    if (!cf.empty()) return cf;
    std::string xff = req.header("X-Forwarded-For");
    if (!trim(xff).empty()) {
      auto parts = split(xff, ',');
      // Only the last entry of X-Forwarded-For is used; "a, b" gives "b".
      std::string last = trim(parts.back());
      if (!last.empty()) return last;
    }
  }
  return req.peer_addr.empty() ? "?" : req.peer_addr;
}

Response App::error_response(Context& ctx, const HttpError& e) {
  // A 303 carrying a location is a redirect thrown as an error, such as the sign-in check's, so it
  // skips the error page.
  if (e.status == 303 && !e.location.empty()) return Response::redirect(e.location);
  if (ctx.req.wants_html() && templates_ && templates_->has("error.html")) {
    const char* heading = e.status == 404 ? "err.not_found"
                          : e.status == 403 ? "err.access_denied"
                          : e.status == 400 || e.status == 409 ? "err.cannot"
                                                              : "err.error";
    json data = {{"code", std::to_string(e.status)}, {"detail", ctx.refusal_text(e)}, {"back_url", ctx.back_url()},
                 {"heading", heading}};
    // If rendering the error page itself fails, plain text goes out, so the original status still
    // reaches the client.
    try {
      return ctx.render("error.html", std::move(data), e.status);
    } catch (...) {
      log_caught("error page");
      return Response::text(e.detail_text(), e.status);
    }
  }
  json body = {{"detail", e.detail}};
  // Scripts show the reason in the reader's language; `detail` stays what programs match.
  if (!e.key.empty()) body["message"] = ctx.refusal_text(e);
  return Response::json_body(std::move(body), e.status);
}

Response App::unhandled_response(Context& ctx, const std::exception* e) {
  std::string technical = exception_type_name() + ": " + (e ? e->what() : "unknown failure");
  // technical holds the exception type and message; trace adds the method and path.
  std::string trace = technical + "\n  at " + ctx.req.method + " " + ctx.req.path;
  {
    // Holding the log mutex keeps the console and errors.log entries of concurrent failures from
    // interleaving.
    std::lock_guard lk(log_mutex());
    std::cout << "[ERROR] " << ctx.req.method << " " << ctx.req.path << "\n" << trace << std::endl;
    try {
      std::ofstream log(cfg_.data_dir / "errors.log", std::ios::app | std::ios::binary);
      log << "--- " << ctx.req.method << " " << ctx.req.path << "\n" << trace << "\n";
    } catch (const std::exception& e) {
      std::cout << "[ERROR] errors.log not written: " << e.what() << std::endl;
    }
  }
  bool admin = ctx.is_admin();
  if (ctx.req.wants_html() && templates_ && templates_->has("error.html")) {
    std::string detail = FRIENDLY_ERROR;
    if (admin) {
      // Admins see only the last 2000 characters of the trace, so a long message does not swell
      // the page.
      std::string tail = trace.size() > 2000 ? trace.substr(trace.size() - 2000) : trace;
      detail += "\n\n" + technical + "\n\n" + tail;
    }
    try {
      return ctx.render("error.html", {{"code", "500"}, {"detail", detail}, {"back_url", ctx.back_url()}}, 500);
    } catch (...) {
      log_caught("error page");
      return Response::text(FRIENDLY_ERROR, 500);
    }
  }
  json body = {{"detail", FRIENDLY_ERROR}};
  // Scripts get the same friendly text, with the technical line added only for admins.
  if (admin) body["technical"] = technical;
  return Response::json_body(body, 500);
}

Response App::handle(Request& req) {
  // Declared lengths are judged before anything runs; undeclared ones are capped while read (adapter).
  if (req.has_header("Content-Length")) {
    auto declared = parse_int(req.header("Content-Length")).value_or(0);
    // A missing or unparsable length parses as 0 and passes here.
    if (declared > 0 && static_cast<std::size_t>(declared) > body_cap(req))
      return Response::json_body({{"error", "Request body too large"}}, 413);
  }

  Context ctx(*this, req);
  auto match = router_.match(req.method, req.path);
  // Static files skip session decoding and cookie writing, so their cached responses carry no
  // Set-Cookie.
  const bool is_static = match.route && match.route->pattern.rfind("/static/", 0) == 0;

  std::string cookie;
  bool had_session = false;
  if (!is_static) {
    if (auto c = cookie_value(req.header("Cookie"), SESSION_COOKIE)) {
      cookie = *c;
      ctx.session = sessions_.decode(cookie, std::time(nullptr));
      // had_session is set only when a cookie decodes to a non-empty session.
      had_session = !ctx.session.empty();
    }
    ctx.lang = active_language(ctx);
  }

  Response resp;
  try {
    // The inner try turns an HttpError into its own response. An error thrown while building that
    // response, or any other exception, falls to the outer handlers.
    try {
      if (!match.route) {
        if (match.other_method) throw HttpError(405, "Method Not Allowed");
        throw HttpError(404, "Not Found");
      }
      req.path_params = match.params;
      // Guards run in registration order, and any one of them can stop the request by throwing.
      for (const auto& g : match.route->guards) g(ctx);
      resp = match.route->handler(ctx);
    } catch (const HttpError& e) {
      resp = error_response(ctx, e);
    }
  } catch (const std::exception& e) {
    resp = unhandled_response(ctx, &e);
  } catch (...) {
    resp = unhandled_response(ctx, nullptr);
  }

  if (!is_static) {
    std::string attrs = "; Path=/; HttpOnly; SameSite=Lax";
    if (cfg_.cloud) attrs += "; Secure";
    // A non-empty session is re-encoded on every response, which renews its Max-Age. A session the
    // handler emptied, or a cookie that did not decode, is cleared with Max-Age=0.
    if (!ctx.session.empty()) {
      resp.headers.emplace("Set-Cookie", std::string(SESSION_COOKIE) + "=" +
                                             sessions_.encode(ctx.session, std::time(nullptr)) +
                                             "; Max-Age=" + std::to_string(SESSION_MAX_AGE) + attrs);
    } else if (had_session || !cookie.empty()) {
      resp.headers.emplace("Set-Cookie", std::string(SESSION_COOKIE) + "=null; Max-Age=0" + attrs);
    }
  }
  return resp;
}

Response App::serve_static(Context& ctx) {
  std::string rel = ctx.path_str("rest");
  // Segments that are empty, ".", ".." or contain a backslash give 404; for example, "css/../x"
  // and "css//x" are both refused.
  for (auto& seg : split(rel, '/'))
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos) throw HttpError(404, "Not Found");
  // Paths under "vendor/" resolve from the bundle folder itself; every other path resolves under
  // bundle/static.
  std::filesystem::path file = rel.rfind("vendor/", 0) == 0 ? cfg_.bundle_dir / rel : cfg_.bundle_dir / "static" / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw HttpError(404, "Not Found");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HttpError(404, "Not Found");
  Response r;
  r.content_type = mime_type(rel);
  r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Static responses may be cached for one hour.
  r.headers.emplace("Cache-Control", "public, max-age=3600");
  return r;
}

void App::register_frame_routes() {
  router_.get("/static/{rest:path}", [this](Context& ctx) { return serve_static(ctx); });

  router_.post("/settings/lang", [this](Context& ctx) {
    auto lang = ctx.form("lang");
    if (!lang || !translator_->is_known(*lang)) {
      std::string list;
      // With the codes tk, ru and en, the message reads "lang must be one of ['tk', 'ru', 'en']".
      for (const auto& c : translator_->codes()) list += (list.empty() ? "'" : ", '") + c + "'";
      throw HttpError(400, "lang must be one of [" + list + "]");
    }
    ctx.session["lang"] = *lang;
    // The user goes back to the page they came from, or to /dashboard when there is none.
    return Response::redirect(ctx.back_url("/dashboard"));
  });

  router_.post(
      "/settings/ccy",
      [](Context& ctx) {
        auto ccy = ctx.form("ccy");
        if (!ccy || (*ccy != "USD" && *ccy != "TMT")) throw HttpError(400, "ccy must be USD or TMT");
        ctx.session["display_ccy"] = *ccy;
        return Response::redirect(ctx.back_url("/dashboard"));
      },
      {[this](Context& ctx) { sign_in_check(ctx); }});
}

void App::register_frame_globals() {
  Templates& t = *templates_;
  // Template keys are trimmed before lookup, so surrounding spaces inside the tag do not change
  // the key.
  t.add_lambda("t", [](Context& ctx, const std::string& key) { return ctx.t(trim(key)); });
  t.add_lambda("money", [](Context&, const std::string& inner) { return money_filter(inner); });
  t.add_value("cur_lang", [](Context& ctx) { return json(ctx.lang); });
  t.add_value("DEFAULT_LANG", [](Context&) { return json("tk"); });
  t.add_value("LANGUAGES", [this](Context& ctx) {
    json langs = translator_->languages();
    // The entry whose code equals the request's language gets active set to true; all others get
    // false.
    for (auto& l : langs) l["active"] = l.value("code", "") == ctx.lang;
    return langs;
  });
  t.add_value("page_rtl", [this](Context& ctx) {
    for (const auto& l : translator_->languages())
      if (l.value("code", "") == ctx.lang) return json(l.value("rtl", false));
    return json(false);
  });
  t.add_value("flashes", [](Context& ctx) { return ctx.consume_flashes(); });
  t.add_value("static_version", [this](Context&) {
    long long newest = 0;
    for (const char* name : {"style.css", "quobanta.css"}) {
      struct stat st {};
      // If either stylesheet cannot be stat'ed, the version is "0"; otherwise it is the newer
      // modification time, in seconds.
      if (::stat((cfg_.bundle_dir / "static" / name).c_str(), &st) != 0) return json("0");
      newest = std::max<long long>(newest, st.st_mtime);
    }
    return json(std::to_string(newest));
  });
  t.add_value("shop_name", [](Context& ctx) {
    try {
      Db db = ctx.connect();
      return json(get_setting(db, "shop_name").value_or(""));
    } catch (...) {
      log_caught("page global shop_name");
      return json("");
    }
  });
  auto store_count = [](Context& ctx) -> long long {
    try {
      Db db = ctx.connect();
      // Only active stores that are not shared are counted. A failed query counts as one store, so
      // multistore reads false and store_label stays empty.
      return query_int(db, "SELECT COUNT(*) FROM store WHERE active=1 AND COALESCE(is_shared,0)=0").value_or(1);
    } catch (...) {
      log_caught("page global multistore");
      return 1;
    }
  };
  t.add_value("multistore", [store_count](Context& ctx) { return json(store_count(ctx) > 1); });
  t.add_value("store_label", [store_count](Context& ctx) {
    try {
      // With one store or none, the label stays empty.
      if (store_count(ctx) <= 1) return json("");
      Db db = ctx.connect();
      std::optional<std::string> name;
      // The current store's name is used when one is set; otherwise the name of the first active
      // non-shared store by id.
      if (ctx.db.current_store) {
        SQLite::Statement q(db, "SELECT name FROM store WHERE id=?");
        q.bind(1, *ctx.db.current_store);
        if (q.executeStep()) name = q.getColumn(0).getString();
      } else {
        // The shared cost centre is never a store a user works in.
        SQLite::Statement q(db, "SELECT name FROM store WHERE active=1 AND COALESCE(is_shared,0)=0 ORDER BY id LIMIT 1");
        if (q.executeStep()) name = q.getColumn(0).getString();
      }
      return json(name.value_or(""));
    } catch (...) {
      log_caught("page global store_label");
      return json("");
    }
  });
  t.add_value("fx_now", [](Context&) { return json("20.0"); });
  // USD is used when the session holds no choice.
  t.add_value("display_ccy", [](Context& ctx) { return json(ctx.session.value("display_ccy", "USD")); });
}

}  // namespace qb
