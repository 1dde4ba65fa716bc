// The books: ledger pairs, document numbers, the period lock, money-account balances and the
// account picker, currencies and exchange rates, dates, and the audit trail.
//
// Every operation here works on the caller's connection and inside the caller's transaction: none
// opens, commits or rolls back. The writers (post_gl, post_gl_balanced, clear_gl_for, next_doc_no,
// ensure_can_pay) refuse to run outside a transaction, so a half-written document cannot happen
// by accident.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Dates -----------------------------------------------------------------------------------

// A calendar date as "YYYY-MM-DD" (surrounding blanks ignored; "2025-3-7" reads as 2025-03-07);
// none for anything else, including impossible days such as 2025-02-29.
std::optional<std::string> parse_date(std::string_view text);
// The server's local date, "YYYY-MM-DD".
std::string today_date();
// A valid date moved by `days` (negative goes back). Throws std::invalid_argument on a bad date.
std::string add_days(std::string_view date, int days);

// ---- Currencies ------------------------------------------------------------------------------

struct CurrencyConfig {
  std::string primary;                   // "TMT" when unset
  std::optional<std::string> secondary;  // none when unset, empty or equal to the primary
};
CurrencyConfig currency_config(Db& db);

// Trimmed, upper-cased, cut to 8 characters; none unless 2-8 letters or digits remain.
std::optional<std::string> clean_currency_code(std::string_view text);

// Primary units per one secondary unit in force on `as_of` (default today): the newest positive
// rate of the secondary currency not after that date; 1.0 without a secondary currency or a rate.
double secondary_rate(Db& db, std::optional<std::string_view> as_of = std::nullopt);

// ---- Ledger pairs ----------------------------------------------------------------------------

// One balanced pair: debit and credit of one amount, one date, one source document.
// Build it with designated initializers, naming every field, so the sides cannot be swapped by position:
//   post_gl(db, {.dated_at = d, .source_table = "sale", .source_id = id,
//                .debit_coa = "1000", .credit_coa = "4000", .amount_tmt = total, .memo = no});
struct GlPair {
  std::string dated_at;      // document date, YYYY-MM-DD
  std::string source_table;  // the kind of document
  int64_t source_id = 0;
  std::string debit_coa;
  std::string credit_coa;
  double amount_tmt = 0;     // primary currency; below 1e-9 posts nothing
  std::string memo;
};

// Writes the pair with its secondary twin at the rate of the pair's date. Amounts are stored
// unrounded. Refuses (std::invalid_argument) a negative or non-finite amount, an empty code and
// a date that is not YYYY-MM-DD: each is a caller's fault that would corrupt the books.
void post_gl(Db& db, const GlPair& pair);

// A set of rows that balances only as a whole (the closing of the opening suspense into capital):
// every line has exactly one positive side; debits must equal credits within 1e-6.
struct GlLine {
  std::string coa_code;
  double debit_tmt = 0;
  double credit_tmt = 0;
};
void post_gl_balanced(Db& db, std::string_view dated_at, std::string_view source_table, int64_t source_id,
                      const std::vector<GlLine>& lines, std::string_view memo = "");

// Deletes every ledger row of one document (and nothing of any other).
void clear_gl_for(Db& db, std::string_view source_table, int64_t source_id);

// ---- Chart codes of money accounts -----------------------------------------------------------

// "cash" -> 1000; "bank", "card" -> 1100; anything else -> 1000.
std::string account_coa(std::string_view kind);
// The cash code of an existing account (1000 when the account is missing).
std::string account_coa_for(Db& db, int64_t account_id);

// ---- Document numbers and the period lock ----------------------------------------------------

// Tables that carry document numbers.
inline const std::vector<std::string> DOC_TABLES = {
    "sale",     "sales_return",    "customer_order", "payment",     "journal_entry",
    "purchase", "purchase_return", "stock_transfer", "transfer_request", "stock_count"};

// 422 "Books are closed through ..." when the date is on or before the lock date.
void assert_period_open(Db& db, std::string_view doc_date);

// PREFIX-YYYYMMDD-NNNN: the next free number of that table, prefix and day (at least four digits;
// after 9999 comes 10000). Applies the period lock first. Must run inside the caller's immediate
// transaction, and the caller inserts its row with this number in that same transaction.
// `table` must be one of DOC_TABLES and `prefix` 1-8 capital letters or digits (std::invalid_argument);
// a date that is not YYYY-MM-DD is refused with 400.
std::string next_doc_no(Db& db, std::string_view table, std::string_view prefix, std::string_view dated_at);

// The books_locked_before setting, or none when the books are open.
std::optional<std::string> books_locked_before(Db& db);

// ---- Money accounts --------------------------------------------------------------------------

// Money in minus money out over all the account's movements; 0 without movements.
double account_balance_tmt(Db& db, int64_t account_id);

// Refuses (400) paying `amount_tmt` from the account when the balance would fall below -0.01.
// Run it inside the transaction of the movement that follows.
void ensure_can_pay(Db& db, int64_t account_id, double amount_tmt);

struct PickerAccount {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string kind;
  std::string currency;
  double balance_tmt = 0;
};
// Active money accounts by kind, then code, each with its balance.
std::vector<PickerAccount> accounts_for_picker(Db& db);
// The same as records {id, code, name, kind, currency, balance_tmt} for pages and JSON answers.
json accounts_for_picker_json(Db& db);

// ---- Audit -----------------------------------------------------------------------------------

// The signed-in user's id, or none.
std::optional<int64_t> acting_user_id(const Context& ctx);
// One audit row by the request's user, on the caller's connection and transaction.
void audit_action(Db& db, const Context& ctx, std::string_view action, std::string_view table_name,
                  std::optional<int64_t> row_id, std::string_view notes);

// ---- Posting routes --------------------------------------------------------------------------

// A constraint the database refused (a document number taken by a concurrent writer, say) as
// the 400 the user sees, with the database's text; anything else is left as it is.
[[noreturn]] void rethrow_constraint_as_refusal();

// Runs `work` in one immediate transaction and commits when it returns. On failure the
// transaction is rolled back; an HttpError keeps its status and text, a refused constraint
// becomes 400 with the database's text, and anything else (a fault in the code, a locked
// database) goes on to the frame, which answers 500 and logs it.
template <class Work>
auto run_posting(Db& db, Work&& work) -> decltype(work()) {
  try {
    Tx tx(db);
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      tx.commit();
    } else {
      auto out = work();
      tx.commit();
      return out;
    }
  } catch (const SQLite::Exception&) {
    rethrow_constraint_as_refusal();
  }
}

// ---- Pages and globals -----------------------------------------------------------------------

// Template globals cur_primary, cur_secondary, {{#cur_label}}token{{/cur_label}}, fx_now and
// current_fx_usd. Each reads the request's company and falls back to USD / none / USD / 20.0.
void register_currency_globals(Templates& templates);

// Registers /fx and its routes, POST /settings/company/lock-books, and the currency globals.
// POST /settings/company/lock-books: sets (form `lock_date`, a past date) or lifts (empty) the
// period lock; the company settings page registers the route.
Response lock_books(Context& ctx);

void install_ledger(App& app);

}  // namespace qb
