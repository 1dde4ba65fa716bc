// The party pages' views and operations (party_views.cpp): the SQL behind the party routes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/common.h"

namespace qb::catalog_detail {

inline constexpr const char* kWalkIn = "WALK-IN";

struct Party {
  int64_t id = 0;
  std::string code, type, name;
};
std::optional<Party> find_party(Db& db, int64_t id);

// ---- Views, formatted for the pages ----

// Parties of `type` ("C" or "S") and those of both kinds, by name; `q` matches name, code or phone, case folded.
json party_rows(Db& db, const std::string& type, const std::string& q, bool show_inactive);
// The party's own fields, or none when it does not exist.
std::optional<json> party_record(Db& db, int64_t pid);
// The newest 200 rows of the party's ledger, each with a link to its document where it has one.
json party_ledger_rows(Db& db, const Context& ctx, int64_t pid);
double party_balance(Db& db, int64_t pid);
json party_purchases(Db& db, int64_t pid);
json party_sales(Db& db, int64_t pid);  // posted sales only

// ---- Operations; each is one write transaction with its audit row ----

struct NewParty {
  std::string code;  // empty: the next code for the type
  std::string type;
  std::string name;
  std::optional<std::string> phone, address, tax_id;
  double credit_limit = 0;
  double opening = 0;
  std::string opening_date;  // validated, never empty
};
// The party and its opening balance; fills in the code when it was empty.
// Returns the id. Refusal: 400 when the code is taken.
int64_t create_party(Context& ctx, Db& db, NewParty& p, bool from_api);

struct PartyEdit {
  std::string name, type;
  std::optional<std::string> phone, address;
  double credit_limit = 0;
};
// Refusals: 404 unknown party, 400 the walk-in customer.
void update_party(Context& ctx, Db& db, int64_t pid, const PartyEdit& e);
void set_party_active(Context& ctx, Db& db, int64_t pid, bool active);
// Refused (400) while documents name the party. Returns the deleted party's type.
std::string delete_party(Context& ctx, Db& db, int64_t pid);

}  // namespace qb::catalog_detail
