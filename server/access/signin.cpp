// Sign-in, sign-out, first-run setup and cloud sign-up.
#include "access/access.h"
#include "frame/log.h"
#include "access/routes.h"
#include "frame/config.h"
#include "frame/text.h"
#include "store/store.h"

namespace qb {

namespace {

namespace fs = std::filesystem;

// The lifetime of the qb_company cookie in seconds, sent as its Max-Age.
constexpr long COMPANY_COOKIE_AGE = 31536000;

// Reads one cookie from the raw Cookie header; an absent cookie gives none.
std::optional<std::string> request_cookie(const Context& ctx, const std::string& name) {
  return cookie_value(ctx.req.header("Cookie"), name);
}

bool signed_in_now(Context& ctx) { return ctx.user() != nullptr; }

// Renders the sign-in form with the given error and status. Every rendering gets Cache-Control:
// no-store.
Response render_login(Context& ctx, const std::string& error, int status, const std::string& company_prefill) {
  Response r = ctx.render("login.html", {{"title", ctx.t("login.title")},
                                         {"error", error},
                                         {"cloud", ctx.config().cloud},
                                         {"company_prefill", company_prefill},
                                         {"user", nullptr}},
                          status);
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// The root path sends a signed-in user to the dashboard and an install that is not set up to
// setup. Others go to sign-up in cloud mode and to sign-in otherwise.
Response home(Context& ctx) {
  if (signed_in_now(ctx)) return Response::redirect("/dashboard");
  if (needs_setup(ctx.config())) return Response::redirect("/setup");
  return Response::redirect(ctx.config().cloud ? "/start" : "/login");
}

Response login_page(Context& ctx) {
  // Setup is checked before anything else, so an install that still needs setup never shows the
  // login form.
  if (needs_setup(ctx.config())) return Response::redirect("/setup");
  if (signed_in_now(ctx)) return Response::redirect("/dashboard");
  // The company field is prefilled from the company query parameter first, then from the
  // qb_company cookie set by a cloud sign-in, and is empty otherwise.
  std::string prefill = trim(ctx.query_or("company"));
  if (prefill.empty()) prefill = request_cookie(ctx, "qb_company").value_or("");
  return render_login(ctx, ctx.query_or("error"), 200, prefill);
}

Response login_submit(Context& ctx) {
  const Config& cfg = ctx.config();
  // The same message is used for an unknown company, an unknown user and a wrong password.
  const std::string failure = cfg.cloud ? "Invalid company, username or password" : "Invalid username or password";
  std::string typed_company = trim(ctx.form_or("company"));
  std::string typed_user = trim(ctx.form_or("username"));
  std::string password = ctx.form_or("password");

  // Desktop mode signs in against the single configured database; cloud mode replaces this path
  // with the file of the typed company.
  fs::path path = cfg.desktop_db;
  std::string slug;
  if (cfg.cloud) {
    // Cloud sign-ins go through the app throttle, keyed by the client address; a refusal answers
    // 429 before any company file is touched.
    if (!ctx.app.throttle().hit("login:" + ctx.client_addr(), 10, 300))
      return render_login(ctx, "Too many attempts \xE2\x80\x94 wait a minute and try again.", 429, typed_company);
    // The typed company is slugified to find its file. An empty name or no regular file at that
    // path gives the same 401 as a bad password.
    slug = slugify(typed_company);
    path = tenant_db_path(cfg, slug);
    std::error_code ec;
    if (typed_company.empty() || !fs::is_regular_file(path, ec)) return render_login(ctx, failure, 401, typed_company);
  }

  Db db = open_connection(path, &ctx.db);
  // Schema upgrades run before the lookup, so an older file gains the columns that sign-in reads.
  std::optional<json> user = user_signing_in(db, typed_user, password);
  if (!user) {
    // A failed attempt is audited with no user id and at most the first 40 bytes of the typed
    // name. If that insert throws, the error is only logged and the 401 is still sent.
    try {
      write_audit(db, std::nullopt, "login_failed", "app_user", std::nullopt,
                  "username=" + typed_user.substr(0, 40));
    } catch (...) {
      log_caught("audit of a failed sign-in");
    }
    return render_login(ctx, failure, 401, typed_company);
  }
  // The stored username is used, not the typed one, which may differ in case or surrounding
  // spaces.
  const int64_t id = (*user)["id"].get<int64_t>();
  const std::string stored_username = (*user)["username"].get<std::string>();
  // Unlike the audit of a failure, this insert is not wrapped, so an error here fails the request
  // before any session starts.
  write_audit(db, id, "login", "app_user", id, stored_username);
  // begin_session copies the company's epoch into the session; without it, the next sign-in check
  // would end the session whenever the company has an epoch set.
  begin_session(ctx, db, *user);
  Response r = Response::redirect("/dashboard");
  if (cfg.cloud) {
    // The sign-in check binds the company from the tenant slug stored in the session; the cookie
    // only prefills the company field on a later visit.
    ctx.session["tenant"] = slug;
    r.headers.emplace("Set-Cookie", "qb_company=" + slug + "; Max-Age=" + std::to_string(COMPANY_COOKIE_AGE) +
                                        "; Path=/; SameSite=Lax; Secure");
  }
  return r;
}

// To audit the sign-out, the company has to be bound first. Any failure in that step is logged and
// ignored, and the session is cleared either way.
Response logout(Context& ctx) {
  if (const json* u = ctx.user()) {
    try {
      std::optional<std::string> tenant;
      if (auto it = ctx.session.find("tenant"); it != ctx.session.end() && it->is_string())
        tenant = it->get<std::string>();
      if (bind_company(ctx.config(), ctx.db, tenant)) {
        Db db = ctx.connect();
        int64_t id = u->value("id", int64_t{0});
        write_audit(db, id, "logout", "app_user", id, u->value("username", ""));
      }
    } catch (...) {
      log_caught("audit of a sign-out");
    }
  }
  ctx.session = json::object();
  return Response::redirect("/login");
}

// Setup exists only in desktop mode, and only until the company is set up; otherwise it redirects
// to sign-in.
Response setup_page(Context& ctx) {
  if (ctx.config().cloud || !needs_setup(ctx.config())) return Response::redirect("/login");
  return ctx.render("setup.html", {{"title", ctx.t("setup.title")}, {"error", ctx.query_or("error")}, {"user", nullptr}});
}

Response setup_submit(Context& ctx) {
  const Config& cfg = ctx.config();
  if (cfg.cloud || !needs_setup(cfg)) return Response::redirect("/login");
  std::string company = trim(ctx.form_or("company"));
  std::string username = trim(ctx.form_or("username"));
  std::string full_name = ctx.form_or("full_name");
  std::string password = ctx.form_or("password");
  // The minimum of 4 is counted in code points, not bytes.
  if (company.empty() || username.empty() || code_points(password) < 4)
    return ctx.render("setup.html", {{"title", ctx.t("setup.title")},
                                     {"error", "Fill in shop name, username and a password (4+ chars)."},
                                     {"user", nullptr}},
                      400);
  Db db = ctx.connect();
  int64_t admin_id = 0;
  try {
    // Creates the company and its administrator and returns the administrator's id; the currency
    // is USD when the form leaves it out.
    admin_id = seed_company(db, {company, username, full_name, password, ctx.form_or("currency", "USD"), ctx.lang});
  } catch (const AlreadySetUp&) {
    return Response::redirect("/login");  // someone finished the setup first
  }
  // The name shown falls back to the username when the full name is blank.
  std::string shown = trim(full_name).empty() ? username : trim(full_name);
  // Signs the new administrator straight in with the same fields the sign-in check builds;
  // sections and store_id are null, which means no limits.
  ctx.session["user"] = {{"id", admin_id}, {"username", username}, {"full_name", shown},
                         {"role", "admin"}, {"sections", nullptr}, {"store_id", nullptr}};
  // A restored file without an administrator comes here with an epoch already set.
  if (auto epoch = session_epoch(db)) ctx.session["epoch"] = *epoch;
  ctx.flash(ctx.t("setup.done"));
  return Response::redirect("/welcome");
}

// The cloud sign-up page; desktop installs are sent to sign-in.
Response start_page(Context& ctx) {
  if (!ctx.config().cloud) return Response::redirect("/login");
  return ctx.render("start.html", {{"title", ctx.t("start.title")}, {"error", ctx.query_or("error")}, {"user", nullptr}});
}

Response render_start(Context& ctx, const std::string& error, int status) {
  return ctx.render("start.html", {{"title", ctx.t("start.title")}, {"error", error}, {"user", nullptr}}, status);
}

// Counts the .db files in the companies directory. If the directory cannot be read, the error code
// is set and the loop yields nothing, so the count is zero.
std::size_t company_count(const Config& cfg) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(cfg.companies_dir, ec))
    if (e.path().extension() == ".db") ++n;
  return n;
}

Response start_submit(Context& ctx) {
  const Config& cfg = ctx.config();
  if (!cfg.cloud) return Response::redirect("/login");
  // Sign-ups go through the app throttle under a start: key for each client address, and a refusal
  // answers 429.
  if (!ctx.app.throttle().hit("start:" + ctx.client_addr(), 5, 86400))
    return render_start(ctx, "Too many signups from this connection today \xE2\x80\x94 please try later.", 429);
  // New companies stop once the count of .db files reaches cfg.max_tenants, and the request gets a
  // 503.
  if (static_cast<long>(company_count(cfg)) >= cfg.max_tenants)
    return render_start(ctx, "Signups are temporarily paused \xE2\x80\x94 please contact us.", 503);
  std::string company = trim(ctx.form_or("company"));
  std::string username = trim(ctx.form_or("username"));
  std::string full_name = ctx.form_or("full_name");
  std::string password = ctx.form_or("password");
  // Cloud passwords need 8 code points, twice the minimum for desktop setup.
  if (company.empty() || username.empty() || code_points(password) < 8)
    return render_start(ctx, "Fill in company, username and a password (8+ characters).", 400);

  // Creates the company file and its administrator; the returned slug serves both as the session's
  // tenant and as the sign-in ID shown to the user.
  ProvisionedCompany created =
      provision_new_company(cfg, {company, username, full_name, password, ctx.form_or("currency", "USD"), ctx.lang});
  ctx.session["user"] = {{"id", created.admin_id}, {"username", username},
                         {"full_name", trim(full_name).empty() ? username : trim(full_name)},
                         {"role", "admin"}, {"sections", nullptr}, {"store_id", nullptr}};
  // Without a tenant in the session, the sign-in check could not bind the new company and would
  // end the session.
  ctx.session["tenant"] = created.slug;
  const std::string& slug = created.slug;
  ctx.flash("Welcome! Your company sign-in ID is: " + slug);
  return Response::redirect("/welcome");
}


}  // namespace

std::optional<json> user_signing_in(Db& db, std::string_view username, std::string_view password) {
  ensure_multistore(db);
  ensure_sections_column(db);
  // The name is matched without regard to case, using fold_case on both sides, and only active
  // users are found; if several rows fold to the same name, the lowest id wins.
  SQLite::Statement q(db,
                      "SELECT id, username, full_name, role, sections, store_id, password_hash FROM app_user "
                      "WHERE fold_case(username)=fold_case(?) AND active=1 ORDER BY id LIMIT 1");
  q.bind(1, trim(username));
  // An unknown user and a wrong password both give none, and check_password runs only when a row
  // was found.
  if (!q.executeStep() || !check_password(std::string(password), q.getColumn(6).getString())) return std::nullopt;
  // The same fields as the sign-in check's refreshed record, without the password hash.
  return json{{"id", q.getColumn(0).getInt64()},
              {"username", q.getColumn(1).getString()},
              {"full_name", q.getColumn(2).getString()},
              {"role", q.getColumn(3).getString()},
              {"sections", sections_json(q.getColumn(4).getString())},
              {"store_id", q.getColumn(5).isNull() ? json(nullptr) : json(q.getColumn(5).getInt64())}};
}

// None of these routes has a guard; each handler does its own redirects for the signed-in, set-up
// and cloud states.
void register_signin_routes(Router& r) {
  r.get("/", home);
  r.get("/login", login_page);
  r.post("/login", login_submit);
  r.post("/logout", logout);
  r.get("/setup", setup_page);
  r.post("/setup", setup_submit);
  r.get("/start", start_page);
  r.post("/start", start_submit);
}

}  // namespace qb
