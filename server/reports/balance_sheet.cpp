// Balance-sheet figures from the subledgers and from the ledger, their reconciliation, and the
// move of the prior-period adjustment into retained earnings (and back).
#include "reports/balance_sheet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "ledger/ledger.h"
#include "reports/reports.h"
#include "reports/valuation.h"

namespace qb {

namespace {

constexpr const char* kAdjSetting = "prior_period_retained_adj_tmt";

double setting_number(Db& db, const char* key) {
  const auto text = get_setting(db, key);
  if (!text) return 0;
  return parse_number(*text).value_or(0);
}

// One sum over posted documents dated before `upto` (exclusive; none: every date).
double posted_sum(Db& db, const std::string& sql, const std::optional<std::string>& upto) {
  SQLite::Statement q(db, sql + (upto ? " AND doc_date < ?" : ""));
  if (upto) q.bind(1, *upto);
  q.executeStep();
  return number_or_zero(q.getColumn(0));
}

double retained_before(Db& db, const std::optional<std::string>& upto) {
  const double sales = posted_sum(db, "SELECT TOTAL(total_tmt) - TOTAL(cogs_tmt) FROM sale WHERE status = 'posted'", upto);
  const double returns =
      posted_sum(db, "SELECT TOTAL(total_tmt) - TOTAL(cogs_tmt) FROM sales_return WHERE status = 'posted'", upto);
  const double paid = posted_sum(db,
                                 "SELECT TOTAL(amount_tmt) FROM payment WHERE status = 'posted' "
                                 "AND kind IN ('expense', 'salary', 'bonus', 'dividend')",
                                 upto);
  return sales - returns - paid;
}

// Debits minus credits of every code, in both currencies, over rows dated before `upto`.
std::map<std::string, Twin> ledger_balances(Db& db, const std::string& upto) {
  std::map<std::string, Twin> out;
  SQLite::Statement q(db,
                      "SELECT coa_code, TOTAL(debit_tmt) - TOTAL(credit_tmt), TOTAL(debit_usd) - TOTAL(credit_usd) "
                      "FROM gl_entry WHERE dated_at < ? GROUP BY coa_code");
  q.bind(1, upto);
  while (q.executeStep())
    out[text_or_empty(q.getColumn(0))] = {number_or_zero(q.getColumn(1)), number_or_zero(q.getColumn(2))};
  return out;
}

Twin operator+(Twin a, Twin b) { return {a.tmt + b.tmt, a.usd + b.usd}; }
Twin operator-(Twin a, Twin b) { return {a.tmt - b.tmt, a.usd - b.usd}; }
Twin negate(Twin a) { return {-a.tmt, -a.usd}; }

LedgerFigures ledger_figures(Db& db, const std::string& upto, double fx) {
  const auto bal = ledger_balances(db, upto);
  auto debit = [&](const char* code) {
    auto it = bal.find(code);
    return it == bal.end() ? Twin{} : it->second;
  };
  auto credit = [&](const char* code) { return negate(debit(code)); };
  LedgerFigures g;
  g.cash = debit("1000");
  g.bank = debit("1100");
  g.ar = debit("1200");
  g.emp_advance = debit("1250");
  g.inv = debit("1300");
  g.ap = credit("2000");
  g.cust_advance = credit("2100");
  g.capital = credit("3000");
  for (const auto& [code, t] : bal)
    if (!code.empty() && code[0] >= '4' && code[0] <= '7') g.net_income = g.net_income - t;
  g.opening_loss = credit("3100") + credit("3300") + credit("9999");
  g.assets = g.cash + g.bank + g.ar + g.emp_advance + g.inv;
  g.liabilities = g.ap + g.cust_advance;
  g.equity = g.capital + g.net_income + g.opening_loss;
  const Twin diff = g.assets - g.liabilities - g.equity;
  g.diff = {round2(diff.tmt), round2(diff.usd)};
  const double f = fx != 0 ? fx : 1.0;
  g.cta_usd = round2((g.assets.tmt - g.liabilities.tmt) / f - (g.capital.usd + g.net_income.usd + g.opening_loss.usd));
  return g;
}

// What the party ledger puts in the control accounts, by the rules the postings follow: a sale on
// account first uses up an advance the party holds, then is receivable; money in (an overpaid sale,
// a receipt) first pays down what is receivable, the rest is an advance; a return applied to the
// account comes off the receivable; the supplier side (purchases, payments out, purchase returns)
// moves the payable in full. Which side a both-ways party's balance lands on therefore depends on
// the order of its documents, which aging cannot see. Debit-positive, rows dated before `upto`.
struct ControlSplit {
  double ar = 0, advance = 0, ap = 0;  // 1200, 2100, 2000
};
ControlSplit party_control_split(Db& db, const std::string& upto) {
  ControlSplit out;
  SQLite::Statement q(db,
                      "SELECT l.party_id, l.source_table, COALESCE(l.debit_tmt, 0), COALESCE(l.credit_tmt, 0), "
                      "COALESCE(p.type, '') FROM ledger l LEFT JOIN party p ON p.id = l.party_id "
                      "WHERE l.dated_at < ? ORDER BY l.party_id, l.dated_at, l.id");
  q.bind(1, upto);
  std::optional<int64_t> party;
  double pre = 0;
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    if (party != id) party = id, pre = 0;
    const std::string source = text_or_empty(q.getColumn(1)), type = text_or_empty(q.getColumn(4));
    const double debit = q.getColumn(2).getDouble(), credit = q.getColumn(3).getDouble();
    const double net = debit - credit;
    if (source == "sale" || (source == "payment" && credit > EPS_ZERO)) {
      if (net > EPS_ZERO) {
        const double from_advance = std::min(net, std::max(0.0, -pre));
        out.advance += from_advance;
        out.ar += net - from_advance;
      } else if (net < -EPS_ZERO) {
        const double to_ar = std::min(-net, std::max(0.0, pre));
        out.ar -= to_ar;
        out.advance -= -net - to_ar;
      }
    } else if (source == "sales_return" || (source == "open_bal" && type != "S")) {
      out.ar += net;
    } else {
      out.ap += net;
    }
    pre += net;
  }
  return out;
}

}  // namespace

double retained_earnings_tmt(Db& db, std::optional<std::string_view> as_of) {
  if (!as_of) return retained_before(db, std::nullopt);
  if (!parse_date(*as_of)) throw std::invalid_argument("retained earnings need a date YYYY-MM-DD");
  return retained_before(db, add_days(*as_of, 1));
}

BalanceSheet balance_sheet_figures(Db& db, std::string_view as_of) {
  const auto day = parse_date(as_of);
  if (!day) throw std::invalid_argument("the balance sheet needs a date YYYY-MM-DD");
  const std::string upto = add_days(*day, 1);
  BalanceSheet f;
  f.as_of = *day;
  f.cur_fx = secondary_rate(db, *day);

  // Money: every account, in use or not, by the cash code its movements post to. A retired
  // account that still holds money is still the company's money.
  {
    SQLite::Statement q(db,
                        "SELECT a.kind, TOTAL(CASE WHEN m.direction = 'in' THEN m.amount_tmt ELSE 0 END) - "
                        "TOTAL(CASE WHEN m.direction = 'out' THEN m.amount_tmt ELSE 0 END) "
                        "FROM account a JOIN cash_move m ON m.account_id = a.id WHERE m.dated_at < ? GROUP BY a.id");
    q.bind(1, upto);
    while (q.executeStep()) {
      const double v = number_or_zero(q.getColumn(1));
      if (account_coa(text_or_empty(q.getColumn(0))) == "1100") f.bank_tmt += v;
      else f.cash_tmt += v;
    }
  }

  const InventoryValue stock = inventory_valuation(db);
  f.inv_tmt = stock.asset_tmt;
  f.backorder_tmt = stock.backorder_tmt;

  // Parties, inactive ones too: deactivating a party does not settle what it owes.
  for (const auto& p : aging_for_parties(db, AgingSide::receivable, *day, true)) f.ar_tmt += p.aging.total;
  for (const auto& p : aging_for_parties(db, AgingSide::payable, *day, true)) f.ap_tmt += p.aging.total;
  // Suppliers paid ahead. A both-ways party that owes money is already in receivables.
  {
    SQLite::Statement q(db,
                        "SELECT (SELECT l.balance_tmt FROM ledger l WHERE l.party_id = p.id AND l.dated_at < ?1 "
                        "ORDER BY l.dated_at DESC, l.id DESC LIMIT 1) FROM party p WHERE p.type = 'S'");
    q.bind(1, upto);
    double sum = 0;
    while (q.executeStep()) {
      const double b = number_or_zero(q.getColumn(0));
      if (b > EPS_MONEY) sum += b;
    }
    f.sup_prepay_tmt = round2(sum);
  }

  f.gl = ledger_figures(db, upto, f.cur_fx);
  f.cust_advance_tmt = f.gl.cust_advance.tmt;
  f.emp_advance_tmt = f.gl.emp_advance.tmt;

  {
    SQLite::Statement q(db, "SELECT TOTAL(capital_invested) FROM shareholder");
    q.executeStep();
    f.capital_usd = number_or_zero(q.getColumn(0));
  }
  f.capital_tmt = f.capital_usd * f.cur_fx;
  f.prior_period_adj = setting_number(db, kAdjSetting);
  f.retained_tmt = retained_before(db, upto) + f.prior_period_adj;

  f.assets = f.cash_tmt + f.bank_tmt + f.ar_tmt + f.inv_tmt + f.emp_advance_tmt + f.sup_prepay_tmt;
  f.liabilities = f.ap_tmt + f.backorder_tmt + f.cust_advance_tmt;
  f.opening_adj_tmt = f.assets - f.liabilities - (f.capital_tmt + f.retained_tmt);
  f.equity = f.capital_tmt + f.retained_tmt + f.opening_adj_tmt;
  f.diff = f.assets - f.liabilities - f.equity;
  return f;
}

Reconciliation gl_reconciliation(Db& db, const BalanceSheet& f) {
  Reconciliation r;
  auto row = [&](const char* key, const char* label, double sub, double gl, bool secondary = false) {
    r.rows.push_back({key, label, sub, gl, sub - gl, secondary});
  };
  row("bs.recon_cash", "Cash (1000)", f.cash_tmt, f.gl.cash.tmt);
  row("bs.recon_bank", "Bank & card (1100)", f.bank_tmt, f.gl.bank.tmt);
  // The party ledger's share of each control account. For customers and suppliers alone this is
  // the aging total (less prepayments: 2000 carries a supplier paid ahead as a debit); a both-ways
  // party's balance sits where the order of its documents put it.
  const ControlSplit parties = party_control_split(db, add_days(f.as_of, 1));
  row("bs.recon_ar", "Accounts receivable (1200)", parties.ar, f.gl.ar.tmt);
  // Lots below zero are cost already taken out of 1300 by the sales that oversold them.
  row("bs.recon_inv", "Inventory at cost (1300)", f.inv_tmt - f.backorder_tmt, f.gl.inv.tmt);
  row("bs.recon_ap", "Accounts payable (2000)", -parties.ap, f.gl.ap.tmt);
  // Capital is declared in the secondary currency, and 3000 holds each injection at its own
  // rate: compared in the primary currency a rate change alone would look like a difference.
  row("bs.recon_capital", "Shareholders' capital (3000)", f.capital_usd, f.gl.capital.usd, true);
  {
    SQLite::Statement q(db, "SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE coa_code = '9999' AND dated_at < ?");
    q.bind(1, add_days(f.as_of, 1));
    q.executeStep();
    r.suspense_9999 = number_or_zero(q.getColumn(0));
  }
  r.any_delta = std::fabs(r.suspense_9999) > 1;
  for (const auto& x : r.rows) r.any_delta = r.any_delta || std::fabs(x.delta) > 1;
  return r;
}

std::optional<double> reclassify_prior_period_in_tx(Db& db, std::optional<int64_t> user_id) {
  const std::string today = today_date();
  const double a = balance_sheet_figures(db, today).opening_adj_tmt;
  if (std::fabs(a) < EPS_MONEY) return std::nullopt;
  set_setting(db, kAdjSetting, number_text(setting_number(db, kAdjSetting) + a));
  const bool loss = a < 0;
  post_gl(db, {.dated_at = today, .source_table = "reclassify", .source_id = 0,
               .debit_coa = loss ? "3100" : "3300", .credit_coa = loss ? "3300" : "3100", .amount_tmt = std::fabs(a),
               .memo = loss ? "Reclassify prior-period loss into Retained earnings"
                            : "Reclassify prior-period gain into Retained earnings"});
  write_audit(db, user_id, "reclassify_prior_period", "app_setting", 0,
              "moved " + fixed_text(a) + " TMT into retained earnings");
  return a;
}

std::optional<double> reverse_reclassify_in_tx(Db& db, std::optional<int64_t> user_id) {
  const double r = setting_number(db, kAdjSetting);
  if (std::fabs(r) < EPS_MONEY) return std::nullopt;
  set_setting(db, kAdjSetting, "0");
  const bool loss = r < 0;
  post_gl(db, {.dated_at = today_date(), .source_table = "reclassify", .source_id = 0,
               .debit_coa = loss ? "3300" : "3100", .credit_coa = loss ? "3100" : "3300", .amount_tmt = std::fabs(r),
               .memo = "Reverse prior-period reclassification"});
  write_audit(db, user_id, "reverse_reclassify", "app_setting", 0,
              "reversed " + fixed_text(r) + " TMT from retained earnings");
  return r;
}

}  // namespace qb
