// The dashboard: what each role sees, the onboarding checklist and its dismissal, the off-site
// consent question, open orders with the ready ones first, and the first-run pages.
#include "frame/dates.h"
#include "support/shop.h"

using namespace qb;
using namespace qb::test;

namespace {

// True when some element carries exactly this id attribute.
bool shows(const std::string& html, const std::string& id) { return html.find("id=\"" + id + "\"") != std::string::npos; }

// Returns the text after the opening tag that carries the id, up to the next '<'. For <b
// id="x">15.00</b> that is 15.00. A missing id gives <absent>, which no expected figure equals.
std::string text_of(const std::string& html, const std::string& id) {
  const auto at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<absent>";
  const auto start = html.find('>', at) + 1;
  return html.substr(start, html.find('<', start) - start);
}

class Dashboard : public ShopTest {
 protected:
  int64_t item(const std::string& name) {
    // Creates the item through the JSON API in pcs and returns its new id.
    auto r = script.post_json("/api/items/create", {{"name", name}, {"uom", "pcs"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body().at("id").get<int64_t>();
  }
  int64_t order(int64_t customer, int64_t item_id, double qty, const std::string& date) {
    // Saves a one-line order from the main warehouse at agreed price 10 with no deposit, and
    // returns the order id.
    auto r = script.post_json("/orders/save", {{"customer_id", customer},
                                               {"doc_date", date},
                                               {"lines", {{{"item_id", item_id}, {"warehouse_id", main_wh}, {"qty", qty}, {"agreed_price", 10}}}},
                                               {"deposit_tmt", 0}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body().at("order_id").get<int64_t>();
  }
};

TEST_F(Dashboard, TheFiguresOfTheDayAndWhoSeesWhich) {
  const int64_t tea = item("Tea");
  stock(tea, main_wh, 10, 4);
  const std::string today = today_date();
  auto sale = script.post_json("/pos/sale", {{"customer_id", walk_in},
                                             {"warehouse_id", main_wh},
                                             {"lines", {{{"item_id", tea}, {"qty", 2}, {"unit_price", 7.5}}}},
                                             {"payments", {{{"method", "cash"}, {"amount", 15}, {"account_id", cash}}}}});
  ASSERT_EQ(sale.status, 200) << sale.body;

  const std::string page = admin.get("/dashboard").body;
  // With 10 Tea at 4 each, selling 2 at 7.5 gives revenue 15.00. Cost is 2 × 4 = 8, so profit is
  // 7.00, and the 8 left are worth 8 × 4 = 32.00.
  EXPECT_EQ(text_of(page, "dash-sales-rev"), "15.00");
  EXPECT_EQ(text_of(page, "dash-sales-n"), "1");
  EXPECT_EQ(text_of(page, "dash-sales-gp"), "7.00");
  EXPECT_EQ(text_of(page, "dash-inv"), "32.00");
  for (const char* id : {"dash-ar", "dash-ap", "dash-cash", "dash-recent", "dash-trend"}) EXPECT_TRUE(shows(page, id)) << id;
  // The recent row puts today's date and the 15.00 total in adjacent cells, so the markup is
  // matched as one string.
  EXPECT_NE(page.find(today + "</td><td class=\"text-end font-monospace\">15.00"), std::string::npos);

  // A cashier who holds only the sales section sees the day's sales, but no money and no stock value.
  TestClient till = user("till", "cashier", {"sales"});
  const std::string theirs = till.get("/dashboard").body;
  EXPECT_EQ(text_of(theirs, "dash-sales-rev"), "15.00");
  EXPECT_TRUE(shows(theirs, "dash-recent"));
  // The money and stock-value panels are not rendered at all for this cashier.
  for (const char* id : {"dash-ar", "dash-ap", "dash-cash", "dash-inv"}) EXPECT_FALSE(shows(theirs, id)) << id;
}

TEST_F(Dashboard, OpenOrdersListTheReadyOnesFirst) {
  const int64_t a = item("Rice"), b = item("Flour");
  const int64_t cust = party("C1", "C", "Aýna");
  // Only Flour gets stock, 5 units, which covers the newer order's 2. The older order's 3 Rice
  // have none.
  stock(b, main_wh, 5, 2);
  const int64_t older = order(cust, a, 3, "2025-04-01");  // nothing of it in stock
  const int64_t newer = order(cust, b, 2, "2025-04-02");
  const std::string page = admin.get("/dashboard").body;
  const auto first = page.find("data-order=\"" + std::to_string(newer) + "\"");
  const auto second = page.find("data-order=\"" + std::to_string(older) + "\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The newer order is listed first because it can be delivered, although the older one was placed
  // earlier.
  EXPECT_LT(first, second);
  // Only one of the two orders counts as ready.
  EXPECT_NE(page.find("Ready for delivery: 1"), std::string::npos);
}

class FreshDashboard : public ::testing::Test {
 protected:
  Company co;
  TestClient admin = co.setup_admin();
  std::vector<std::string> steps(TestClient& as) {
    const std::string page = as.get("/dashboard").body;
    std::vector<std::string> out;
    // Walks each data-step attribute in page order. 11 is the length of both data-step=" and
    // data-done=", so the key runs from there to the next quote.
    for (auto at = page.find("data-step=\""); at != std::string::npos; at = page.find("data-step=\"", at + 1)) {
      const auto key = page.substr(at + 11, page.find('"', at + 11) - at - 11);
      // The data-done search starts at this step's own position, so it reads the flag that follows
      // this step; '1' gives +, anything else -.
      const auto done = page.find("data-done=\"", at) + 11;
      out.push_back(key + (page[done] == '1' ? "+" : "-"));
    }
    return out;
  }
};

TEST_F(FreshDashboard, TheChecklistCountsTheStepsForTheAdministratorOnly) {
  // A new company starts with all six steps open and a count of 0 / 6.
  EXPECT_EQ(steps(admin), (std::vector<std::string>{"logo-", "items-", "stock-", "customers-", "suppliers-", "staff-"}));
  EXPECT_NE(admin.get("/dashboard").body.find("id=\"dash-onboarding-count\">0 / 6<"), std::string::npos);

  // A manager sees no checklist and may not dismiss it.
  co.add_user(admin, "boss", "manager");
  TestClient boss = co.sign_in("boss");
  EXPECT_TRUE(steps(boss).empty());
  EXPECT_EQ(boss.post_form("/settings/onboarding/dismiss", {}).status, 403);

  // Another user and a real customer tick their steps; the walk-in customer never counts.
  TestClient script(*co.app, false);
  script.cookies = admin.cookies;
  ASSERT_EQ(script.post_json("/api/parties/create", {{"type", "C"}, {"name", "Aýna"}}).status, 200);
  // The manager added above counts as the other user for the staff step.
  EXPECT_EQ(steps(admin), (std::vector<std::string>{"logo-", "items-", "stock-", "customers+", "suppliers-", "staff+"}));
}

TEST_F(FreshDashboard, DismissalLastsEvenWithStepsOpen) {
  // Dismissing works while every step is still open; both later looks find the checklist gone.
  auto r = admin.post_form("/settings/onboarding/dismiss", {});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/dashboard");
  EXPECT_TRUE(steps(admin).empty());
  EXPECT_TRUE(steps(admin).empty());
}

TEST_F(FreshDashboard, TheConsentQuestionStaysUntilAnswered) {
  EXPECT_NE(admin.get("/dashboard").body.find("id=\"dash-consent\""), std::string::npos);
  // Any answer, here 0, removes the question from the dashboard.
  ASSERT_EQ(admin.post_form("/settings/cloud-backup", {{"cloud_backup_enabled", "0"}}).status, 303);
  EXPECT_EQ(admin.get("/dashboard").body.find("id=\"dash-consent\""), std::string::npos);
}

TEST(CloudDashboard, NeverAsksForConsent) {
  // A Company built with true, whose admin comes from sign_up rather than setup_admin.
  Company co(true);
  TestClient admin = co.sign_up();
  const auto page = admin.get("/dashboard");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("id=\"dash-consent\""), std::string::npos);
}

TEST_F(FreshDashboard, TheFirstRunPages) {
  struct Case {
    const char* path;
    const char* marker;
  };
  // Each first-run page is recognised by one marker in its markup.
  for (const auto& c : {Case{"/welcome", "href=\"/onboarding/import\""}, Case{"/onboarding/import", "id=\"hub-logo\""},
                        Case{"/help", "id=\"help-sections\""}}) {
    SCOPED_TRACE(c.path);
    const auto r = admin.get(c.path);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(c.marker), std::string::npos);
  }
  co.add_user(admin, "till", "cashier");
  TestClient till = co.sign_in("till");
  // The import hub is closed to a cashier, while help stays open.
  EXPECT_EQ(till.get("/onboarding/import").status, 403);
  EXPECT_EQ(till.get("/help").status, 200);
}

}  // namespace
