// One builder per report: plain rows in, a workbook payload out (sheets, columns, totals, notes).
// Amounts are primary-currency figures; a secondary figure is the primary one divided by the rate
// named for the export (0 when the rate is 0), unless a secondary figure is given.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exports/workbook.h"

namespace qb::xlsx {

// ---- Balance sheet ----------------------------------------------------------------------------

struct BalanceSheetFigures {
  double cash = 0, bank = 0, receivables = 0, inventory = 0, employee_advances = 0, supplier_prepayments = 0;
  double payables = 0, customer_advances = 0, backorder_owed = 0;
  double capital = 0, retained = 0, prior_adjustment = 0;
};
Payload export_balance_sheet(const BalanceSheetFigures& f, const std::string& as_of, double rate);

// ---- Income statement -------------------------------------------------------------------------

struct IncomeStatement {
  double sales_total = 0, discount = 0, returns = 0;  // net revenue = sales_total - returns
  double sales_cogs = 0, returns_cogs = 0, direct_cost_bills = 0, inventory_adjustments = 0;
  double net_revenue = 0, gross_profit = 0;
  struct Expense {
    std::string label;
    double total = 0;
  };
  std::vector<Expense> expenses;  // largest first
  double total_expenses = 0, net_income = 0;
};
Payload export_income_statement(const IncomeStatement& s, const std::string& start, const std::string& end, double rate);

// ---- Aged receivables / payables --------------------------------------------------------------

struct AgedRow {
  std::string code, name;
  double d0_30 = 0, d31_60 = 0, d61_90 = 0, d91_plus = 0, total = 0;
};
Payload export_aged(bool receivable, const std::vector<AgedRow>& rows, const AgedRow& totals, const std::string& as_of,
                    double rate);

// ---- Inventory --------------------------------------------------------------------------------

struct StockRow {
  std::string code, name, uom;
  double qty = 0, value_tmt = 0, value_usd = 0;
};
Payload export_stock(const std::vector<StockRow>& rows, double asset_tmt, double asset_usd, double backorder_tmt,
                     const std::string& today, double rate);

// ---- To buy -----------------------------------------------------------------------------------

struct ToBuyLine {
  std::string code, name;
  double sold = 0, per_day = 0, on_hand = 0, days_left = 0;
  int64_t buy = 0;
  std::string last_sold;
  std::optional<std::string> supplier;
  std::optional<double> last_cost;
};
Payload export_to_buy(const std::vector<ToBuyLine>& rows, int days, int horizon, int cover, const std::string& today,
                      double rate);

// ---- Aged inventory ---------------------------------------------------------------------------

struct AgedLot {
  std::string item, received, warehouse;
  int64_t days = 0;
  double qty = 0, unit_cost = 0, value = 0;
};
Payload export_aged_inventory(const std::vector<AgedLot>& lots, const std::string& today, double rate);

// ---- Sales ------------------------------------------------------------------------------------

struct SaleLine {
  std::string doc_no, date, customer;
  double total = 0, cogs = 0;
};
// The rows come from `each` when the sheet is written (a long register never sits in memory);
// it calls its argument once per sale, newest first.
using SaleSource = std::function<void(const std::function<void(const SaleLine&)>&)>;
Payload export_sales(SaleSource each, const std::string& start, const std::string& end, double rate);

// ---- Profitability ----------------------------------------------------------------------------

struct ProfitLine {
  std::string code, name;
  double qty = 0, revenue = 0, cogs = 0;
};
Payload export_profitability(const std::vector<ProfitLine>& rows, const std::string& today, double rate);

// ---- Expenses ---------------------------------------------------------------------------------

struct ExpenseCategory {
  std::string code, name;
  int64_t n = 0;
  double total = 0;
};
struct ExpenseDetail {
  std::string doc_no, date, kind, category, account, notes;
  double amount = 0;
};
Payload export_expenses_by_category(const std::vector<ExpenseCategory>& cats, const std::vector<ExpenseDetail>& lines,
                                    const std::string& start, const std::string& end, double rate);

// ---- Shareholders (consolidated workbook only) ------------------------------------------------

struct ShareholderLine {
  std::string code, name;
  double share = 0;  // a fraction: 0.25 is 25%
  double capital_usd = 0, capital_tmt = 0, share_of_result = 0, dividends = 0, equity = 0;
};
Payload export_shareholders(const std::vector<ShareholderLine>& rows, double pos_retained, double total_accumulated,
                            const std::string& today, double rate);

// ---- General ledger and trial balance (consolidated workbook only) ----------------------------

struct GlLine {
  std::string date, account, source, memo;
  double debit = 0, credit = 0;
};
struct TrialLine {
  std::string code, account, type;
  double debit = 0, credit = 0;
};
Payload export_general_ledger(const std::vector<GlLine>& rows, double total_debit, double total_credit,
                              const std::vector<TrialLine>& trial, const std::string& start, const std::string& end,
                              double rate);

// ---- Activity log (consolidated workbook only) ------------------------------------------------

struct AuditLine {
  std::string when, user, action, target, notes;
};
Payload export_activity_log(const std::vector<AuditLine>& rows, const std::string& start, const std::string& end);

}  // namespace qb::xlsx
