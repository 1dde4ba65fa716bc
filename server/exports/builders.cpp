/*
 * Builds the xlsx export payloads. Each export function copies its rows into shared, read-only
 * storage and adds one or more sheets, each a name plus a callback that writes the banner, a
 * table, body rows and usually a totals row into a Sheet when it is called. The callbacks capture
 * everything by value or by shared pointer because they run after the builder returns. The two
 * statements write labelled Section blocks through write_sections, while the other reports write
 * one table starting at kFirstRow. Each payload ends with notes holding the exchange rate, its
 * date and the period text.
 */
#include "exports/builders.h"

#include <cmath>
#include <memory>

namespace qb::xlsx {

namespace {

constexpr int kFirstRow = 3;  // tables start on row 4, below the banner
// The subtitle used by most banners; the expense detail and trial balance sheets pass their own.
const std::string kSub = "Quobanta";

// Converts a primary amount to the secondary currency by dividing by the rate, for example 350 at
// rate 3.5 gives 100. A zero rate gives 0 instead of infinity.
double in_secondary(double v, double rate) { return rate == 0 ? 0.0 : v / rate; }
// A share of a whole, for example 30 of 120 gives 0.25; a zero whole gives 0 instead of dividing
// by zero.
double fraction(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

// Moves the value into a shared pointer to const, so the sheet callback, and any copies of it,
// share one copy that none of them can change, and that copy lives as long as the last callback.
template <class T>
std::shared_ptr<const T> keep(T v) {
  return std::make_shared<const T>(std::move(v));
}

// Fills only rate, rate date and period; callers append any extra lines themselves.
Notes notes_for(double rate, std::string rate_date, std::string period) {
  Notes n;
  n.rate = rate;
  n.rate_date = std::move(rate_date);
  n.period = std::move(period);
  return n;
}

// "1,234.50": thousands separators and 2 decimals, for texts of the notes sheet.
std::string grouped(double v) {
  char buf[64];
  // Formats the absolute value so the sign can be put back in front of the grouped digits.
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v));
  std::string digits(buf);
  const auto dot = digits.find('.');
  std::string whole = digits.substr(0, dot), out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of three.
    // Example: 1234.5 gives "1234.50", and whole "1234" gets a comma before index 1, giving
    // "1,234.50".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  return (v < 0 ? "-" : "") + out + digits.substr(dot);
}

// A section block of the two statements: the gold label, a table of (line, primary, secondary)
// with its totals row, then one empty row.
struct Section {
  // totals_label names the totals row and total is the amount shown there. The balance sheet sums
  // it from the rows, while the income statement takes it from the statement's own figure.
  std::string label, totals_label;
  std::vector<std::pair<std::string, double>> rows;
  double total = 0;
};

// For each section it writes the label at the current row, the three-column header on the next
// row, the body rows and the totals row. The USD column is each amount divided by the rate.
void write_sections(Sheet& s, const std::string& first_header, const std::string& amount_word,
                    const std::vector<Section>& sections, double rate) {
  int row = kFirstRow;
  for (const auto& sec : sections) {
    s.section_label(row, sec.label, 3);
    s.table(row + 1, {{first_header, 44}, {amount_word + " (TMT)", 18, Fmt::primary},
                      {amount_word + " (USD)", 18, Fmt::secondary}});
    for (const auto& [label, v] : sec.rows) s.body({label, v, in_secondary(v, rate)});
    s.totals({sec.totals_label, sec.total, in_secondary(sec.total, rate)});
    // The next section starts from the sheet's own row cursor, so each block is as tall as its row
    // count and the blocks stay one row apart.
    row = s.next_row() + 1;
  }
}

}  // namespace

// Optional asset lines appear when their size passes 0.01 either way, so negative advances and
// prepayments are still shown. Customer advances and backorder cost appear only above +0.01.
Payload export_balance_sheet(const BalanceSheetFigures& f, const std::string& as_of, double rate) {
  Section assets{"ASSETS", "Total Assets", {{"Cash on hand", f.cash}, {"Bank & card", f.bank},
                                            {"Accounts receivable", f.receivables},
                                            {"Inventory at FIFO cost", f.inventory}}};
  if (std::fabs(f.employee_advances) > 0.01) assets.rows.emplace_back("Employee advances", f.employee_advances);
  if (std::fabs(f.supplier_prepayments) > 0.01) assets.rows.emplace_back("Supplier prepayments", f.supplier_prepayments);
  Section liabilities{"LIABILITIES", "Total Liabilities", {{"Accounts payable", f.payables}}};
  if (f.customer_advances > 0.01) liabilities.rows.emplace_back("Customer advances", f.customer_advances);
  if (f.backorder_owed > 0.01) liabilities.rows.emplace_back("Backorder cost owed", f.backorder_owed);
  Section equity{"EQUITY", "Total Equity", {{"Capital invested", f.capital}, {"Retained earnings", f.retained},
                                            {"Prior-period equity adjustment", f.prior_adjustment}}};
  std::vector<Section> sections{assets, liabilities, equity};
  // Runs after every optional row is added, so each total equals the lines shown. Example: cash
  // 100, bank 50, receivables 30 and inventory 20 give Total Assets 200.
  for (auto& s : sections)
    for (const auto& r : s.rows) s.total += r.second;
  auto data = keep(std::move(sections));
  Payload p;
  // as_of and rate are copied into the callback, because it runs after this function returns.
  p.sheets.push_back({"Balance Sheet", [data, as_of, rate](Sheet& s) {
                        s.banner("Balance Sheet \u2014 as of " + as_of, kSub, 3);
                        write_sections(s, "Account", "Value", *data, rate);
                      }});
  p.notes = notes_for(rate, as_of, "As of " + as_of);
  return p;
}

// The section totals are the statement's own figures, not sums of the rows. Gross sales adds the
// discount back and the next line subtracts it: sales_total 900 with discount 100 shows 1000, then
// -100.
Payload export_income_statement(const IncomeStatement& st, const std::string& start, const std::string& end,
                                double rate) {
  // Lines the plain statement does not have appear only when they carry an amount.
  auto some = [](double v) { return std::fabs(v) >= 0.005; };
  Section revenue{"REVENUE", "Net revenue",
                  {{"Gross sales", st.sales_total + st.discount}, {"Less: discounts", -st.discount}},
                  st.net_revenue};
  if (some(st.returns)) revenue.rows.emplace_back("Less: returns", -st.returns);
  // This section's totals row is labelled Gross profit and carries gross_profit, not the sum of
  // the cost lines above it.
  Section cogs{"COST OF GOODS SOLD", "Gross profit", {{"COGS (FIFO)", st.sales_cogs}}, st.gross_profit};
  if (some(st.returns_cogs)) cogs.rows.emplace_back("Less: cost of returns", -st.returns_cogs);
  if (some(st.direct_cost_bills)) cogs.rows.emplace_back("Direct-cost bills", st.direct_cost_bills);
  // A surplus found in a count lowers the cost of goods; a shrinkage raises it.
  if (some(st.inventory_adjustments)) cogs.rows.emplace_back("Inventory adjustments", -st.inventory_adjustments);
  Section expenses{"OPERATING EXPENSES", "Total operating expenses", {}, st.total_expenses};
  // Expense lines keep the order of st.expenses.
  for (const auto& e : st.expenses) expenses.rows.emplace_back(e.label, e.total);
  // NET RESULT has no body rows, only its totals row with net income.
  Section result{"NET RESULT", "Net income", {}, st.net_income};
  auto data = keep(std::vector<Section>{revenue, cogs, expenses, result});
  Payload p;
  p.sheets.push_back({"Income Statement", [data, start, end, rate](Sheet& s) {
                        s.banner("Income Statement \u2014 " + start + " to " + end, kSub, 3);
                        write_sections(s, "Line", "Amount", *data, rate);
                      }});
  p.notes = notes_for(rate, end, start + " to " + end);
  return p;
}

// The sheet name and banner depend on the side. The totals row comes from the caller rather than
// being summed here, and the rate is used only in the notes.
Payload export_aged(bool receivable, const std::vector<AgedRow>& rows, const AgedRow& totals, const std::string& as_of,
                    double rate) {
  const std::string sheet = receivable ? "Aged Receivables (AR)" : "Aged Payables (AP)";
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({sheet, [data, totals, sheet, as_of](Sheet& s) {
                        s.banner(sheet + " \u2014 as of " + as_of, kSub, 7);
                        s.table(kFirstRow, {{"Code", 10},
                                            {"Name", 36},
                                            {"0\u201330 days", 14, Fmt::primary},
                                            {"31\u201360 days", 14, Fmt::primary},
                                            {"61\u201390 days", 14, Fmt::primary},
                                            {"91+ days", 14, Fmt::primary},
                                            {"Total", 16, Fmt::primary}});
                        for (const auto& r : *data) s.body({r.code, r.name, r.d0_30, r.d31_60, r.d61_90, r.d91_plus, r.total});
                        // The empty cell leaves the Name column blank in the totals row.
                        s.totals({"Total", Cell(), totals.d0_30, totals.d31_60, totals.d61_90, totals.d91_plus,
                                  totals.total});
                      }});
  p.notes = notes_for(rate, as_of, "As of " + as_of);
  p.notes.extra.emplace_back("Bucket policy", "Per-party FIFO match of payments against bills");
  return p;
}

// Average costs are row value divided by quantity, for example 120 / 8 = 15, and 0 when the
// quantity is zero. The totals row shows the asset figures passed in, not sums of the rows.
Payload export_stock(const std::vector<StockRow>& rows, double asset_tmt, double asset_usd, double backorder_tmt,
                     const std::string& today, double rate) {
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({"Inventory", [data, asset_tmt, asset_usd, today](Sheet& s) {
                        s.banner("Inventory Valuation (FIFO) \u2014 " + today, kSub, 8);
                        s.table(kFirstRow, {{"Item code", 12},
                                            {"Name", 36},
                                            {"UoM", 8},
                                            {"Qty on hand", 12, Fmt::qty},
                                            {"Avg cost USD", 14, Fmt::secondary},
                                            {"Avg cost TMT", 14, Fmt::primary},
                                            {"Value (TMT)", 16, Fmt::primary},
                                            {"Value (USD)", 16, Fmt::secondary}});
                        for (const auto& r : *data)
                          s.body({r.code, r.name, r.uom, r.qty, fraction(r.value_usd, r.qty), fraction(r.value_tmt, r.qty),
                                  r.value_tmt, r.value_usd});
                        s.totals({"Total", Cell(), Cell(), Cell(), Cell(), Cell(), asset_tmt, asset_usd});
                      }});
  p.notes = notes_for(rate, today, "As of " + today);
  p.notes.extra.emplace_back("Method", "FIFO (first-in, first-out, lot-based)");
  // Shown only above 0.01, as a negative grouped amount: 1234.5 gives "-1,234.50 TMT".
  if (backorder_tmt > 0.01)
    p.notes.extra.emplace_back("Backorders (oversold, excluded from asset)", "-" + grouped(backorder_tmt) + " TMT");
  return p;
}

// days, horizon and cover appear only in the notes; the sheet shows the lines as given.
Payload export_to_buy(const std::vector<ToBuyLine>& rows, int days, int horizon, int cover, const std::string& today,
                      double rate) {
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({"To buy", [data, today](Sheet& s) {
                        s.banner("What to buy (reorder) \u2014 " + today, kSub, 11);
                        s.table(kFirstRow, {{"#", 5},
                                            {"Item code", 14},
                                            {"Name", 34},
                                            {"Sold", 10, Fmt::count},
                                            {"Per day", 10, Fmt::rate},
                                            {"On hand", 10, Fmt::count},
                                            {"Days left", 10, Fmt::days},
                                            {"Buy", 10, Fmt::count},
                                            {"Last sold", 12},
                                            {"Supplier", 22},
                                            {"Last cost TMT", 14, Fmt::primary}});
                        int64_t n = 0;
                        for (const auto& r : *data)
                          s.body({++n, r.code, r.name, r.sold, r.per_day, r.on_hand, r.days_left, r.buy, r.last_sold,
                                  r.supplier ? Cell(*r.supplier) : Cell(), r.last_cost ? Cell(*r.last_cost) : Cell()});
                      }});
  p.notes = notes_for(rate, today, "As of " + today);
  p.notes.extra = {{"Sales window", std::to_string(days) + " days"},
                   {"Alert within", std::to_string(horizon) + " days"},
                   {"Restock to cover", std::to_string(cover) + " days"},
                   {"Logic", "avg daily sales over the window; flag if on-hand runs out within the alert horizon"}};
  return p;
}

Payload export_aged_inventory(const std::vector<AgedLot>& lots, const std::string& today, double rate) {
  auto data = keep(lots);
  Payload p;
  p.sheets.push_back({"Aged Inventory", [data, today](Sheet& s) {
                        s.banner("Aged Inventory \u2014 " + today, kSub, 7);
                        s.table(kFirstRow, {{"Item", 36},
                                            {"Lot received", 14},
                                            {"Days held", 10, Fmt::count},
                                            {"Qty remaining", 12, Fmt::qty},
                                            {"Unit cost TMT", 14, Fmt::primary},
                                            {"Lot value TMT", 16, Fmt::primary},
                                            {"Warehouse", 18}});
                        for (const auto& l : *data)
                          s.body({l.item, l.received, l.days, l.qty, l.unit_cost, l.value, l.warehouse});
                      }});
  p.notes = notes_for(rate, today, "As of " + today);
  return p;
}

// Rows are not copied here: each is called while the sheet is written and passes one SaleLine at a
// time to the lambda, which writes the row and adds to the running totals. The totals'
// gross-profit share is calculated the same way as a row's: total 200 with cost 150 gives 50 and
// 0.25.
Payload export_sales(SaleSource each, const std::string& start, const std::string& end, double rate) {
  Payload p;
  p.sheets.push_back({"Sales", [each, start, end](Sheet& s) {
                        s.banner("Sales \u2014 " + start + " to " + end, kSub, 7);
                        s.table(kFirstRow, {{"Doc no", 14},
                                            {"Date", 12},
                                            {"Customer", 30},
                                            {"Total TMT", 16, Fmt::primary},
                                            {"COGS TMT", 16, Fmt::primary},
                                            {"Gross profit TMT", 16, Fmt::primary},
                                            {"GP %", 10, Fmt::percent}});
                        int64_t n = 0;
                        double total = 0, cogs = 0;
                        each([&](const SaleLine& r) {
                          ++n;
                          total += r.total;
                          cogs += r.cogs;
                          s.body({r.doc_no, r.date, r.customer, r.total, r.cogs, r.total - r.cogs,
                                  fraction(r.total - r.cogs, r.total)});
                        });
                        // The ticket count goes in the first column and the word "Total" in the
                        // Customer column, beside the sums.
                        s.totals({"Tickets: " + std::to_string(n), Cell(), "Total", total, cogs, total - cogs,
                                  fraction(total - cogs, total)});
                      }});
  p.notes = notes_for(rate, end, start + " to " + end);
  return p;
}

// The totals row's GP % comes from the summed figures, not an average of the rows' percentages:
// rows (100, 60) and (50, 45) give 45 of 150, that is 0.3.
Payload export_profitability(const std::vector<ProfitLine>& rows, const std::string& today, double rate) {
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({"Profitability", [data, today](Sheet& s) {
                        s.banner("Item Profitability \u2014 " + today, kSub, 7);
                        s.table(kFirstRow, {{"Item code", 12},
                                            {"Name", 36},
                                            {"Qty sold", 12, Fmt::qty},
                                            {"Revenue TMT", 16, Fmt::primary},
                                            {"COGS TMT", 16, Fmt::primary},
                                            {"Gross profit TMT", 16, Fmt::primary},
                                            {"GP %", 10, Fmt::percent}});
                        double qty = 0, rev = 0, cogs = 0;
                        for (const auto& r : *data) {
                          qty += r.qty;
                          rev += r.revenue;
                          cogs += r.cogs;
                          s.body({r.code, r.name, r.qty, r.revenue, r.cogs, r.revenue - r.cogs,
                                  fraction(r.revenue - r.cogs, r.revenue)});
                        }
                        s.totals({"Total", Cell(), qty, rev, cogs, rev - cogs, fraction(rev - cogs, rev)});
                      }});
  p.notes = notes_for(rate, today, "As of " + today);
  return p;
}

// Two sheets, each holding its own shared copy: category totals and every detail line. One notes
// block covers both.
Payload export_expenses_by_category(const std::vector<ExpenseCategory>& cats, const std::vector<ExpenseDetail>& lines,
                                    const std::string& start, const std::string& end, double rate) {
  auto c = keep(cats);
  auto l = keep(lines);
  Payload p;
  p.sheets.push_back({"By category", [c, start, end](Sheet& s) {
                        s.banner("Expenses by category \u2014 " + start + " to " + end, kSub, 4);
                        s.table(kFirstRow, {{"CoA code", 12}, {"Category", 40}, {"Count", 10, Fmt::count},
                                            {"Total TMT", 18, Fmt::primary}});
                        int64_t n = 0;
                        double total = 0;
                        for (const auto& r : *c) {
                          n += r.n;
                          total += r.total;
                          s.body({r.code, r.name, r.n, r.total});
                        }
                        // The count total is the sum of each category's n.
                        s.totals({"TOTAL", Cell(), n, total});
                      }});
  p.sheets.push_back({"Detail", [l, start, end](Sheet& s) {
                        s.banner("Expense detail \u2014 " + start + " to " + end, "Every line for the period", 7);
                        s.table(kFirstRow, {{"Doc no", 16},
                                            {"Date", 12},
                                            {"Kind", 10},
                                            {"Category", 30},
                                            {"Account", 22},
                                            {"Notes", 30},
                                            {"Amount TMT", 16, Fmt::primary}});
                        double total = 0;
                        for (const auto& r : *l) {
                          total += r.amount;
                          s.body({r.doc_no, r.date, r.kind, r.category, r.account, r.notes, r.amount});
                        }
                        // The TOTAL label sits in the Notes column, beside the amount it labels.
                        s.totals({Cell(), Cell(), Cell(), Cell(), Cell(), "TOTAL", total});
                      }});
  p.notes = notes_for(rate, end, start + " to " + end);
  return p;
}

// The totals row writes the constant 1.0 in the share column, not a sum of the rows. Two labelled
// figures follow below the table.
Payload export_shareholders(const std::vector<ShareholderLine>& rows, double pos_retained, double total_accumulated,
                            const std::string& today, double rate) {
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({"Shareholders", [data, pos_retained, total_accumulated, today](Sheet& s) {
                        s.banner("Shareholders \u2014 " + today, kSub, 8);
                        s.table(kFirstRow, {{"Code", 10},
                                            {"Name", 26},
                                            {"Share %", 10, Fmt::percent},
                                            {"Capital USD", 16, Fmt::secondary},
                                            {"Capital TMT", 16, Fmt::primary},
                                            {"Share of RE+prior TMT", 22, Fmt::primary},
                                            {"Dividends paid TMT", 18, Fmt::primary},
                                            {"Equity TMT", 18, Fmt::primary}});
                        double cu = 0, ct = 0, sr = 0, dv = 0, eq = 0;
                        for (const auto& r : *data) {
                          cu += r.capital_usd;
                          ct += r.capital_tmt;
                          sr += r.share_of_result;
                          dv += r.dividends;
                          eq += r.equity;
                          s.body({r.code, r.name, r.share, r.capital_usd, r.capital_tmt, r.share_of_result, r.dividends,
                                  r.equity});
                        }
                        s.totals({"TOTAL", Cell(), 1.0, cu, ct, sr, dv, eq});
                        // Two rows past the cursor, which leaves a gap between the totals row and
                        // the labelled figures.
                        const int row = s.next_row() + 2;
                        s.label_value(row, "POS-era retained earnings", pos_retained, Fmt::primary);
                        s.label_value(row + 1, "Total accumulated P/L (incl. prior)", total_accumulated, Fmt::primary);
                      }});
  p.notes = notes_for(rate, today, "As of " + today);
  return p;
}

// The entries sheet shows the debit and credit totals passed in. The trial balance sheet shows
// each line's net as debit minus credit and has no totals row.
Payload export_general_ledger(const std::vector<GlLine>& rows, double total_debit, double total_credit,
                              const std::vector<TrialLine>& trial, const std::string& start, const std::string& end,
                              double rate) {
  auto r = keep(rows);
  auto t = keep(trial);
  Payload p;
  p.sheets.push_back({"GL entries", [r, total_debit, total_credit, start, end](Sheet& s) {
                        s.banner("General Ledger \u2014 " + start + " to " + end, kSub, 6);
                        s.table(kFirstRow, {{"Date", 12},
                                            {"Account", 38},
                                            {"Debit TMT", 14, Fmt::primary},
                                            {"Credit TMT", 14, Fmt::primary},
                                            {"Source", 16},
                                            {"Memo", 36}});
                        for (const auto& g : *r) s.body({g.date, g.account, g.debit, g.credit, g.source, g.memo});
                        s.totals({"TOTAL", Cell(), total_debit, total_credit});
                      }});
  p.sheets.push_back({"Trial Balance", [t, start, end](Sheet& s) {
                        s.banner("Trial Balance \u2014 " + start + " to " + end, "Per CoA totals", 6);
                        s.table(kFirstRow, {{"CoA", 10},
                                            {"Account", 36},
                                            {"Type", 12},
                                            {"Debit TMT", 14, Fmt::primary},
                                            {"Credit TMT", 14, Fmt::primary},
                                            {"Net TMT", 14, Fmt::primary}});
                        for (const auto& l : *t) s.body({l.code, l.account, l.type, l.debit, l.credit, l.debit - l.credit});
                      }});
  p.notes = notes_for(rate, end, start + " to " + end);
  return p;
}

Payload export_activity_log(const std::vector<AuditLine>& rows, const std::string& start, const std::string& end) {
  auto data = keep(rows);
  Payload p;
  p.sheets.push_back({"Activity log", [data, start, end](Sheet& s) {
                        s.banner("Activity log \u2014 " + start + " to " + end, kSub, 5);
                        s.table(kFirstRow, {{"When", 22}, {"User", 18}, {"Action", 22}, {"Target", 24}, {"Notes", 48}});
                        for (const auto& a : *data) s.body({a.when, a.user, a.action, a.target, a.notes});
                      }});
  // A rate of 1.0 is passed because this log has no amounts, so the notes still carry a rate.
  p.notes = notes_for(1.0, end, start + " to " + end);
  return p;
}

}  // namespace qb::xlsx
