// The balance sheet: figures computed from the subledgers (money movements, lots, the party
// ledger, the shareholder register, document totals), the same figures from the general ledger,
// and the reconciliation of the control accounts between the two. The ledger rebuild's gate, the
// dashboard, the shareholders page and the exports all read them from here.
//
// Like every figure function of reports.h these read through the caller's connection and open,
// commit or roll back nothing. Amounts are unrounded unless said otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"

namespace qb {

// One figure in the primary currency and in the secondary one.
struct Twin {
  double tmt = 0, usd = 0;
};

// The ledger's own figures, rows dated on or before the date, each currency from its own columns.
struct LedgerFigures {
  Twin cash, bank, ar, emp_advance, inv;  // debits - credits of 1000, 1100, 1200, 1250, 1300
  Twin ap, cust_advance, capital;         // credits - debits of 2000, 2100, 3000
  Twin net_income;                        // credits - debits of every 4xxx, 5xxx, 6xxx and 7xxx code
  Twin opening_loss;                      // credits - debits of 3100, 3300 and 9999 together
  Twin assets, liabilities, equity;
  Twin diff;                              // assets - liabilities - equity, to the cent
  double cta_usd = 0;                     // net assets at today's rate less equity at its posting rates
  double cta_tmt = 0;
};

struct BalanceSheet {
  std::string as_of;
  double cur_fx = 1.0;  // the secondary rate on the date (1.0 without a secondary currency)
  double cash_tmt = 0, bank_tmt = 0, ar_tmt = 0, inv_tmt = 0, emp_advance_tmt = 0, sup_prepay_tmt = 0;
  double ap_tmt = 0, backorder_tmt = 0, cust_advance_tmt = 0;
  double capital_usd = 0, capital_tmt = 0;
  double retained_tmt = 0;     // from documents, plus what was moved in from the adjustment
  double prior_period_adj = 0; // what has been moved in so far
  double opening_adj_tmt = 0;  // the closing figure that makes the sheet balance
  double assets = 0, liabilities = 0, equity = 0, diff = 0;
  double fx_gain_loss_cash = 0;
  LedgerFigures gl;
  // A primary figure in the secondary currency at the date's rate (0 when there is no rate).
  double usd(double tmt) const { return cur_fx != 0 ? tmt / cur_fx : 0; }
};

// The figures on `as_of` (YYYY-MM-DD; std::invalid_argument otherwise). Money, parties and the
// ledger count what is dated on or before it; stock is valued as it stands now.
BalanceSheet balance_sheet_figures(Db& db, std::string_view as_of);

// Sales less returns, less their cost, less expenses, salaries, bonuses and dividends, over
// posted documents dated on or before `as_of` (every one without a date). Primary currency.
double retained_earnings_tmt(Db& db, std::optional<std::string_view> as_of = std::nullopt);

struct ReconRow {
  std::string key;    // the label's translation key
  std::string label;  // "Cash (1000)", ...
  double sub = 0, gl = 0, delta = 0;  // delta = sub - gl
  bool secondary = false;  // compared in the secondary currency (capital is declared in it)
};
struct Reconciliation {
  std::vector<ReconRow> rows;
  double suspense_9999 = 0;  // credits - debits of 9999
  bool any_delta = false;    // a delta or the suspense beyond 1
};
// Each control account's subledger figure against the ledger, on the figures' date.
Reconciliation gl_reconciliation(Db& db, const BalanceSheet& figures);

// Moves the prior-period adjustment (as of today) into retained earnings: the setting grows by it
// and one 3100/3300 pair records the move. Returns the amount moved; none when it is below a cent.
// Inside the caller's immediate transaction.
std::optional<double> reclassify_prior_period_in_tx(Db& db, std::optional<int64_t> user_id);
// Undoes every reclassification so far: the setting back to 0 and the opposite pair. Returns the
// amount reversed; none when nothing had been moved.
std::optional<double> reverse_reclassify_in_tx(Db& db, std::optional<int64_t> user_id);

}  // namespace qb
