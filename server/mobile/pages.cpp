// The phone pages: sign-in, the lookup (home), sell and receive, and the web app manifest.
#include <algorithm>

#include "access/access.h"
#include "frame/config.h"
#include "frame/log.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "mobile/internal.h"

namespace qb::mobile {

namespace {

// kHome is where a signed-in visitor lands and where sign-in ends; kLogin is where page_user sends
// a request that has no user.
constexpr const char* kHome = "/m/";
constexpr const char* kLogin = "/m/login";

// True when the user's role is listed in OPERATIONS. A user with no role reads as the empty
// string. page_view and buy_page use this on top of the section checks.
bool operates(const json& user) {
  const std::string role = user.value("role", "");
  return std::find(OPERATIONS.begin(), OPERATIONS.end(), role) != OPERATIONS.end();
}

// Lists the warehouses of the request's current store, with ids as strings, and opens its own
// connection to do so. The warehouses picker in pickers.cpp instead lists every active warehouse,
// with numeric ids.
json warehouses_json(Context& ctx) {
  Db db = ctx.connect();
  json out = json::array();
  for (const auto& w : store_warehouses(db, ctx.db.current_store))
    out.push_back({{"id", std::to_string(w.id)}, {"code", w.code}, {"name", w.name}});
  return out;
}

// The session's company in cloud mode, bound to the request; false when there is none or its file is gone.
bool bind_session_company(Context& ctx) {
  // Outside cloud mode there is no company to bind, so binding always succeeds.
  if (!ctx.config().cloud) return true;
  std::optional<std::string> tenant;
  // The tenant counts only when the session holds it as a string; any other value is treated as no
  // tenant, and binding fails.
  if (auto it = ctx.session.find("tenant"); it != ctx.session.end() && it->is_string()) tenant = it->get<std::string>();
  return tenant && bind_company(ctx.config(), ctx.db, tenant);
}

// cloud_unbound tells the template that, in cloud mode, no company file is active for this
// request. no-store keeps the form and its error out of caches.
Response render_login(Context& ctx, const std::string& error, int status) {
  json data = {{"title", ctx.t("mob.login_title")},
               {"error", error},
               {"user", nullptr},
               {"cloud_unbound", ctx.config().cloud && !ctx.db.active_path}};
  Response r = ctx.render("m_login.html", std::move(data), status);
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// ---- Sign-in ---------------------------------------------------------------------------------

Response login_page(Context& ctx) {
  // A visitor who is already signed in goes straight to the lookup. A local install that still
  // needs setup is sent to /setup before any sign-in.
  if (ctx.user()) return Response::redirect(kHome);
  if (!ctx.config().cloud && needs_setup(ctx.config())) return Response::redirect("/setup");
  // The result is not checked here: the page renders either way, and cloud_unbound reports whether
  // a company was bound.
  bind_session_company(ctx);
  return render_login(ctx, ctx.query_or("error"), 200);
}

Response login_submit(Context& ctx) {
  // Only cloud mode can fail here. The phone form cannot name a company, so the visitor goes to
  // the full sign-in page instead.
  if (!bind_session_company(ctx)) return Response::redirect("/login");
  // The limit is counted per client address and checked before any password work, so a throttled
  // client gets 429 without a credentials check.
  if (ctx.config().cloud && !ctx.app.throttle().hit("login:" + ctx.client_addr(), 10, 300))
    return render_login(ctx, "Too many attempts \xE2\x80\x94 wait a minute and try again.", 429);
  // The username is trimmed before the check, while the password is passed exactly as typed.
  const std::string typed_user = trim(ctx.form_or("username"));
  Db db = ctx.connect();
  std::optional<json> user = user_signing_in(db, typed_user, ctx.form_or("password"));
  if (!user) {
    // A failing audit write is only logged, so the visitor still gets the 401 answer. The audit
    // note keeps at most 40 characters of the typed name.
    try {
      write_audit(db, std::nullopt, "login_failed", "app_user", std::nullopt,
                  "mobile username=" + cut_chars(typed_user, 40));
    } catch (...) {
      log_caught("audit of a failed mobile sign-in");
    }
    return render_login(ctx, "Invalid username or password", 401);
  }
  // On success the user's id is audited as both actor and subject, and the session begins before
  // the redirect.
  const int64_t id = (*user)["id"].get<int64_t>();
  write_audit(db, id, "login", "app_user", id, "mobile " + (*user)["username"].get<std::string>());
  begin_session(ctx, db, *user);
  return Response::redirect(kHome);
}

// ---- Pages -----------------------------------------------------------------------------------

// What every signed-in phone page shows: the tabs the user could work in (sell and receive lead
// only where the user could also post), with `tab` marked as the current one.
json page_view(const json& user, const char* tab, json data) {
  // The sell and buy tabs need both the section and an operating role. The tab name becomes a
  // flag, e.g. tab "sell" sets tab_sell to true.
  data["show_sell"] = holds(user, "sales") && operates(user);
  data["show_buy"] = holds(user, "warehouse") && operates(user);
  data[std::string("tab_") + tab] = true;
  return data;
}

Response index_page(Context& ctx) {
  const json user = page_user(ctx);
  // can_sell and can_buy come from the sections alone, unlike show_sell and show_buy, which also
  // need an operating role.
  return ctx.render("m_index.html", page_view(user, "lookup",
                                              {{"title", ctx.t("mob.lookup")},
                                               {"warehouses", warehouses_json(ctx)},
                                               {"can_sell", holds(user, "sales")},
                                               {"can_buy", holds(user, "warehouse")}}));
}

Response sell_page(Context& ctx) {
  const json user = page_user(ctx);
  // The sale page checks only the sales section; unlike buy_page, it has no role check.
  if (!holds(user, "sales")) throw ctx.refusal(403, "err.section_gate");
  json warehouses = warehouses_json(ctx);
  // multi_wh is true when the current store has two or more warehouses.
  const bool several = warehouses.size() > 1;
  return ctx.render("m_sell.html", page_view(user, "sell",
                                             {{"title", ctx.t("mob.sell_title")},
                                              {"warehouses", std::move(warehouses)},
                                              {"multi_wh", several}}));
}

Response buy_page(Context& ctx) {
  const json user = page_user(ctx);
  // The role check comes before the section check, so a non-operating user sees mob.forbidden even
  // when they hold the warehouse section.
  if (!operates(user)) throw ctx.refusal(403, "mob.forbidden");
  if (!holds(user, "warehouse")) throw ctx.refusal(403, "err.section_gate");
  // The role is read again for can_post, which only admin and manager get; other operating roles
  // open the page without that flag.
  const std::string role = user.value("role", "");
  json warehouses = warehouses_json(ctx);
  const bool several = warehouses.size() > 1;
  return ctx.render("m_buy.html", page_view(user, "buy",
                                            {{"title", ctx.t("mob.buy_title")},
                                             {"warehouses", std::move(warehouses)},
                                             {"multi_wh", several},
                                             {"can_post", role == "admin" || role == "manager"}}));
}

Response manifest(Context&) {
  json m = {{"name", "Quobanta POS Scan"},
            {"short_name", "Quobanta"},
            {"description", "Quobanta POS \xE2\x80\x94 scan & lookup"},
            {"start_url", "/m/"},
            {"scope", "/m/"},
            {"display", "standalone"},
            {"background_color", "#103A26"},
            {"theme_color", "#103A26"},
            {"icons",
             {{{"src", "/static/img/quobanta-tile-256.png"}, {"sizes", "256x256"}, {"type", "image/png"}},
              {{"src", "/static/img/quobanta-tile-512.png"}, {"sizes", "512x512"}, {"type", "image/png"}}}}};
  Response r = Response::json_body(m);
  // The body is built by json_body, then its content type is replaced with the web app manifest
  // media type.
  r.content_type = "application/manifest+json";
  return r;
}

}  // namespace

json page_user(Context& ctx) {
  // A request without a user is redirected to the phone sign-in page. Otherwise the user record
  // comes from sign_in_check, the same check the desktop pages use.
  if (!ctx.user()) throw HttpError::redirect(kLogin);
  try {
    return sign_in_check(ctx);
  } catch (const HttpError& e) {
    // A user removed or deactivated since signing in signs in again on the phone's own page; a cloud
    // session without its company must name the company on the full sign-in page.
    if (e.status == 303 && e.location == "/login" && !ctx.config().cloud) throw HttpError::redirect(kLogin);
    // Every other refusal, and any redirect in cloud mode, passes on unchanged.
    throw;
  }
}

// Passes the user's address to may_use_section, which decides section access, including the case
// of administrators.
bool holds(const json& user, std::string_view section) { return may_use_section(&user, section); }

void install_pages(Router& r) {
  // Menus offer the lookup to those its item search serves; the page itself opens for any user.
  const Guard lookup_users([](Context&) {}, [](const json* user, std::string_view) {
    // With no user the guard answers false. The first callable of the guard does nothing.
    return user && (holds(*user, "sales") || holds(*user, "warehouse"));
  });
  // Only the lookup routes carry a guard. The sign-in and manifest routes are open, and the sell
  // and buy pages check access inside their handlers through page_user.
  r.get("/m", index_page, {lookup_users});
  r.get("/m/", index_page, {lookup_users});
  r.get("/m/login", login_page);
  r.post("/m/login", login_submit);
  r.get("/m/sell", sell_page);
  r.get("/m/buy", buy_page);
  r.get("/m/manifest.webmanifest", manifest);
}

}  // namespace qb::mobile
