// Profit and loss on a small company put together by the real document writers, with every line
// worked out by hand below, for the whole company and for each store; and its net profit against
// the change in retained earnings the ledger shows for the same period.
#include <cmath>

#include "inventory/inventory.h"
#include "money/money.h"
#include "purchasing/purchasing.h"
#include "reports_fixture.h"
#include "sales/sales.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

class PlTest : public ReportsTest {
 protected:
  int64_t east = 0, tea = 0, svc = 0, supplier = 0, customer = 0, employee = 0;

  // March 2025, all amounts in TMT:
  //   purchase P 1 March at MAIN: 10 tea at 20.00 on account (tagged 1300: an ordinary stock bill)
  //   S1  5 March, MAIN: 2 tea at 50 + a service at 60 = 160, document discount 40, total 120 paid
  //       in cash; cost 2 x 20 = 40; service share 60 x 120 / 160 = 45 moved 4000 -> 4500
  //   S2 10 March, EAST: 1 tea at 50 on the customer's account; cost 20
  //   S0 28 February, MAIN: 1 tea at 50 in cash (before the period)
  //   S4 12 March, MAIN: 1 tea at 50 in cash, then voided
  //   R1 15 March, MAIN: the customer returns 1 tea at 50 in good condition: 50 off what it
  //       owes; restocked at the average cost 20
  //   expenses: rent 6200 300 on 3 March (MAIN) and 100 on 20 March (EAST)
  //   bills: 80 charged to 6200 (18 March), 30 to 5200 (19 March), both MAIN, on account
  //   payroll at MAIN: salary 500 (25 March), bonus 50, an advance of 200 (not an expense)
  //   count on 22 March at MAIN: 5.5 tea found of 7 (10 - 1 - 2 - 1 + 1 returned), 1.5 short at 20 = 30
  //   dividend 500 on 28 March
  void SetUp() override {
    Db d = db();
    east = insert_row(d, "store", {{"code", "EAST"}, {"name", "East store"}});
    tea = insert_stored_item(d, {.code = "TEA", .name = "Tea"});
    svc = insert_stored_item(d, {.code = "FIX", .name = "Repair", .uom = std::nullopt, .is_service = true});
    supplier = party("S-1", "S", "Supplier");
    customer = party("C-1", "C", "Customer");
    fund(cash, 5000, "2025-02-01");

    Db s = scoped_db();
    {
      Tx tx(s);
      auto p = create_purchase_in_tx(s, scope, std::nullopt,
                                     {.supplier_id = supplier, .doc_date = "2025-03-01",
                                      .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 10, .unit_cost = 20}}});
      exec_bound(s, "UPDATE purchase SET cost_coa = '1300' WHERE id = ?", {p.id});
      employee = save_employee_in_tx(s, std::nullopt, {.full_name = "Ata Ataýew"});
      tx.commit();
    }
    sale({.date = "2025-02-28", .lines = {{tea, 1, 50}}, .cash = 50});
    sale({.date = "2025-03-05", .lines = {{tea, 2, 50}, {svc, 1, 60}}, .discount = 40, .cash = 120});
    sale({.date = "2025-03-10", .lines = {{tea, 1, 50}}, .store = east, .on_account = true});
    const int64_t voided = sale({.date = "2025-03-12", .lines = {{tea, 1, 50}}, .cash = 50});
    {
      Tx tx(s);
      delete_sale_in_tx(s, scope, voided, std::nullopt);
      create_sales_return_tx(s, scope, {.customer_id = customer, .default_wh_id = main_wh,
                                        .lines = {{.item_id = tea, .qty = 1, .unit_price = 50}},
                                        .doc_date = "2025-03-15"});
      create_expense_in_tx(s, std::nullopt, {.coa_code = "6200", .account_id = cash, .amount_tmt = 300,
                                             .doc_date = "2025-03-03"});
      {
        StoreOverride at_east(scope, east);
        create_expense_in_tx(s, std::nullopt, {.coa_code = "6200", .account_id = cash, .amount_tmt = 100,
                                               .doc_date = "2025-03-20"});
      }
      bill(s, "6200", 80, "2025-03-18");
      bill(s, "5200", 30, "2025-03-19");
      pay_advance_in_tx(s, std::nullopt, {.employee_id = employee, .account_id = cash, .amount_tmt = 200,
                                          .doc_date = "2025-03-24"});
      pay_salary_in_tx(s, std::nullopt, {.employee_id = employee, .account_id = cash, .amount_tmt = 500,
                                         .settle_advance_tmt = 120, .doc_date = "2025-03-25"});
      pay_bonus_in_tx(s, std::nullopt, {.employee_id = employee, .account_id = cash, .amount_tmt = 50,
                                        .doc_date = "2025-03-26"});
      do_stock_count_in_tx(s, {.warehouse_id = main_wh, .doc_date = "2025-03-22", .lines = {{tea, 5.5}}});
      dividend(s, 500, "2025-03-28");
      tx.commit();
    }
  }

  struct SaleSpec {
    std::string date;
    std::vector<std::tuple<int64_t, double, double>> lines;  // item, qty, unit price
    double discount = 0, cash = 0;
    int64_t store = 0;  // 0: MAIN
    bool on_account = false;
  };
  int64_t sale(const SaleSpec& s) {
    SaleInput in;
    in.customer_id = customer;
    in.default_wh_id = main_wh;
    for (const auto& [item, qty, price] : s.lines) in.lines.push_back({.item_id = item, .qty = qty, .unit_price = price});
    in.discount_total = s.discount;
    if (s.on_account) in.payments.push_back({.method = "credit"});
    else in.payments.push_back({.method = "cash", .amount = s.cash, .account_id = cash});
    in.doc_date = s.date;
    StoreOverride at(scope, s.store ? s.store : main_store);
    return create_sale_tx(co.app->config(), scope, in).id;
  }

  // A supplier's bill charged straight to a cost or expense code, on account.
  void bill(Db& s, const std::string& coa, double amount, const std::string& date) {
    const auto p = insert_stored_purchase(s, scope, {.supplier = supplier, .date = date, .total = amount});
    exec_bound(s, "UPDATE purchase SET cost_coa = ? WHERE id = ?", {coa, p.id});
    post_gl(s, {.dated_at = date, .source_table = "purchase", .source_id = p.id, .debit_coa = coa,
                .credit_coa = "2000", .amount_tmt = amount, .memo = p.doc_no});
  }

  void dividend(Db& s, double amount, const std::string& date) {
    const std::string no = next_doc_no(s, "payment", "DIV", date);
    const int64_t id = insert_row(s, "payment", {{"doc_no", no}, {"account_id", cash}, {"direction", "out"},
                                                 {"kind", "dividend"}, {"doc_date", date}, {"amount_tmt", amount},
                                                 {"method", "cash"}, {"coa_code", "3100"}});
    insert_row(s, "cash_move", {{"account_id", cash}, {"direction", "out"}, {"amount_tmt", amount},
                                {"source_table", "payment"}, {"source_id", id}, {"dated_at", date}});
    post_gl(s, {.dated_at = date, .source_table = "payment", .source_id = id, .debit_coa = "3100",
                .credit_coa = "1000", .amount_tmt = amount, .memo = no});
  }

  PlFigures pl(const std::string& start, const std::string& end, std::optional<int64_t> store = std::nullopt) {
    Db d = db();
    ensure_integration_schema(d);
    return profit_and_loss(d, {.start = start, .end = end, .store_id = store});
  }

  // Credits minus debits of every income and expense account in the period (and store).
  double ledger_earnings(const std::string& start, const std::string& end, std::optional<int64_t> store) {
    Db d = db();
    return read_number(d,
                       "SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE substr(coa_code, 1, 1) IN "
                       "('4', '5', '6', '7') AND dated_at BETWEEN ? AND ? AND (? IS NULL OR store_id = ?)",
                       {start, end, store, store})
        .value_or(0);
  }
};

struct PlCase {
  const char* name;
  bool east_store;  // else MAIN, unless all
  bool all;
  double sales_total, discount, returns_rev, returns_cogs, svc_rev, inv_adj;
  double rev, goods_rev, cogs, gp, margin;
  std::vector<std::pair<std::string, double>> expenses;
  double total_exp, net, net_margin, div_total;
};

std::ostream& operator<<(std::ostream& os, const PlCase& c) { return os << c.name; }

const PlCase kPlCases[] = {
    // rev 170 - 50 = 120; cogs 60 - 20 + 30 = 70; gp 120 - 70 - 30 = 20; expenses 500 + 480 + 50.
    {"whole_company", false, true, 170, 40, 50, 20, 45, -30, 120, 75, 70, 20, 20.0 / 120 * 100,
     {{"6100", 500}, {"6200", 480}, {"6150", 50}}, 1030, -1010, -1010.0 / 120 * 100, 500},
    // MAIN: rev 120 - 50 = 70; cogs 40 - 20 + 30 = 50; gp 70 - 50 - 30 = -10; 6200 = 300 + 80.
    {"main_store", false, false, 120, 40, 50, 20, 45, -30, 70, 25, 50, -10, -10.0 / 70 * 100,
     {{"6100", 500}, {"6200", 380}, {"6150", 50}}, 930, -940, -940.0 / 70 * 100, 500},
    // EAST: the credit sale and its rent only.
    {"east_store", true, false, 50, 0, 0, 0, 0, 0, 50, 50, 20, 30, 60, {{"6200", 100}}, 100, -70, -140, 0},
};

class PlCaseTest : public PlTest, public ::testing::WithParamInterface<PlCase> {};

TEST_P(PlCaseTest, EveryLineAsWorkedOutByHand) {
  const PlCase& c = GetParam();
  std::optional<int64_t> store;
  if (!c.all) store = c.east_store ? east : main_store;
  const PlFigures f = pl("2025-03-01", "2025-03-31", store);
  EXPECT_NEAR(f.sales_total, c.sales_total, 1e-6);
  EXPECT_NEAR(f.discount, c.discount, 1e-6);
  EXPECT_NEAR(f.returns_rev, c.returns_rev, 1e-6);
  EXPECT_NEAR(f.returns_cogs, c.returns_cogs, 1e-6);
  EXPECT_NEAR(f.svc_rev, c.svc_rev, 1e-6);
  EXPECT_NEAR(f.inv_adj, c.inv_adj, 1e-6);
  EXPECT_NEAR(f.rev, c.rev, 1e-6);
  EXPECT_NEAR(f.goods_rev, c.goods_rev, 1e-6);
  EXPECT_NEAR(f.cogs, c.cogs, 1e-6);
  EXPECT_NEAR(f.gp, c.gp, 1e-6);
  EXPECT_NEAR(f.margin, c.margin, 1e-6);
  std::vector<std::pair<std::string, double>> lines;
  for (const auto& l : f.expenses) lines.emplace_back(l.coa_code, std::round(l.total * 100) / 100);
  EXPECT_EQ(lines, c.expenses);
  EXPECT_NEAR(f.total_exp, c.total_exp, 1e-6);
  EXPECT_NEAR(f.net, c.net, 1e-6);
  EXPECT_NEAR(f.net_margin, c.net_margin, 1e-6);
  EXPECT_NEAR(f.div_total, c.div_total, 1e-6);
  // Net profit is what the ledger's income and expense accounts earned in the same period.
  EXPECT_NEAR(f.net, ledger_earnings("2025-03-01", "2025-03-31", store), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlCaseTest, ::testing::ValuesIn(kPlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlTest, PeriodBoundsAreInclusiveAndAnEmptyPeriodHasNoMarginToDivide) {
  // 28 February alone: the one cash sale before the period.
  const PlFigures feb = pl("2025-02-28", "2025-02-28");
  EXPECT_NEAR(feb.rev, 50, 1e-9);
  EXPECT_NEAR(feb.cogs, 20, 1e-9);
  EXPECT_NEAR(feb.net, feb.gp, 1e-9);
  EXPECT_NEAR(feb.net, ledger_earnings("2025-02-28", "2025-02-28", std::nullopt), 1e-9);
  // A day with only the rent: a loss, and margins of 0 rather than a division by zero.
  const PlFigures rent_day = pl("2025-03-03", "2025-03-03");
  EXPECT_EQ(rent_day.rev, 0);
  EXPECT_EQ(rent_day.margin, 0);
  EXPECT_EQ(rent_day.net_margin, 0);
  EXPECT_NEAR(rent_day.net, -300, 1e-9);
  // The dividend's day: paid, and the result is untouched.
  const PlFigures div_day = pl("2025-03-28", "2025-03-28");
  EXPECT_NEAR(div_day.div_total, 500, 1e-9);
  EXPECT_EQ(div_day.net, 0);
  // A stored date with a time still counts on its day.
  exec("UPDATE sale SET doc_date = doc_date || ' 10:15:00' WHERE doc_date = '2025-02-28'");
  EXPECT_NEAR(pl("2025-02-28", "2025-02-28").rev, 50, 1e-9);
}

}  // namespace
}  // namespace qb::test
