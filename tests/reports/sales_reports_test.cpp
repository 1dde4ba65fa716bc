// Selling reports on a hand-built shop: the register and its days, item profitability, and the
// store comparison with returns, direct expenses and the shared overhead.
#include "frame/dates.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "reports/sales_reports.h"
#include "reports_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

// SetUp stocks four items in the main warehouse at fixed unit costs. Every cost figure in these
// tests is quantity times that cost.
class SalesReportsTest : public ReportsTest {
 protected:
  int64_t cola = 0, beans = 0, soap = 0, tea = 0;
  // stock(item, warehouse, qty, unit cost): cola 50 at 4, beans 50 at 2, soap 5 at 10, tea 5 at 1.
  void SetUp() override {
    cola = item("COLA", "Cola");
    beans = item("BEANS", "Beans");
    soap = item("SOAP", "Soap");
    // Tea's non-ASCII name is checked as it appears in the profitability page body.
    tea = item("TEA", "Çaý");
    stock(cola, main_wh, 50, 4);
    stock(beans, main_wh, 50, 2);
    stock(soap, main_wh, 5, 10);
    stock(tea, main_wh, 5, 1);
  }
  // Revenue 47.00 at a cost of 22.00 over 10 and 11 March, and one sale on the 12th.
  void march() {
    // The trailing comments read revenue / cost. For example, beans 5 × 3 = 15 against 5 × 2 = 10.
    // The 10th and 11th sum to 20 + 15 + 12 = 47 against 8 + 10 + 4 = 22, and the soap on the 12th
    // lifts March to 87 / 32.
    sale(cola, main_wh, 2, 10, "2025-03-10");  // 20 / 8
    sale(beans, main_wh, 5, 3, "2025-03-11");  // 15 / 10
    sale(cola, main_wh, 1, 12, "2025-03-11");  // 12 / 4
    sale(soap, main_wh, 1, 40, "2025-03-12");  // 40 / 10
  }
  // A sales return stored as its writer leaves it (nothing else of it matters to these reports).
  void stored_return(double total, double cogs, const std::string& date, int64_t store) {
    // The number is the count of existing returns plus one, so each return in a test gets its own
    // doc_no.
    Db d = db();
    insert_row(d, "sales_return", {{"doc_no", "SR-" + std::to_string(count("sales_return") + 1)},
                                   {"customer_id", walk_in}, {"doc_date", date}, {"total_tmt", total},
                                   {"cogs_tmt", cogs}, {"status", "posted"}, {"store_id", store}});
  }
};

TEST_F(SalesReportsTest, RegisterListsThePeriodNewestFirstWithItsDays) {
  march();
  // The reversed tea sale on the 10th must drop out. The expected list holds only one sale on that
  // day.
  const int64_t voided = sale(tea, main_wh, 1, 5, "2025-03-10");
  exec("UPDATE sale SET status = 'reversed' WHERE id = " + std::to_string(voided));
  // The 12.00 return on the 11th leaves revenue at 47, not 35.
  stored_return(12, 4, "2025-03-11", main_store);  // returns are not deducted here

  Db d = db();
  // Both bounds are inclusive, and the soap sale on the 12th falls outside them.
  const SalesRegister r = sales_register(d, "2025-03-10", "2025-03-11");
  Lines sales;
  for (const auto& s : r.sales)
    sales.push_back(s.doc_date + "|" + m(s.total_tmt) + "|" + m(s.cogs_tmt) + "|" + s.customer_name);
  const std::string walk_in_name = text("SELECT name FROM party WHERE id = " + std::to_string(walk_in));
  // Newest day first. Within the 11th, the later-created cola sale (12.00) precedes the beans sale
  // (15.00).
  EXPECT_EQ(sales, (Lines{"2025-03-11|12.00|4.00|" + walk_in_name, "2025-03-11|15.00|10.00|" + walk_in_name,
                          "2025-03-10|20.00|8.00|" + walk_in_name}));
  EXPECT_DOUBLE_EQ(r.rev, 47);
  EXPECT_DOUBLE_EQ(r.cogs, 22);
  Lines days;
  for (const auto& day : r.by_day) days.push_back(day.date + "|" + std::to_string(day.n) + "|" + m(day.rev));
  // by_day runs oldest first. n counts sales, so the 11th has 2 sales worth 15 + 12 = 27.
  EXPECT_EQ(days, (Lines{"2025-03-10|1|20.00", "2025-03-11|2|27.00"}));

  const std::string body = page(admin, "/reports/sales?start=2025-03-10&end=2025-03-11");
  EXPECT_NE(body.find("id=\"sr-rev\">47.00<"), std::string::npos);
  // Gross profit is 47 − 22 = 25.
  EXPECT_NE(body.find("id=\"sr-gp\">25.00<"), std::string::npos);
  EXPECT_NE(body.find("<canvas id=\"sr-chart\" role=\"img\" aria-label=\"Sales by day\""), std::string::npos);
  EXPECT_NE(body.find("<td class=\"text-nowrap\">2025-03-11</td><td class=\"text-end\">2</td><td class=\"text-end font-monospace\">27.00</td>"),
            std::string::npos);
  EXPECT_NE(body.find("href=\"/receipt/"), std::string::npos);
}

// Without dates the register shows today only, while profitability covers the month to date.
TEST_F(SalesReportsTest, DefaultPeriods) {
  march();
  const std::string today = today_date();
  // Tea 2 × 6 = 12 is the sale the default register is expected to show.
  sale(tea, main_wh, 2, 6, today);
  std::string body = page(admin, "/reports/sales");
  EXPECT_NE(body.find("id=\"sr-rev\">12.00<"), std::string::npos);
  EXPECT_NE(body.find("value=\"" + today + "\""), std::string::npos);
  body = page(admin, "/reports/profitability");
  // today.substr(0, 8) keeps "YYYY-MM-", so the start field holds the first of the current month.
  EXPECT_NE(body.find("value=\"" + today.substr(0, 8) + "01\""), std::string::npos);
  EXPECT_NE(body.find("Çaý"), std::string::npos);
  // Soap, sold only in March 2025, is expected to fall outside the month to date.
  EXPECT_EQ(body.find("Soap"), std::string::npos);
}

TEST_F(SalesReportsTest, ProfitabilityRanksItemsByGrossProfit) {
  march();
  // Tea costs 1 and sells at 2, so it ranks last and a limit of 3 drops it.
  sale(tea, main_wh, 1, 2, "2025-03-20");  // 1.00 of profit
  Db d = db();
  Lines top;
  for (const auto& r : item_profitability(d, "2025-03-01", "2025-03-31", 3))
    top.push_back(r["code"].get<std::string>() + "|" + format_qty(r["qty_sold"].get<double>()) + "|" +
                  m(r["revenue_tmt"].get<double>()) + "|" + m(r["cogs_tmt"].get<double>()) + "|" + m(r["gp_tmt"].get<double>()));
  // Items are ranked by gross profit: soap 40 − 10 = 30, cola's two sales 32 − 12 = 20, beans 15 −
  // 10 = 5.
  EXPECT_EQ(top, (Lines{"SOAP|1|40.00|10.00|30.00", "COLA|3|32.00|12.00|20.00", "BEANS|5|15.00|10.00|5.00"}));
  // A generous limit returns every item sold in the period, the tea included.
  EXPECT_EQ(item_profitability(d, "2025-03-01", "2025-03-31", 50).size(), 4u);

  std::string body = page(admin, "/reports/profitability?start=2025-03-01&end=2025-03-31&limit=3");
  EXPECT_EQ(body.find("TEA"), std::string::npos);
  EXPECT_NE(body.find("<td class=\"text-end font-monospace\">87.00</td>"), std::string::npos);  // the rows shown: 40 + 32 + 15

  // A limit below one or a date that is no date is refused on the page, keeping what was typed.
  body = page(admin, "/reports/profitability?start=2025-03-01&end=2025-03-31&limit=0", 400);
  EXPECT_NE(body.find("Items shown must be at least 1."), std::string::npos);
  EXPECT_NE(body.find("value=\"0\""), std::string::npos);
  // 30 February fails date parsing, so the page answers 400 while keeping the typed value.
  body = page(admin, "/reports/profitability?start=2025-02-30", 400);
  EXPECT_NE(body.find("start must be a date (YYYY-MM-DD)"), std::string::npos);
  EXPECT_NE(body.find("value=\"2025-02-30\""), std::string::npos);
}

TEST_F(SalesReportsTest, StoreComparisonWithReturnsDirectExpensesAndOverhead) {
  // The cash account is funded first so the expenses below can be paid from it.
  fund(cash, 5000, "2025-03-01");
  int64_t north_wh = 0, west_wh = 0;
  const int64_t north = branch("NORTH", "North", &north_wh);
  const int64_t west = branch("WEST", "West", &west_wh);
  // Branch stock also costs 4, so each cola sold there carries a cost of 4.
  stock(cola, north_wh, 10, 4);
  stock(cola, west_wh, 10, 4);

  march();                                                 // MAIN: 4 sales, 87.00 at 32.00
  expense("6300", 30, "2025-03-15");                       // MAIN's own
  sale(cola, north_wh, 2, 10, "2025-03-05", north);        // NORTH: 20.00 at 8.00
  // The 50 / 20 return against NORTH's 20 / 8 gives revenue −30, cost −12 and gross profit −18.
  // The margin is then −18 / −30 = 60.00.
  stored_return(50, 20, "2025-03-06", north);              // more back than it sold
  expense("6200", 100, "2025-03-07", north);
  sale(cola, west_wh, 1, 9, "2025-03-08", west);           // WEST: 9.00 at 4.00, then closed
  // WEST is deactivated after its sale, yet it still gets a row for its March sale.
  exec("UPDATE store SET active = 0 WHERE id = " + std::to_string(west));
  const int64_t shared = [&] { Db d = db(); return shared_store_id(d); }();
  // Overhead charged to the shared store appears only under r["shared"], never in a store's row.
  expense("6200", 1000, "2025-03-02", shared);             // rent for the whole company
  // This April sale must not count toward any total.
  sale(cola, main_wh, 1, 10, "2025-04-01");                // outside the period

  Db d = db();
  const json r = store_comparison(d, "2025-03-01", "2025-03-31");
  Lines rows;
  for (const auto& row : r["rows"])
    rows.push_back(row["store"]["code"].get<std::string>() + "|" + std::to_string(row["n"].get<int64_t>()) + "|" +
                   m(row["rev"].get<double>()) + "|" + m(row["cogs"].get<double>()) + "|" + m(row["gp"].get<double>()) +
                   "|" + fixed_text(row["margin"].get<double>(), 2) + "|" + m(row["exp"].get<double>()) + "|" +
                   m(row["net"].get<double>()));
  // Rows come out MAIN, WEST, NORTH, matching falling net (25, 5, −118). MAIN's margin is 55 / 87
  // = 63.22%, and net is gross profit minus expenses, 55 − 30 = 25.
  EXPECT_EQ(rows, (Lines{"MAIN|4|87.00|32.00|55.00|63.22|30.00|25.00", "WEST|1|9.00|4.00|5.00|55.56|0.00|5.00",
                         "NORTH|1|-30.00|-12.00|-18.00|60.00|100.00|-118.00"}));
  EXPECT_EQ(r["shared"], json({{"exp", 1000.0}}));
  const json& t = r["totals"];
  // The totals sum the rows and add the shared overhead. n = 4 + 1 + 1, rev = 87 + 9 − 30 = 66, gp
  // = 55 + 5 − 18 = 42, exp = 30 + 100 + 1000 = 1130, net = 42 − 1130 = −1088, and margin = 42 /
  // 66.
  EXPECT_EQ(t["n"], 6);
  EXPECT_DOUBLE_EQ(t["rev"].get<double>(), 66);
  EXPECT_DOUBLE_EQ(t["gp"].get<double>(), 42);
  EXPECT_DOUBLE_EQ(t["exp"].get<double>(), 1130);
  EXPECT_DOUBLE_EQ(t["net"].get<double>(), -1088);
  EXPECT_NEAR(t["margin"].get<double>(), 63.6364, 1e-4);

  // A branch manager compares nothing but their own store, without the company's overhead.
  const json own = store_comparison(d, "2025-03-01", "2025-03-31", north);
  ASSERT_EQ(own["rows"].size(), 1u);
  EXPECT_EQ(own["rows"][0]["store"]["code"], "NORTH");
  EXPECT_TRUE(own["shared"].is_null());
  EXPECT_DOUBLE_EQ(own["totals"]["net"].get<double>(), -118);

  const std::string body = page(admin, "/reports/stores?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(body.find("Shared / HQ overhead"), std::string::npos);
  // The company-wide net appears with a thousands separator.
  EXPECT_NE(body.find("-1,088.00"), std::string::npos);
}

TEST_F(SalesReportsTest, StoreComparisonNeedsSeveralStores) {
  Result r = admin.get("/reports/stores");
  // The fixture has only MAIN, so the stores page redirects back to the reports index.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/reports");
}

// A branch manager's register and profitability hold their store's sales only.
TEST_F(SalesReportsTest, ABranchSeesItsOwnSales) {
  int64_t north_wh = 0;
  const int64_t north = branch("NORTH", "North", &north_wh);
  stock(cola, north_wh, 10, 4);
  march();
  // NORTH's only sale is 3 × 10 = 30, which is all its manager should see.
  sale(cola, north_wh, 3, 10, "2025-03-10", north);
  TestClient boss = user("boss", "manager");
  exec("UPDATE app_user SET store_id = " + std::to_string(north) + " WHERE username = 'boss'");
  std::string body = page(boss, "/reports/sales?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(body.find("id=\"sr-rev\">30.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"sr-n\">1<"), std::string::npos);
  body = page(boss, "/reports/profitability?start=2025-03-01&end=2025-03-31");
  EXPECT_EQ(body.find("SOAP"), std::string::npos);
  body = page(admin, "/reports/sales?start=2025-03-01&end=2025-03-31");
  // The administrator sees both stores: March's 87 plus NORTH's 30.
  EXPECT_NE(body.find("id=\"sr-rev\">117.00<"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
