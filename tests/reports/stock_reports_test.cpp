// Stock reports on a hand-built shop: lot-level values beside the netted view, the warehouse
// filter, age buckets at their edges, stock per store, and what a branch sees.
#include "frame/dates.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "reports/stock_reports.h"
#include "reports/valuation.h"
#include "reports_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

Lines row_lines(const json& rows) {
  Lines out;
  for (const auto& r : rows)
    out.push_back(r["warehouse_code"].get<std::string>() + "|" + r["item_code"].get<std::string>() + "|" +
                  format_qty(r["qty_on_hand"].get<double>()) + "|" + m(r["value_tmt"].get<double>()));
  return out;
}

Lines summary_lines(const json& summary) {
  Lines out;
  for (const auto& s : summary)
    out.push_back(s["warehouse_code"].get<std::string>() + "|" + std::to_string(s["n_items"].get<int64_t>()) + "|" +
                  format_qty(s["qty"].get<double>()) + "|" + m(s["value_tmt"].get<double>()));
  return out;
}

class StockReportsTest : public ReportsTest {
 protected:
  int64_t cola = 0, beans = 0;
  void SetUp() override {
    cola = item("COLA", "Cola");
    beans = item("BEANS", "Beans");
    stock(cola, main_wh, 5, 10);
    placeholder(cola, main_wh, -2, 10, "2025-03-02");  // two sold before they came in
    stock(beans, main_wh, 3, 4);
    stock(beans, shop_wh, 1, 4);
  }
};

// An oversold lot is a backorder owed, not less stock: the summary keeps the positive lot's value
// while the view's row nets the two; a warehouse filter narrows the rows and totals, not the summary.
TEST_F(StockReportsTest, ValuationKeepsBackordersApartAndFiltersByWarehouse) {
  Db d = db();
  const json all = stock_valuation_report(d, 0);
  EXPECT_EQ(row_lines(all["rows"]), (Lines{"MAIN|COLA|3|30.00", "MAIN|BEANS|3|12.00", "SHOP|BEANS|1|4.00"}));
  EXPECT_EQ(summary_lines(all["summary"]), (Lines{"MAIN|2|6|62.00", "SHOP|1|1|4.00"}));
  EXPECT_DOUBLE_EQ(all["total_tmt"].get<double>(), 66);
  EXPECT_DOUBLE_EQ(all["backorder_tmt"].get<double>(), 20);
  EXPECT_EQ(all["warehouses"].size(), 2u);

  const json shop = stock_valuation_report(d, shop_wh);
  EXPECT_EQ(row_lines(shop["rows"]), (Lines{"SHOP|BEANS|1|4.00"}));
  EXPECT_EQ(summary_lines(shop["summary"]), summary_lines(all["summary"]));
  EXPECT_DOUBLE_EQ(shop["total_tmt"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(shop["backorder_tmt"].get<double>(), 0);
  EXPECT_EQ(shop["sel_wh"], shop_wh);

  const InventoryValue main = inventory_valuation(d, main_wh);
  EXPECT_DOUBLE_EQ(main.asset_tmt, 62);
  EXPECT_DOUBLE_EQ(main.backorder_tmt, 20);
  EXPECT_DOUBLE_EQ(main.asset_usd, 3.1);  // at the rate of 20 the lots came in at

  const std::string body = page(admin, "/reports/stock?wh=" + std::to_string(main_wh));
  EXPECT_NE(body.find("id=\"stk-total\">62.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"stk-backorder\">20.00<"), std::string::npos);
  EXPECT_NE(body.find("Cost of goods sold beyond the stock on hand"), std::string::npos);
}

TEST_F(StockReportsTest, AgeBucketsAtTheirEdges) {
  struct Case {
    long long days;
    const char* bucket;
  };
  for (const Case c : {Case{-3, "0_30"}, {0, "0_30"}, {30, "0_30"}, {31, "31_60"}, {60, "31_60"}, {61, "61_90"},
                       {90, "61_90"}, {91, "91_180"}, {180, "91_180"}, {181, "181_plus"}, {4000, "181_plus"}})
    EXPECT_STREQ(age_bucket(c.days), c.bucket) << c.days;
}

// Lots held 100, 90, 89 and 10 days, and one whose date cannot be read, as of a fixed day.
TEST_F(StockReportsTest, AgedInventoryAgainstTheThreshold) {
  const std::string today = "2025-06-30";
  exec("DELETE FROM lot");
  exec("DELETE FROM gl_entry");
  const int64_t soap = item("SOAP", "Soap");
  stock(soap, main_wh, 2, 5, add_days(today, -100));   // 10.00
  stock(soap, main_wh, 3, 5, add_days(today, -10));    // 15.00
  stock(cola, shop_wh, 4, 1, add_days(today, -90));    // 4.00, aged on the day
  stock(beans, shop_wh, 1, 7, add_days(today, -89));   // 7.00, not yet
  const int64_t odd = stock(beans, main_wh, 1, 3, today);
  exec("UPDATE lot SET received_at = 'someday' WHERE id = " + std::to_string(odd));  // 3.00, held 0 days

  Db d = db();
  const json r = aged_inventory_report(d, 90, today);
  EXPECT_DOUBLE_EQ(r["buckets"]["0_30"].get<double>(), 18);  // 15 + 3
  EXPECT_DOUBLE_EQ(r["buckets"]["31_60"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(r["buckets"]["61_90"].get<double>(), 11);  // 4 + 7
  EXPECT_DOUBLE_EQ(r["buckets"]["91_180"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(r["buckets"]["181_plus"].get<double>(), 0);

  Lines lots;
  for (const auto& l : r["rows"])
    lots.push_back(l["item_code"].get<std::string>() + "|" + std::to_string(l["age_days"].get<int64_t>()) + "|" +
                   m(l["value_tmt"].get<double>()));
  EXPECT_EQ(lots, (Lines{"SOAP|100|10.00", "COLA|90|4.00"}));

  // The soap's entry carries both of its lots, each in its bucket.
  ASSERT_EQ(r["item_rows"].size(), 2u);
  const json& soap_row = r["item_rows"][0];
  EXPECT_EQ(soap_row["item_code"], "SOAP");
  EXPECT_EQ(soap_row["oldest_age"], 100);
  EXPECT_DOUBLE_EQ(soap_row["q"]["91_180"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(soap_row["q"]["0_30"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(soap_row["total_qty"].get<double>(), 5);
  EXPECT_DOUBLE_EQ(soap_row["total_val"].get<double>(), 25);
  EXPECT_EQ(soap_row["is_seed"], true);
  EXPECT_EQ(r["item_rows"][1]["item_code"], "COLA");
  EXPECT_DOUBLE_EQ(r["col_qty"]["total"].get<double>(), 9);
  EXPECT_DOUBLE_EQ(r["col_qty"]["0_30"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(r["col_val"].get<double>(), 29);

  // A lower threshold takes in the 89-day lot; a higher one leaves only the soap's entry.
  EXPECT_EQ(aged_inventory_report(d, 89, today)["rows"].size(), 3u);
  EXPECT_EQ(aged_inventory_report(d, 95, today)["item_rows"].size(), 1u);
}

TEST_F(StockReportsTest, AgedInventoryPageDrawsTheBandsAndRefusesANegativeThreshold) {
  exec("UPDATE lot SET received_at = '2000-01-01'");
  stock(cola, main_wh, 7, 10, today_date());
  std::string body = page(admin, "/reports/aged-inventory");
  EXPECT_NE(body.find("<canvas id=\"agi-chart\" role=\"img\" aria-label=\"Stock value by how long it has been held\""),
            std::string::npos);
  EXPECT_NE(body.find("/static/vendor/chart.umd.min.js"), std::string::npos);
  EXPECT_NE(body.find("<td>0–30 days</td><td class=\"text-end font-monospace\">70.00</td>"), std::string::npos) << body;

  body = page(admin, "/reports/aged-inventory?threshold_days=-1", 400);
  EXPECT_NE(body.find("Aged after (days) cannot be negative."), std::string::npos);
  EXPECT_NE(body.find("value=\"-1\""), std::string::npos);  // what was typed stays
  body = page(admin, "/reports/aged-inventory?threshold_days=soon", 400);
  EXPECT_NE(body.find("threshold_days must be a whole number"), std::string::npos);
}

// Only a company with several stores has a stock-per-store page; a branch's own column is marked.
TEST_F(StockReportsTest, AvailabilityNeedsSeveralStores) {
  Result r = admin.get("/reports/stock-availability");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/reports/stock");

  int64_t north_wh = 0;
  branch("NORTH", "North", &north_wh);
  stock(cola, north_wh, 7, 2);
  const std::string body = page(admin, "/reports/stock-availability");
  EXPECT_NE(body.find(">North<"), std::string::npos);
  EXPECT_NE(body.find("<td class=\"text-end font-monospace fw-semibold\">12</td>"), std::string::npos) << body;  // 5 + 7: stock on hand, the oversold lot apart
}

// In a company with several stores a branch manager's stock pages hold their own store only.
TEST_F(StockReportsTest, ABranchSeesItsOwnWarehouses) {
  int64_t north_wh = 0;
  const int64_t north = branch("NORTH", "North", &north_wh);
  stock(beans, north_wh, 2, 4, "2025-01-01");
  Db d = db();
  const json mine = stock_valuation_report(d, 0, north);
  EXPECT_EQ(row_lines(mine["rows"]), (Lines{"WH-NORTH|BEANS|2|8.00"}));
  EXPECT_DOUBLE_EQ(mine["total_tmt"].get<double>(), 8);
  EXPECT_DOUBLE_EQ(mine["backorder_tmt"].get<double>(), 0);
  // Another store's warehouse asked for reads as all of the branch's own.
  EXPECT_EQ(row_lines(stock_valuation_report(d, main_wh, north)["rows"]), (Lines{"WH-NORTH|BEANS|2|8.00"}));
  EXPECT_DOUBLE_EQ(aged_inventory_report(d, 0, "2025-06-30", north)["col_val"].get<double>(), 8);

  TestClient boss = user("boss", "manager");
  exec("UPDATE app_user SET store_id = " + std::to_string(north) + " WHERE username = 'boss'");
  std::string body = page(boss, "/reports/stock");
  EXPECT_NE(body.find("id=\"stk-total\">8.00<"), std::string::npos);
  EXPECT_EQ(body.find("COLA"), std::string::npos);
  // The administrator sees the whole company.
  body = page(admin, "/reports/stock");
  EXPECT_NE(body.find("id=\"stk-total\">74.00<"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
