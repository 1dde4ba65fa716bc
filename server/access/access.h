// Who may do what: sign-in check, roles, navigation sections, and the routes of sign-in and user management.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/app.h"

namespace qb {

inline const std::vector<std::string> ROLES = {"admin", "manager", "cashier", "viewer"};
// Navigation sections in menu order.
inline const std::vector<std::string> SECTIONS = {"sales", "warehouse", "parties", "money", "reports", "admin"};

using RoleSet = std::vector<std::string>;
inline const RoleSet OPERATIONS = {"admin", "manager", "cashier"};
inline const RoleSet MANAGEMENT = {"admin", "manager"};
inline const RoleSet REPORTS = {"admin", "manager", "viewer"};
inline const RoleSet SHAREHOLDERS = {"admin", "viewer"};
inline const RoleSet ADMIN_ONLY = {"admin"};
inline const RoleSet ALL_ROLES = {"admin", "manager", "cashier", "viewer"};

bool is_writer(const json& user);
// The sections a role works in, in menu order (unknown roles: none).
const std::vector<std::string>& role_sections(std::string_view role);

// The section a path belongs to (first matching prefix), or none.
std::optional<std::string> section_of_path(std::string_view path);
// Administrators pass always; no section or no user passes; else the user's sections (null = all) decide.
bool may_use_section(const json* user, std::string_view section);
// Stored text -> sorted keys, or null for all sections.
std::optional<std::set<std::string>> parse_sections(std::string_view stored);
json sections_json(std::string_view stored);  // the session form: sorted list or null
// Chosen keys from a form -> stored text in menu order, or null for all.
std::optional<std::string> clean_sections(const std::vector<std::string>& chosen);
void ensure_sections_column(Db& db);

// Every session carries the company's session epoch as it was at sign-in; the sign-in check ends
// a session whose epoch is no longer the company's. Changing it signs everyone out (a restore).
inline constexpr const char* SESSION_EPOCH_KEY = "session_epoch";
void sign_out_everyone(Db& db);
// The epoch a new session of this company starts with (absent: none set yet).
std::optional<std::string> session_epoch(Db& db);
// Signs `user` in on this browser: the session's user record and the company's session epoch.
void begin_session(Context& ctx, Db& db, json user);

// The sign-in check: binds the company, refreshes the user from the database, sets the current store,
// applies the section gate. Returns the user record.
json sign_in_check(Context& ctx);
// The user signing in on an opened company connection: the active user whose username equals `username`
// (trimmed, case folded) when `password` verifies, as the session's user record; none otherwise. Runs the
// checks sign-in needs on an older file first (multi-store, sections column).
std::optional<json> user_signing_in(Db& db, std::string_view username, std::string_view password);
void require_role(Context& ctx, const RoleSet& roles);
void require_section(Context& ctx, const std::vector<std::string>& any_of);

// Guards for route tables.
Guard signed_in();
Guard role(RoleSet roles);
Guard sections(std::vector<std::string> any_of);

// audit(user_id, action, table_name, row_id, notes) on the caller's connection and transaction.
void write_audit(Db& db, std::optional<int64_t> user_id, std::string_view action, std::string_view table_name,
                 std::optional<int64_t> row_id, std::string_view notes);

// Registers the sign-in and users routes, the section globals, and the sign-in check hook.
void install_access(App& app);

}  // namespace qb
