// The users page: administrators add users and set their role, sections, store, name, password and status.
#include "access/access.h"
#include "access/routes.h"
#include "frame/num.h"
#include "frame/text.h"
#include "store/store.h"

namespace qb {

namespace {

Response back_to_users(Context& ctx, const char* key, const char* level = "success") {
  ctx.flash(ctx.t(key), level);
  return Response::redirect("/settings/users");
}

bool user_exists(Db& db, int64_t uid) {
  SQLite::Statement q(db, "SELECT 1 FROM app_user WHERE id=?");
  q.bind(1, uid);
  return q.executeStep();
}

bool username_taken(Db& db, const std::string& username, std::optional<int64_t> except = std::nullopt) {
  SQLite::Statement q(db, "SELECT id FROM app_user WHERE lower(username)=lower(?)");
  q.bind(1, username);
  while (q.executeStep())
    if (!except || q.getColumn(0).getInt64() != *except) return true;
  return false;
}

int64_t active_admins(Db& db) {
  return query_int(db, "SELECT COUNT(*) FROM app_user WHERE role='admin' AND active=1").value_or(0);
}

// A store id from a form: the value read as a number and cut to an integer; empty or unreadable gives none.
std::optional<int64_t> store_from_form(const std::string& raw) {
  auto v = parse_number(raw);
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);
}

void check_store_exists(Db& db, std::optional<int64_t> store) {
  if (!store) return;
  SQLite::Statement q(db, "SELECT 1 FROM store WHERE id=?");
  q.bind(1, *store);
  if (!q.executeStep()) throw HttpError(400, "bad store");
}

void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}
void bind_opt(SQLite::Statement& q, int i, std::optional<int64_t> v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

bool is_self(Context& ctx, int64_t uid) {
  const json* u = ctx.user();
  return u && u->value("id", int64_t{-1}) == uid;
}

Response users_page(Context& ctx) {
  Db db = ctx.connect();
  ensure_sections_column(db);
  json stores = json::array();
  {
    SQLite::Statement q(db, "SELECT id, code, name FROM store WHERE active=1 AND COALESCE(is_shared,0)=0 ORDER BY id");
    while (q.executeStep())
      stores.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                        {"code", q.getColumn(1).getString()},
                        {"name", q.getColumn(2).getString()}});
  }
  json users = json::array();
  SQLite::Statement q(db,
                      "SELECT id, username, full_name, role, active, created_at, sections, store_id FROM app_user "
                      "ORDER BY active DESC, role, username");
  while (q.executeStep()) {
    int64_t id = q.getColumn(0).getInt64();
    std::string role_v = q.getColumn(3).getString();
    auto secs = parse_sections(q.getColumn(6).getString());
    std::optional<int64_t> store;
    if (!q.getColumn(7).isNull()) store = q.getColumn(7).getInt64();
    json role_options = json::array();
    for (const auto& r : ROLES) role_options.push_back({{"value", r}, {"label", "usr.role_" + r}, {"selected", r == role_v}});
    json section_options = json::array();
    for (const auto& s : SECTIONS)
      section_options.push_back({{"value", s}, {"label", "grp." + s}, {"checked", !secs || secs->count(s) > 0}});
    json store_options = json::array();
    for (const auto& s : stores)
      store_options.push_back({{"value", s["id"]}, {"label", s["name"]},
                               {"selected", store && std::to_string(*store) == s["id"].get<std::string>()}});
    users.push_back({{"id", std::to_string(id)},
                     {"username", q.getColumn(1).getString()},
                     {"full_name", q.getColumn(2).getString()},
                     {"role", role_v},
                     {"active", q.getColumn(4).getInt64() == 1},
                     {"created_at", q.getColumn(5).getString()},
                     {"sections", secs ? json(std::vector<std::string>(secs->begin(), secs->end())) : json(nullptr)},
                     {"store_id", store ? json(std::to_string(*store)) : json(nullptr)},
                     {"is_self", is_self(ctx, id)},
                     {"role_options", role_options},
                     {"section_options", section_options},
                     {"store_options", store_options}});
  }
  json roles = json::array(), new_role_options = json::array();
  for (const auto& r : ROLES) {
    roles.push_back({{"value", r}, {"label", "usr.role_" + r}, {"desc", "usr.role_" + r + "_d"}});
    new_role_options.push_back({{"value", r}, {"label", "usr.role_" + r}, {"selected", r == "cashier"}});
  }
  return ctx.render("settings_users.html", {{"title", ctx.t("usr.title")},
                                             {"users", users},
                                             {"roles", roles},
                                             {"new_role_options", new_role_options},
                                             {"stores", stores}});
}

Response create_user(Context& ctx) {
  std::string username = trim(ctx.form_or("username"));
  std::string full_name = trim(ctx.form_or("full_name"));
  std::string role_v = ctx.form_or("role", "cashier");
  std::string password = ctx.form_or("password");
  if (username.empty() || std::find(ROLES.begin(), ROLES.end(), role_v) == ROLES.end() || password.size() < 4)
    return back_to_users(ctx, "usr.bad_input", "danger");
  Db db = ctx.connect();
  ensure_sections_column(db);
  auto store = store_from_form(ctx.form_or("store_id"));
  check_store_exists(db, store);
  Tx tx(db);
  if (username_taken(db, username)) return back_to_users(ctx, "usr.dup", "danger");
  SQLite::Statement ins(db,
                        "INSERT INTO app_user(username, full_name, role, password_hash, active, sections, store_id) "
                        "VALUES(?, ?, ?, ?, 1, ?, ?)");
  ins.bind(1, username);
  ins.bind(2, full_name);
  ins.bind(3, role_v);
  ins.bind(4, hash_password(password));
  bind_opt(ins, 5, clean_sections(ctx.form_all("sections")));
  bind_opt(ins, 6, store);
  ins.exec();
  tx.commit();
  return back_to_users(ctx, "usr.added");
}

Response set_store(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  if (!user_exists(db, uid)) throw HttpError(404, "Not Found");
  auto store = store_from_form(ctx.form_or("store_id"));
  check_store_exists(db, store);
  SQLite::Statement q(db, "UPDATE app_user SET store_id=? WHERE id=?");
  bind_opt(q, 1, store);
  q.bind(2, uid);
  q.exec();
  if (is_self(ctx, uid)) ctx.session["user"]["store_id"] = store ? json(*store) : json(nullptr);
  return back_to_users(ctx, "usr.store_set");
}

Response set_sections(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  ensure_sections_column(db);
  if (!user_exists(db, uid)) throw HttpError(404, "Not Found");
  SQLite::Statement q(db, "UPDATE app_user SET sections=? WHERE id=?");
  bind_opt(q, 1, clean_sections(ctx.form_all("sections")));
  q.bind(2, uid);
  q.exec();
  return back_to_users(ctx, "usr.sections_set");
}

Response set_profile(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  std::string username = trim(ctx.form_or("username"));
  std::string full_name = trim(ctx.form_or("full_name"));
  if (username.empty()) return back_to_users(ctx, "usr.bad_input", "danger");
  Db db = ctx.connect();
  if (!user_exists(db, uid)) throw HttpError(404, "Not Found");
  Tx tx(db);
  if (username_taken(db, username, uid)) return back_to_users(ctx, "usr.dup", "danger");
  SQLite::Statement q(db, "UPDATE app_user SET username=?, full_name=? WHERE id=?");
  q.bind(1, username);
  q.bind(2, full_name);
  q.bind(3, uid);
  q.exec();
  tx.commit();
  if (is_self(ctx, uid)) {
    ctx.session["user"]["username"] = username;
    ctx.session["user"]["full_name"] = full_name;
  }
  return back_to_users(ctx, "usr.profile_set");
}

Response set_role(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  std::string role_v = ctx.form_or("role");
  if (std::find(ROLES.begin(), ROLES.end(), role_v) == ROLES.end()) throw HttpError(400, "bad role");
  Db db = ctx.connect();
  Tx tx(db);
  SQLite::Statement cur(db, "SELECT role FROM app_user WHERE id=?");
  cur.bind(1, uid);
  if (!cur.executeStep()) throw HttpError(404, "Not Found");
  if (cur.getColumn(0).getString() == "admin" && role_v != "admin" && active_admins(db) <= 1)
    return back_to_users(ctx, "usr.last_admin", "danger");
  SQLite::Statement q(db, "UPDATE app_user SET role=? WHERE id=?");
  q.bind(1, role_v);
  q.bind(2, uid);
  q.exec();
  tx.commit();
  return back_to_users(ctx, "usr.role_set");
}

Response toggle_active(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  Db db = ctx.connect();
  Tx tx(db);
  SQLite::Statement cur(db, "SELECT role, active FROM app_user WHERE id=?");
  cur.bind(1, uid);
  if (!cur.executeStep()) throw HttpError(404, "Not Found");
  bool active = cur.getColumn(1).getInt64() == 1;
  if (active) {
    if (is_self(ctx, uid)) return back_to_users(ctx, "usr.no_self_off", "danger");
    if (cur.getColumn(0).getString() == "admin" && active_admins(db) <= 1)
      return back_to_users(ctx, "usr.last_admin", "danger");
  }
  SQLite::Statement q(db, "UPDATE app_user SET active=? WHERE id=?");
  q.bind(1, active ? 0 : 1);
  q.bind(2, uid);
  q.exec();
  tx.commit();
  return back_to_users(ctx, "usr.active_set");
}

Response set_password(Context& ctx) {
  int64_t uid = ctx.path_int("uid");
  std::string password = ctx.form_or("password");
  if (password.size() < 4) return back_to_users(ctx, "usr.bad_input", "danger");
  Db db = ctx.connect();
  if (!user_exists(db, uid)) throw HttpError(404, "Not Found");
  SQLite::Statement q(db, "UPDATE app_user SET password_hash=? WHERE id=?");
  q.bind(1, hash_password(password));
  q.bind(2, uid);
  q.exec();
  return back_to_users(ctx, "usr.pw_set");
}

}  // namespace

void register_user_routes(Router& r) {
  auto admin = role(ADMIN_ONLY);
  r.get("/settings/users", users_page, {admin});
  r.post("/settings/users/create", create_user, {admin});
  r.post("/settings/users/{uid:int}/store", set_store, {admin});
  r.post("/settings/users/{uid:int}/sections", set_sections, {admin});
  r.post("/settings/users/{uid:int}/profile", set_profile, {admin});
  r.post("/settings/users/{uid:int}/role", set_role, {admin});
  r.post("/settings/users/{uid:int}/active", toggle_active, {admin});
  r.post("/settings/users/{uid:int}/password", set_password, {admin});
}

}  // namespace qb
