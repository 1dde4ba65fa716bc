// Pieces of the integration API shared by its sources; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"

namespace qb {
struct SaleInput;
}

namespace qb::api_detail {

// The settings pages of the keys.
void register_key_pages(Router& r);
// GET /me.
void add_me(Api& api);
// POST /sales, /purchases, /expenses, /payments, /credit-notes.
void add_posting(Api& api);
// The GET routes: catalog, stock, parties and their statements, documents, chart and money accounts.
void add_reads(Api& api);
// GET /changes.
void add_feed(Api& api);
// POST and PATCH /items, /customers, /suppliers.
void add_catalog_writes(Api& api);
// PATCH /sales/{id}, /purchases/{id}, /expenses/{id} and POST /void.
void add_replacements(Api& api);

// ---- Rules every write shares ------------------------------------------------------------------

// Trimmed YYYY-MM-DD between 2000-01-01 and tomorrow (422 otherwise).
std::string api_date(std::string_view text);
// Taken to the cent; 422 "{label} rounds to zero — minimum is 0.01" below a cent.
double api_money(double amount, std::string_view label);
// The trimmed code of an active Expense account an outside document may post to (422 otherwise).
std::string api_expense_coa(Db& db, std::string_view code);
// Trimmed; none when empty.
std::optional<std::string> api_ref(const json& value);

// ---- Models shared by several routes -----------------------------------------------------------

inline constexpr double kMaxAmount = 1e12, kMaxQty = 1e9;

const api::Model& sale_in();       // SaleIn: POST /sales and PATCH /sales/{id}
const api::Model& bill_line_in();  // BillLineIn: vendor bills and their replacements

// A vendor bill's total (money rule, "line total") and notes: each line as its description and
// amount, joined by "; ", then " | " and the notes when not blank, cut to 500 characters.
struct BillLines {
  double total = 0;
  std::string notes;
};
BillLines bill_lines(const json& lines, const std::string& notes);

// The lines, tenders, discount and notes of a checked SaleIn body.
void fill_sale_input(SaleInput& in, const json& body);

// ---- Refs and replays --------------------------------------------------------------------------

inline constexpr const char* kDifferentPayload = "external_ref already used with a different payload";

// A live (not reversed) document holding a ref.
struct Held {
  int64_t id = 0;
  std::string doc_no;
  std::optional<int64_t> party;
  double amount = 0;
  std::string kind;  // payments only
};

enum class Family { Sale, Purchase, Payment, CreditNote };

std::optional<Held> held(Db& db, Family family, const std::string& ref);
// Within a cent.
bool same_amount(double a, double b);
// 200 with {id_key: id, doc_no} and the extra members.
Response replayed(const Held& h, const char* id_key, const json& extra);
// The unique index on external_ref refused the insert: another request posted the ref meanwhile.
bool lost_ref_race(const HttpError& e);
Response created(json body);

// Posts; when another request took the ref meanwhile, answers its document as a replay when it
// matches, else 409 `could_not`.
template <class Post, class Replay>
Response race_guarded(Post&& post, Replay&& replay, const char* could_not) {
  try {
    return post();
  } catch (const HttpError& e) {
    if (!lost_ref_race(e)) throw;
  }
  try {
    if (auto r = replay()) return *r;
  } catch (const HttpError&) {
  }
  throw HttpError(409, could_not);
}

// ---- Lookups -----------------------------------------------------------------------------------

// A whole-number path parameter; 0 (which names nothing) when it does not fit.
int64_t path_id(const ApiCall& c, const char* name);
// A whole number of a checked body, or none.
std::optional<int64_t> opt_id(const json& v);
// Whether the party exists with one of the two type letters.
bool party_of_type(Db& db, int64_t id, const char* a, const char* b);
// The money account's kind ("" when unset), or none when there is no such account.
std::optional<std::string> account_kind(Db& db, int64_t id);
// The active warehouse with the lowest id (422 "no active warehouse").
int64_t default_warehouse(Db& db);
// Trimmed; none when blank.
std::optional<std::string> none_if_blank(const std::string& s);

}  // namespace qb::api_detail
