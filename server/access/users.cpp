// The users page: administrators add users and set their role, sections, store, name, password and status.
// The statements behind it are in user_views.cpp.
#include <algorithm>

#include "access/access.h"
#include "access/routes.h"
#include "access/users_internal.h"
#include "frame/num.h"
#include "frame/text.h"

namespace qb {

using namespace access_detail;

namespace {

// Flashes a translated message at the given level and redirects back to the users page.
Response back_to_users(Context& ctx, const char* key, const char* level = "success") {
  ctx.flash(ctx.t(key), level);
  return Response::redirect("/settings/users");
}

// The refusals a page flashes, by what the change came to.
Response after_change(Context& ctx, UserChange outcome, const char* done_key) {
  switch (outcome) {
    case UserChange::done: return back_to_users(ctx, done_key);
    case UserChange::duplicate: return back_to_users(ctx, "usr.dup", "danger");
    case UserChange::last_admin: return back_to_users(ctx, "usr.last_admin", "danger");
    case UserChange::own_account: return back_to_users(ctx, "usr.no_self_off", "danger");
    // unknown_user falls through to a 404 refusal instead of a flash.
    case UserChange::unknown_user: break;
  }
  throw ctx.refusal(404, "err.user_not_found");
}

// A store id from a form: the value read as a number and cut to an integer; empty or unreadable gives none.
std::optional<int64_t> store_from_form(const std::string& raw) {
  auto v = parse_number(raw);
  if (!v) return std::nullopt;
  // The cast truncates toward zero, so "3.9" gives 3; the result is then checked against the store
  // table.
  return static_cast<int64_t>(*v);
}

void check_store_exists(const Context& ctx, Db& db, std::optional<int64_t> store) {
  // An absent store passes, and an id with no store row is refused with 400.
  if (store && !store_exists(db, *store)) throw ctx.refusal(400, "err.bad_store");
}

void check_user_exists(const Context& ctx, Db& db, int64_t uid) {
  if (!user_exists(db, uid)) throw ctx.refusal(404, "err.user_not_found");
}

bool known_role(const std::string& r) { return std::find(ROLES.begin(), ROLES.end(), r) != ROLES.end(); }

int64_t acting_user(const Context& ctx) {
  const json* u = ctx.user();
  // -1 stands for a missing user or a missing id.
  return u ? u->value("id", int64_t{-1}) : -1;
}

bool is_self(const Context& ctx, int64_t uid) { return acting_user(ctx) == uid; }

json user_view(Context& ctx, const UserRow& u, const std::vector<StoreChoice>& stores) {
  json role_options = json::array();
  for (const auto& r : ROLES) role_options.push_back({{"value", r}, {"label", "usr.role_" + r}, {"selected", r == u.role}});
  // Only the sections the role works in: a cashier with no restriction works in three, not six.
  json section_options = json::array();
  for (const auto& s : role_sections(u.role))
    section_options.push_back({{"value", s}, {"label", "grp." + s}, {"checked", !u.sections || u.sections->count(s) > 0}});
  json store_options = json::array();
  for (const auto& s : stores)
    store_options.push_back({{"value", std::to_string(s.id)}, {"label", s.name}, {"selected", u.store_id == s.id}});
  return {{"id", std::to_string(u.id)},
          {"username", u.username},
          {"full_name", u.full_name},
          {"role", u.role},
          {"active", u.active},
          {"created_at", u.created_at},
          {"sections", u.sections ? json(std::vector<std::string>(u.sections->begin(), u.sections->end())) : json(nullptr)},
          {"store_id", u.store_id ? json(std::to_string(*u.store_id)) : json(nullptr)},
          {"is_self", is_self(ctx, u.id)},
          {"role_options", role_options},
          {"section_options", section_options},
          {"store_options", store_options}};
}

// The sections column is added before the listing, so the page can read older files.
Response users_page(Context& ctx) {
  Db db = ctx.connect();
  ensure_sections_column(db);
  const auto choices = store_choices(db);
  json stores = json::array();
  for (const auto& s : choices) stores.push_back({{"id", std::to_string(s.id)}, {"code", s.code}, {"name", s.name}});
  json users = json::array();
  for (const auto& u : list_users(db)) users.push_back(user_view(ctx, u, choices));
  json roles = json::array(), new_role_options = json::array();
  for (const auto& r : ROLES) {
    roles.push_back({{"value", r}, {"label", "usr.role_" + r}, {"desc", "usr.role_" + r + "_d"}});
    // A new user has cashier preselected.
    new_role_options.push_back({{"value", r}, {"label", "usr.role_" + r}, {"selected", r == "cashier"}});
  }
  return ctx.render("settings_users.html", {{"title", ctx.t("usr.title")},
                                             {"users", users},
                                             {"roles", roles},
                                             {"new_role_options", new_role_options},
                                             {"stores", stores}});
}

Response create_user_route(Context& ctx) {
  NewUser u;
  u.username = trim(ctx.form_or("username"));
  u.full_name = trim(ctx.form_or("full_name"));
  u.role = ctx.form_or("role", "cashier");
  u.password = ctx.form_or("password");
  // Bad input here is flashed and redirected rather than refused; an unknown role counts as bad
  // input here but gets a 400 in set_role.
  if (u.username.empty() || !known_role(u.role) || code_points(u.password) < 4)
    return back_to_users(ctx, "usr.bad_input", "danger");
  // Sections are cleaned into menu order, and choosing none or all stores null. They are not
  // narrowed to the sections of the role.
  u.sections = clean_sections(ctx.form_all("sections"));
  u.store_id = store_from_form(ctx.form_or("store_id"));
  Db db = ctx.connect();
  ensure_sections_column(db);
  // The store is checked before create_user hashes the password.
  check_store_exists(ctx, db, u.store_id);
  return after_change(ctx, create_user(db, u), "usr.added");
}

Response set_store(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  check_user_exists(ctx, db, uid);
  const auto store = store_from_form(ctx.form_or("store_id"));
  check_store_exists(ctx, db, store);
  set_user_store(db, uid, store);
  // Editing one's own store updates the session copy at once; the sign-in check would also pick
  // the change up on the next request.
  if (is_self(ctx, uid)) ctx.session["user"]["store_id"] = store ? json(*store) : json(nullptr);
  return back_to_users(ctx, "usr.store_set");
}

Response set_sections(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  ensure_sections_column(db);
  check_user_exists(ctx, db, uid);
  // The session is not updated here; the sign-in check reads the new sections on the user's next
  // request.
  set_user_sections(db, uid, clean_sections(ctx.form_all("sections")));
  return back_to_users(ctx, "usr.sections_set");
}

Response set_profile(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  const std::string username = trim(ctx.form_or("username"));
  const std::string full_name = trim(ctx.form_or("full_name"));
  if (username.empty()) return back_to_users(ctx, "usr.bad_input", "danger");
  Db db = ctx.connect();
  check_user_exists(ctx, db, uid);
  const UserChange outcome = set_user_profile(db, uid, username, full_name);
  // The session changes only when the rename succeeded. Because the sign-in check ends a session
  // whose username differs from the row, updating one's own session keeps it alive, while a
  // renamed other user is signed out on their next request.
  if (outcome == UserChange::done && is_self(ctx, uid)) {
    ctx.session["user"]["username"] = username;
    ctx.session["user"]["full_name"] = full_name;
  }
  return after_change(ctx, outcome, "usr.profile_set");
}

Response set_role(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  const std::string role_v = ctx.form_or("role");
  if (!known_role(role_v)) throw ctx.refusal(400, "err.bad_role");
  Db db = ctx.connect();
  // No existence check comes first; set_user_role reports a missing user, which after_change turns
  // into a 404. A user's new role takes effect on their next request.
  return after_change(ctx, set_user_role(db, uid, role_v), "usr.role_set");
}

Response toggle_active(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  // The acting user is passed so that a user cannot deactivate their own account; a deactivated
  // user is signed out on their next request by the sign-in check.
  return after_change(ctx, toggle_user_active(db, uid, acting_user(ctx)), "usr.active_set");
}

Response set_password(Context& ctx) {
  const int64_t uid = ctx.path_int("uid");
  const std::string password = ctx.form_or("password");
  // The same 4 code point minimum as setup and new users; sessions already open stay signed in.
  if (code_points(password) < 4) return back_to_users(ctx, "usr.bad_input", "danger");
  Db db = ctx.connect();
  check_user_exists(ctx, db, uid);
  set_user_password(db, uid, password);
  return back_to_users(ctx, "usr.pw_set");
}

}  // namespace

void register_user_routes(Router& r) {
  // One guard is shared by every users route: the admin role plus the section gate, where
  // /settings maps to admin and administrators always pass.
  auto admin = role(ADMIN_ONLY);
  r.get("/settings/users", users_page, {admin});
  r.post("/settings/users/create", create_user_route, {admin});
  r.post("/settings/users/{uid:int}/store", set_store, {admin});
  r.post("/settings/users/{uid:int}/sections", set_sections, {admin});
  r.post("/settings/users/{uid:int}/profile", set_profile, {admin});
  r.post("/settings/users/{uid:int}/role", set_role, {admin});
  r.post("/settings/users/{uid:int}/active", toggle_active, {admin});
  r.post("/settings/users/{uid:int}/password", set_password, {admin});
}

}  // namespace qb
