// The to-buy list and the replenishment plan, checked on hand-built sales histories whose right
// answers are worked out below; the settings and the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "reports/replenish.h"
#include "support/documents.h"
#include "support/rows.h"
#include "support/shop.h"

namespace qb::test {
namespace {

class PlanningTest : public ShopTest {
 protected:
  std::string today = today_date();

  int64_t item(const std::string& code, std::optional<int64_t> cover_days = std::nullopt) {
    Db d = db();
    const int64_t id = insert_stored_item(d, {.code = code, .name = code + " item"});
    if (cover_days) exec_bound(d, "UPDATE item SET cover_days = ? WHERE id = ?", {*cover_days, id});
    return id;
  }
  // A posted sale `days_ago` of one line (total 0: the books need nothing for it).
  void sold(int64_t item_id, double qty, int days_ago, std::optional<int64_t> store = std::nullopt) {
    Db d = db();
    Tx tx(d);
    insert_stored_sale(d, {.customer = walk_in,
                           .date = add_days(today, -days_ago),
                           .store = store ? store : std::optional<int64_t>(main_store),
                           .lines = {{.item = item_id, .warehouse = main_wh, .qty = qty}}});
    tx.commit();
  }
  void returned(int64_t item_id, double qty, int days_ago, std::optional<int64_t> store = std::nullopt) {
    static int n = 0;
    Db d = db();
    const int64_t rid = insert_row(d, "sales_return",
                                   {{"doc_no", "R-TEST-" + std::to_string(++n)},
                                    {"customer_id", walk_in},
                                    {"doc_date", add_days(today, -days_ago)},
                                    {"status", "posted"},
                                    {"store_id", store ? *store : main_store}});
    insert_row(d, "sales_return_line",
               {{"return_id", rid}, {"item_id", item_id}, {"warehouse_id", main_wh}, {"qty", qty},
                {"unit_price_tmt", 0.0}, {"line_total_tmt", 0.0}});
  }
  ToBuy to_buy(int days, int horizon, int cover) {
    Db d = db();
    return compute_to_buy(d, days, horizon, cover, today);
  }
  ReplenishmentPlan plan() {
    Db d = db();
    return compute_replenishment(d, today);
  }
  int64_t new_store(const std::string& code) {
    EXPECT_EQ(admin.post_form("/settings/stores/create", {{"code", code}, {"name", code}}).status, 303);
    return static_cast<int64_t>(number("SELECT id FROM store WHERE code = '" + code + "'"));
  }
  int64_t warehouse_of(const std::string& code) {
    return static_cast<int64_t>(number("SELECT id FROM warehouse WHERE code = '" + code + "'"));
  }
};

// ---- To buy --------------------------------------------------------------------------------------

TEST_F(PlanningTest, ToBuyRatesDaysLeftAndSuggestions) {
  // The first sale was 40 days ago, so a 30-day window has all 30 days of data.
  const int64_t old = item("OLD");
  sold(old, 1, 40);
  const int64_t acme = party("ACME", "S", "Acme Ltd");
  struct Case {
    std::string code;
    double sold_qty, returned_qty, on_hand;
    bool listed;
    double days_left;
    int64_t suggest;
  };
  // Rate = net sold / 30; days left = on hand / rate; suggest = ceil(rate x 30 - on hand).
  const std::vector<Case> cases = {
      {"RUNS-OUT", 30, 0, 5, true, 5.0, 25},         // 1 a day, 5 left
      {"PLENTY", 30, 0, 12, false, 0, 0},           // 12 days left: beyond the horizon of 10
      {"OVERSOLD", 30, 0, -2, true, -2.0, 32},      // below nothing: listed, with the hole to fill
      {"ALL-BACK", 10, 10, 0, false, 0, 0},         // sold 10, returned 10: no sales
      {"ONLY-BACK", 0, 4, 0, false, 0, 0},          // only a return: not sold in the window
      {"PART-BACK", 10, 4, 0, true, 0.0, 6},        // net 6: 0.2 a day, 6 cover 30 days
  };
  std::map<std::string, int64_t> ids;
  for (const auto& c : cases) {
    const int64_t id = item(c.code);
    ids[c.code] = id;
    if (c.sold_qty > 0) {
      sold(id, c.sold_qty / 2, 20);
      sold(id, c.sold_qty / 2, 3);
    }
    if (c.returned_qty > 0) returned(id, c.returned_qty, 2);
    if (c.on_hand > 0) stock(id, shop_wh, c.on_hand, 4);
    if (c.on_hand < 0) placeholder(id, shop_wh, c.on_hand, 4, add_days(today, -3));
  }
  // Sales before the window do not count; the newest lot names the supplier and the last cost.
  sold(ids["RUNS-OUT"], 100, 31);
  const int64_t lot = stock(ids["RUNS-OUT"], main_wh, 0.0001, 7.5);
  exec("UPDATE lot SET supplier_id = " + std::to_string(acme) + " WHERE id = " + std::to_string(lot));

  const ToBuy report = to_buy(30, 10, 30);
  EXPECT_EQ(report.days_of_data, 30);
  std::vector<std::string> order;
  for (const auto& r : report.rows) order.push_back(r.code);
  EXPECT_EQ(order, (std::vector<std::string>{"OVERSOLD", "PART-BACK", "RUNS-OUT"}));  // fewest days left first
  for (const auto& c : cases) {
    auto it = std::find_if(report.rows.begin(), report.rows.end(), [&](const ToBuyRow& r) { return r.code == c.code; });
    ASSERT_EQ(it != report.rows.end(), c.listed) << c.code;
    if (!c.listed) continue;
    EXPECT_DOUBLE_EQ(it->sold, c.sold_qty - c.returned_qty) << c.code;
    EXPECT_DOUBLE_EQ(it->days_left, c.days_left) << c.code;
    EXPECT_EQ(it->suggest, c.suggest) << c.code;
    EXPECT_EQ(it->last_sold, add_days(today, -3)) << c.code;
  }
  const ToBuyRow& runs = report.rows.back();
  EXPECT_DOUBLE_EQ(runs.per_day, 1.0);
  EXPECT_DOUBLE_EQ(runs.on_hand, 5.0);
  EXPECT_EQ(runs.supplier, std::optional<std::string>("Acme Ltd"));
  EXPECT_EQ(runs.last_cost, std::optional<double>(7.5));
  EXPECT_EQ(report.rows.front().supplier, std::nullopt);

  // Covering only 5 days: 1 a day against 5 on hand needs nothing, so nothing of it is listed.
  for (const auto& r : to_buy(30, 10, 5).rows) EXPECT_NE(r.code, "RUNS-OUT");
  // An item no longer sold is not on the list.
  exec("UPDATE item SET active = 0 WHERE id = " + std::to_string(ids["OVERSOLD"]));
  for (const auto& r : to_buy(30, 10, 30).rows) EXPECT_NE(r.code, "OVERSOLD");
}

TEST_F(PlanningTest, ARecentFirstSaleDividesByTheDaysThereAreData) {
  // First sale 7 days ago: 8 days of data in a 30-day window, so 16 sold is 2 a day.
  const int64_t id = item("NEW");
  sold(id, 10, 7);
  sold(id, 6, 1);
  const ToBuy report = to_buy(30, 10, 30);
  EXPECT_EQ(report.days_of_data, 8);
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(report.rows[0].per_day, 2.0);
  EXPECT_DOUBLE_EQ(report.rows[0].days_left, 0.0);
  EXPECT_EQ(report.rows[0].suggest, 60);
}

TEST_F(PlanningTest, ToBuyPageHoldsItsFiltersInRange) {
  struct Case {
    std::string query;
    std::string days, horizon, cover;
  };
  const std::vector<Case> cases = {
      {"", "30", "10", "30"},
      {"?days=0&horizon=0&cover=0", "30", "10", "30"},
      {"?days=1000&horizon=500&cover=-3", "365", "90", "1"},
      {"?days=7&horizon=3&cover=200", "7", "3", "180"},
  };
  for (const auto& c : cases) {
    const Result r = admin.get("/reports/to-buy" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_NE(r.body.find("name=\"days\" type=\"number\" min=\"1\" max=\"365\" step=\"1\" value=\"" + c.days + "\""),
              std::string::npos)
        << c.query;
    EXPECT_NE(r.body.find("max=\"90\" step=\"1\" value=\"" + c.horizon + "\""), std::string::npos) << c.query;
    EXPECT_NE(r.body.find("max=\"180\" step=\"1\" value=\"" + c.cover + "\""), std::string::npos) << c.query;
  }
  const Result bad = admin.get("/reports/to-buy?days=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("days must be a whole number"), std::string::npos);
  EXPECT_NE(bad.body.find("id=\"tb-filter\""), std::string::npos);  // the report itself, not an error page
}

// ---- Replenishment -------------------------------------------------------------------------------

class ReplenishTest : public PlanningTest {
 protected:
  int64_t north = 0, east = 0, north_wh = 0, east_wh = 0;
  void SetUp() override {
    north = new_store("NORTH");
    east = new_store("EAST");
    north_wh = warehouse_of("NORTH");
    east_wh = warehouse_of("EAST");
    // Sales history older than the 90-day window: the rates divide by 90.
    sold(item("ANCIENT"), 1, 200);
  }
  const PlanItem* find(const ReplenishmentPlan& p, const std::string& code) {
    for (const auto& i : p.items)
      if (i.code == code) return &i;
    return nullptr;
  }
  // (from, to, qty) of an item's suggested transfers.
  static std::vector<std::tuple<int64_t, int64_t, int64_t>> moves(const PlanItem& i) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> out;
    for (const auto& t : i.transfers) out.emplace_back(t.from, t.to, t.qty);
    return out;
  }
};

TEST_F(ReplenishTest, TransfersGoFromStoresAboveTheirCoverToStoresBelowIt) {
  // Every item sells 90 in MAIN over 90 days: 1 a day.
  struct Case {
    std::string code;
    int64_t cover;
    double main_has, north_has, east_has;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> transfers;
    int64_t buy;
    std::vector<int64_t> protected_sources;
  };
  const std::vector<Case> cases = {
      // required 15, MAIN short 10, NORTH spares 40: one move of 10; MAIN keeps what it holds.
      {"SIMPLE", 15, 5, 40, 0, {{1, 0, 10}}, 0, {0}},
      // MAIN short 3.5; NORTH spares 2.2, EAST 5.0: the largest donor covers it, rounded up to 4.
      {"LARGEST", 15, 11.5, 2.2, 5, {{2, 0, 4}}, 0, {0}},
      // MAIN short 6; EAST 3.0 then NORTH 2.2 (each rounded up), 0.8 left to buy.
      {"BOTH", 15, 9, 2.2, 3, {{2, 0, 3}, {1, 0, 3}}, 1, {0}},
      // cover 10: MAIN short 4 with no donor; NORTH holds exactly its own 10 (also sold 90).
      {"EXACT", 10, 6, 10, 0, {}, 4, {0, 1}},
  };
  const std::vector<int64_t> store_ids = {main_store, north, east};
  const std::vector<int64_t> whs = {main_wh, north_wh, east_wh};
  for (const auto& c : cases) {
    const int64_t id = item(c.code, c.cover);
    sold(id, 90, 10, main_store);
    if (c.code == "EXACT") sold(id, 90, 10, north);
    const double has[] = {c.main_has, c.north_has, c.east_has};
    for (int s = 0; s < 3; ++s)
      if (has[s] > 0) stock(id, whs[s], has[s], 2);
  }
  // Every store holds its cover of this one: not in the plan.
  const int64_t fine = item("FINE", 15);
  sold(fine, 90, 10, main_store);
  stock(fine, main_wh, 15, 2);

  const ReplenishmentPlan p = plan();
  EXPECT_EQ(p.velocity_days, 90);
  EXPECT_EQ(p.cover_default, 15);
  EXPECT_EQ(p.days_of_data, 90);
  EXPECT_EQ(find(p, "FINE"), nullptr);
  for (const auto& c : cases) {
    const PlanItem* i = find(p, c.code);
    ASSERT_NE(i, nullptr) << c.code;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> want;
    for (const auto& [f, t, q] : c.transfers) want.emplace_back(store_ids[f], store_ids[t], q);
    EXPECT_EQ(moves(*i), want) << c.code;
    EXPECT_EQ(i->buy_qty, c.buy) << c.code;
    std::vector<int64_t> prot;
    for (auto s : c.protected_sources) prot.push_back(store_ids[s]);
    EXPECT_EQ(i->protected_sources, prot) << c.code;
    ASSERT_EQ(i->positions.size(), 3u);
    EXPECT_EQ(i->positions[0].store_id, main_store);
    EXPECT_DOUBLE_EQ(i->positions[0].rate, 1.0) << c.code;
    EXPECT_DOUBLE_EQ(i->positions[0].required, static_cast<double>(c.cover)) << c.code;
  }
  const PlanItem& simple = *find(p, "SIMPLE");
  EXPECT_DOUBLE_EQ(simple.positions[0].deficit, 10);
  EXPECT_DOUBLE_EQ(simple.positions[1].surplus, 40);
  EXPECT_EQ(simple.positions[1].days_cover, std::nullopt);  // no sales: no rate to divide by
  EXPECT_EQ(simple.positions[0].days_cover, std::optional<double>(5.0));
  EXPECT_EQ(simple.transfers[0].from_code, "NORTH");
  // Most to buy first, then most transfers.
  std::vector<std::string> order;
  for (const auto& i : p.items) order.push_back(i.code);
  EXPECT_EQ(order, (std::vector<std::string>{"EXACT", "BOTH", "SIMPLE", "LARGEST"}));
}

TEST_F(ReplenishTest, ReturnsLowerAStoresRateAndTheSettingsDecideTheWindowAndCover) {
  const int64_t id = item("BACK");
  sold(id, 90, 10, main_store);
  returned(id, 45, 5, main_store);
  returned(id, 30, 5, north);  // NORTH sold none: its return does not count against anything
  stock(id, north_wh, 100, 2);
  ReplenishmentPlan p = plan();
  const PlanItem* i = find(p, "BACK");
  ASSERT_NE(i, nullptr);
  EXPECT_DOUBLE_EQ(i->positions[0].rate, 0.5);
  EXPECT_DOUBLE_EQ(i->positions[0].required, 7.5);
  EXPECT_EQ(moves(*i), (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{north, main_store, 8}}));

  // A 30-day window and 30 days of cover: 45 sold in it (the return counts) is 1.5 a day, 45 required.
  setting("replenish_velocity_days", "30");
  setting("replenish_cover_days", "30");
  p = plan();
  i = find(p, "BACK");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(p.days_of_data, 30);
  EXPECT_DOUBLE_EQ(i->positions[0].rate, 1.5);
  EXPECT_EQ(moves(*i), (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{north, main_store, 45}}));
  // Unreadable settings fall back to their defaults.
  setting("replenish_velocity_days", "soon");
  setting("replenish_cover_days", "");
  EXPECT_EQ(plan().velocity_days, 90);
  EXPECT_EQ(plan().cover_default, 15);
}

TEST_F(ReplenishTest, SettingsAreHeldInRangeAndTheFormGoesBackToItsPage) {
  struct Case {
    std::string velocity, cover, referer;
    std::string want_velocity, want_cover, location;
  };
  const std::vector<Case> cases = {
      {"0", "400", "/reports/replenishment", "1", "365", "/reports/replenishment"},
      {"30", "20", "http://localhost/reports/replenishment?x=1", "30", "20", "/reports/replenishment?x=1"},
      {"", "", "https://evil.example/steal", "90", "15", "/dashboard"},
      {"45", "-5", "//evil.example/steal", "45", "1", "/dashboard"},
  };
  for (const auto& c : cases) {
    const Result r = admin.post_form("/settings/replenish", {{"velocity_days", c.velocity}, {"cover_days", c.cover}},
                                     {{"Referer", c.referer}, {"Host", "localhost"}});
    ASSERT_EQ(r.status, 303) << c.referer;
    EXPECT_EQ(r.location(), c.location) << c.referer;
    EXPECT_EQ(stored("replenish_velocity_days"), c.want_velocity) << c.referer;
    EXPECT_EQ(stored("replenish_cover_days"), c.want_cover) << c.referer;
  }
  EXPECT_EQ(toast(admin), "success: Settings saved");

  const Result bad = admin.post_form("/settings/replenish", {{"velocity_days", "ten"}, {"cover_days", "5"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("velocity_days must be a whole number"), std::string::npos);
  EXPECT_NE(bad.body.find("id=\"rp-settings\""), std::string::npos);
  EXPECT_EQ(stored("replenish_cover_days"), "1");
}

TEST_F(ReplenishTest, PageLinksEachTransferToANewRequestAndShowsOnlyToReportRoles) {
  const int64_t id = item("SIMPLE", 15);
  sold(id, 90, 10, main_store);
  stock(id, north_wh, 40, 2);
  const Result page = admin.get("/reports/replenishment");
  ASSERT_EQ(page.status, 200);
  const std::string href = "/transfers/requests/new?from_store=" + std::to_string(north) + "&amp;to_store=" +
                           std::to_string(main_store) + "&amp;item=" + std::to_string(id) + "&amp;qty=15";
  EXPECT_NE(page.body.find(href), std::string::npos);
  EXPECT_NE(page.body.find("id=\"rp-settings\""), std::string::npos);
  // The link opens the new request with the item and quantity filled in.
  const Result fresh = admin.get("/transfers/requests/new?from_store=" + std::to_string(north) + "&to_store=" +
                                 std::to_string(main_store) + "&item=" + std::to_string(id) + "&qty=15");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body.find("&quot;qty&quot;:15.0"), std::string::npos);

  TestClient viewer = user("eye", "viewer");
  TestClient cashier = user("till", "cashier");
  const Result seen = viewer.get("/reports/replenishment");
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body.find("id=\"rp-settings\""), std::string::npos);
  EXPECT_EQ(viewer.post_form("/settings/replenish", {{"velocity_days", "5"}}).status, 403);
  const std::string viewer_menu = viewer.get("/dashboard").body;
  for (const char* link : {"href=\"/reports/to-buy\"", "href=\"/reports/replenishment\""}) {
    EXPECT_NE(viewer_menu.find(link), std::string::npos) << link;
    EXPECT_EQ(cashier.get("/dashboard").body.find(link), std::string::npos) << link;
  }
  EXPECT_EQ(cashier.get("/reports/to-buy").status, 403);

  // One store left: the plan has nobody to move between, and the menu says nothing of it.
  exec("UPDATE store SET active = 0 WHERE id IN (" + std::to_string(north) + ", " + std::to_string(east) + ")");
  const Result single = viewer.get("/reports/replenishment");
  EXPECT_EQ(single.status, 303);
  EXPECT_EQ(single.location(), "/reports/to-buy");
  EXPECT_EQ(viewer.get("/dashboard").body.find("href=\"/reports/replenishment\""), std::string::npos);
}

}  // namespace
}  // namespace qb::test
