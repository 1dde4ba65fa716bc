// The users page's views and operations (user_views.cpp): the SQL behind the user routes.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/db.h"

namespace qb::access_detail {

struct UserRow {
  int64_t id = 0;
  std::string username, full_name, role, created_at;
  bool active = false;
  std::optional<std::set<std::string>> sections;  // none: all sections
  std::optional<int64_t> store_id;
};
// Every user: active first, then by role, then by username.
std::vector<UserRow> list_users(Db& db);

struct StoreChoice {
  int64_t id = 0;
  std::string code, name;
};
// The stores a user can be placed in: active, not the shared cost centre, by id.
std::vector<StoreChoice> store_choices(Db& db);

bool user_exists(Db& db, int64_t uid);
bool store_exists(Db& db, int64_t store_id);

// What a user change came to; refusals are flashed by the page.
enum class UserChange { done, duplicate, last_admin, own_account, unknown_user };

struct NewUser {
  std::string username, full_name, role, password;
  std::optional<std::string> sections;
  std::optional<int64_t> store_id;
};
// `duplicate` when any user has that username, whatever its letter case.
UserChange create_user(Db& db, const NewUser& u);
void set_user_store(Db& db, int64_t uid, std::optional<int64_t> store_id);
void set_user_sections(Db& db, int64_t uid, const std::optional<std::string>& sections);
// `duplicate` when another user has that username.
UserChange set_user_profile(Db& db, int64_t uid, const std::string& username, const std::string& full_name);
// `last_admin` when an administrator would leave fewer than one active administrator.
UserChange set_user_role(Db& db, int64_t uid, const std::string& role);
// Deactivates or reactivates; deactivating `acting_uid`'s own account is `own_account`.
UserChange toggle_user_active(Db& db, int64_t uid, int64_t acting_uid);
void set_user_password(Db& db, int64_t uid, const std::string& password);

}  // namespace qb::access_detail
