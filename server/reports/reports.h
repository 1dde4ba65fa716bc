// Reports: the figures other subsystems reuse (party aging, open receivable items, the account
// statement, profit and loss) and the report pages built on them.
//
// Every figure function reads through the caller's connection and opens, commits or rolls back
// nothing, so a caller inside its own transaction (the ledger rebuild's gate, the dashboard, the
// exports) sees its own uncommitted rows. Amounts are in the primary currency, unrounded; pages
// format them. Dates are "YYYY-MM-DD"; a stored date is compared by its first ten characters.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Party aging -----------------------------------------------------------------------------
//
// A party's ledger rows matched first in, first out: each increase opens an item dated on its
// row (after absorbing any credit carried from earlier reductions), each reduction pays the
// oldest open items first and carries what is left over. For a receivable the increase is the
// debit; for a payable it is the credit.

enum class AgingSide { receivable, payable };

// "AR" is the receivable side; anything else the payable side.
AgingSide aging_side(std::string_view kind);

struct OpenItem {
  std::string date;   // the charge's date
  double amount = 0;  // what is still unpaid of it, above 1e-9
};

// What remains open, oldest first, after matching rows given in ledger order (date, then id).
class AgingMatcher {
 public:
  explicit AgingMatcher(AgingSide side) : side_(side) {}
  void add(std::string_view date, double debit, double credit);
  std::vector<OpenItem> open_items() const;
  double carried_credit() const { return carried_; }

 private:
  AgingSide side_;
  std::vector<OpenItem> open_;
  std::size_t first_ = 0;  // items before it are paid off
  double carried_ = 0;
  void compact();
};

// Days from an item's date to the aging date: 0-30, 31-60, 61-90, more than 90.
struct AgingBuckets {
  double d0_30 = 0, d31_60 = 0, d61_90 = 0, d91_plus = 0;
  double total = 0;     // the sum of the four
  int oldest_days = 0;  // the oldest open item's age (0 when nothing is open)
};
AgingBuckets bucket_open_items(const std::vector<OpenItem>& items, std::string_view as_of);

// The party's aging at `as_of` (empty: today), over its ledger rows dated on or before it.
// A party whose payments exceed its charges ages to 0. `as_of` must be a valid date
// (std::invalid_argument otherwise).
AgingBuckets aging_for_party(Db& db, int64_t party_id, AgingSide side, std::string_view as_of = "");

// The receivable open items of the party at `as_of` (empty: today), oldest first.
std::vector<OpenItem> open_ar_items(Db& db, int64_t party_id, std::string_view as_of = "");

// Every active party of the side (receivable: types C and B; payable: S and B) with its aging,
// by name, in one pass over the ledger. Parties with nothing open are included (total 0).
// `with_inactive` takes the inactive ones too (what they owe or are owed is still on the books).
struct PartyAging {
  int64_t id = 0;
  std::string code, name, phone;
  AgingBuckets aging;
};
std::vector<PartyAging> aging_for_parties(Db& db, AgingSide side, std::string_view as_of = "",
                                         bool with_inactive = false);

// The aged receivables or payables report: the parties that owe (or are owed) more than 0.01,
// largest total first, and the sums of their buckets.
struct AgedReport {
  std::vector<PartyAging> parties;
  AgingBuckets totals;
};
AgedReport aged_report(Db& db, AgingSide side, std::string_view as_of);

// ---- Account statement -----------------------------------------------------------------------

struct StatementRow {
  int64_t id = 0;
  std::string dated_at;
  std::string source_table;
  int64_t source_id = 0;
  double debit_tmt = 0, credit_tmt = 0, balance_tmt = 0;
  std::string notes;
};
struct Statement {
  double opening = 0;  // the running balance of the last row dated before `start`, 0 without one
  double closing = 0;  // the last row's balance, else the opening
  std::vector<StatementRow> rows;  // dated from start to end inclusive, by date, then id
};
Statement party_statement(Db& db, int64_t party_id, std::string_view start, std::string_view end);
// Where a statement starts when no start is asked for: the same day a year before `today`
// (29 February falls back to 28 February).
std::string statement_default_start(const std::string& today);

// ---- Profit and loss -------------------------------------------------------------------------

struct PlFilter {
  std::string start, end;           // inclusive, YYYY-MM-DD
  std::optional<int64_t> store_id;  // none: every store
};

struct ExpenseLine {
  std::string coa_code;
  std::string coa_name;  // the chart's stored name (pages translate the seeded ones)
  double total = 0;
};

struct PlFigures {
  double sales_total = 0, discount = 0, sales_cogs = 0;
  double returns_rev = 0, returns_cogs = 0;
  double direct_cost_bills = 0;  // bills charged to 5000 or 5200
  double svc_rev = 0;            // ledger 4500, credits - debits
  double inv_adj = 0;            // ledger 5100, credits - debits: surplus positive
  double rev = 0, goods_rev = 0, cogs = 0, gp = 0, margin = 0;
  std::vector<ExpenseLine> expenses;  // payments and expense bills by code, largest first
  double total_exp = 0, net = 0, net_margin = 0;
  double div_total = 0;  // dividends paid; not deducted from net
};
// Posted documents (and ledger rows) dated in the period, of the store when one is given.
// Needs the integration schema (purchase.cost_coa): ensure_integration_schema first.
PlFigures profit_and_loss(Db& db, const PlFilter& filter);

// ---- Pages -----------------------------------------------------------------------------------

// The reports hub and every report page under /reports, the account statement
// (GET /parties/{pid}/statement) and the activity log /audit.
void install_reports(App& app);

namespace reports {
// A small chart for report_charts.js: {type, labels, values, label}, as JSON text for a data attribute.
std::string chart_data(const std::string& type, const json& labels, const json& values, const std::string& label);
}  // namespace reports

}  // namespace qb
