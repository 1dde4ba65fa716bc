// The users page's data and operations.
#include "access/access.h"
#include "access/users_internal.h"
#include "store/store.h"

namespace qb::access_detail {

namespace {

// Matches without regard to case, as sign-in does. except skips one id so a user may keep their
// own name; any other row that matches, whether active or not, counts as taken.
bool username_taken(Db& db, const std::string& username, std::optional<int64_t> except = std::nullopt) {
  SQLite::Statement q(db, "SELECT id FROM app_user WHERE fold_case(username)=fold_case(?)");
  q.bind(1, username);
  while (q.executeStep())
    if (!except || q.getColumn(0).getInt64() != *except) return true;
  return false;
}

// Only active administrators are counted, and a query that yields no value reads as 0.
int64_t active_admins(Db& db) {
  return query_int(db, "SELECT COUNT(*) FROM app_user WHERE role='admin' AND active=1").value_or(0);
}

// Binds the value when present, or SQL NULL when absent.
void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}
void bind_opt(SQLite::Statement& q, int i, std::optional<int64_t> v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

}  // namespace

// Active users come first, then the rows are ordered by role and username. Sections are parsed, so
// unknown keys are dropped and empty text reads as all sections.
std::vector<UserRow> list_users(Db& db) {
  std::vector<UserRow> out;
  SQLite::Statement q(db,
                      "SELECT id, username, full_name, role, active, created_at, sections, store_id FROM app_user "
                      "ORDER BY active DESC, role, username");
  while (q.executeStep()) {
    UserRow u;
    u.id = q.getColumn(0).getInt64();
    u.username = q.getColumn(1).getString();
    u.full_name = q.getColumn(2).getString();
    u.role = q.getColumn(3).getString();
    u.active = q.getColumn(4).getInt64() == 1;
    u.created_at = q.getColumn(5).getString();
    u.sections = parse_sections(q.getColumn(6).getString());
    if (!q.getColumn(7).isNull()) u.store_id = q.getColumn(7).getInt64();
    out.push_back(std::move(u));
  }
  return out;
}

// Offers only stores that are active and not marked shared; a null is_shared counts as not shared.
std::vector<StoreChoice> store_choices(Db& db) {
  std::vector<StoreChoice> out;
  SQLite::Statement q(db, "SELECT id, code, name FROM store WHERE active=1 AND COALESCE(is_shared,0)=0 ORDER BY id");
  while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString()});
  return out;
}

bool user_exists(Db& db, int64_t uid) {
  SQLite::Statement q(db, "SELECT 1 FROM app_user WHERE id=?");
  q.bind(1, uid);
  return q.executeStep();
}

bool store_exists(Db& db, int64_t store_id) {
  SQLite::Statement q(db, "SELECT 1 FROM store WHERE id=?");
  q.bind(1, store_id);
  return q.executeStep();
}

UserChange create_user(Db& db, const NewUser& u) {
  // bcrypt is slow: hash before taking the write lock.
  const std::string hash = hash_password(u.password);
  // The name check and the insert run inside the same Tx; an early return leaves without calling
  // commit().
  Tx tx(db);
  // A duplicate name inserts nothing. A new user is always created active.
  if (username_taken(db, u.username)) return UserChange::duplicate;
  SQLite::Statement ins(db,
                        "INSERT INTO app_user(username, full_name, role, password_hash, active, sections, store_id) "
                        "VALUES(?, ?, ?, ?, 1, ?, ?)");
  ins.bind(1, u.username);
  ins.bind(2, u.full_name);
  ins.bind(3, u.role);
  ins.bind(4, hash);
  bind_opt(ins, 5, u.sections);
  bind_opt(ins, 6, u.store_id);
  ins.exec();
  tx.commit();
  return UserChange::done;
}

// No existence check is made here; the routes check the user and the store before calling.
void set_user_store(Db& db, int64_t uid, std::optional<int64_t> store_id) {
  SQLite::Statement q(db, "UPDATE app_user SET store_id=? WHERE id=?");
  bind_opt(q, 1, store_id);
  q.bind(2, uid);
  q.exec();
}

void set_user_sections(Db& db, int64_t uid, const std::optional<std::string>& sections) {
  SQLite::Statement q(db, "UPDATE app_user SET sections=? WHERE id=?");
  bind_opt(q, 1, sections);
  q.bind(2, uid);
  q.exec();
}

// Renaming to a name held by another user gives duplicate. Keeping one's own name, even with a
// change of case, passes because uid is excluded from the check.
UserChange set_user_profile(Db& db, int64_t uid, const std::string& username, const std::string& full_name) {
  Tx tx(db);
  if (username_taken(db, username, uid)) return UserChange::duplicate;
  SQLite::Statement q(db, "UPDATE app_user SET username=?, full_name=? WHERE id=?");
  q.bind(1, username);
  q.bind(2, full_name);
  q.bind(3, uid);
  q.exec();
  tx.commit();
  return UserChange::done;
}

UserChange set_user_role(Db& db, int64_t uid, const std::string& role) {
  Tx tx(db);
  SQLite::Statement cur(db, "SELECT role FROM app_user WHERE id=?");
  cur.bind(1, uid);
  if (!cur.executeStep()) return UserChange::unknown_user;
  // Missing row gives unknown_user. Turning an admin into any other role gives last_admin while
  // active admins number one or fewer, so the only admin cannot make themselves a manager.
  if (cur.getColumn(0).getString() == "admin" && role != "admin" && active_admins(db) <= 1)
    return UserChange::last_admin;
  SQLite::Statement q(db, "UPDATE app_user SET role=? WHERE id=?");
  q.bind(1, role);
  q.bind(2, uid);
  q.exec();
  tx.commit();
  return UserChange::done;
}

// Flips the active flag. Only deactivation is limited: a user cannot turn off their own account,
// and an admin cannot be turned off while active admins number one or fewer. Reactivation always
// passes.
UserChange toggle_user_active(Db& db, int64_t uid, int64_t acting_uid) {
  Tx tx(db);
  SQLite::Statement cur(db, "SELECT role, active FROM app_user WHERE id=?");
  cur.bind(1, uid);
  if (!cur.executeStep()) return UserChange::unknown_user;
  const bool active = cur.getColumn(1).getInt64() == 1;
  if (active) {
    if (uid == acting_uid) return UserChange::own_account;
    if (cur.getColumn(0).getString() == "admin" && active_admins(db) <= 1) return UserChange::last_admin;
  }
  SQLite::Statement q(db, "UPDATE app_user SET active=? WHERE id=?");
  q.bind(1, active ? 0 : 1);
  q.bind(2, uid);
  q.exec();
  tx.commit();
  return UserChange::done;
}

// The password is hashed before the update, and the update runs outside any transaction.
void set_user_password(Db& db, int64_t uid, const std::string& password) {
  const std::string hash = hash_password(password);
  SQLite::Statement q(db, "UPDATE app_user SET password_hash=? WHERE id=?");
  q.bind(1, hash);
  q.bind(2, uid);
  q.exec();
}

}  // namespace qb::access_detail
