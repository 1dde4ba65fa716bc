// The cashier's screen: what the till offers, who may reopen a sale, the cart a reopened sale
// becomes (and that it posts back as its replacement), and the newest-sale answer the screen asks
// after a lost answer.
#include "pos_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// Plain substring search over the page's markup.
bool has(const std::string& html, const std::string& piece) { return html.find(piece) != std::string::npos; }

// A missing data-edit attribute fails the test. An empty one gives null, anything else is parsed
// as JSON.
json edit_data(const Result& page) {
  auto raw = attribute(page.body, "id=\"pos-form\"", "data-edit");
  EXPECT_TRUE(raw) << "no edit data";
  return raw && !raw->empty() ? json::parse(*raw) : json(nullptr);
}

}  // namespace

using ScreenTest = PosTest;

TEST_F(ScreenTest, OffersSellFromWarehousesActiveCustomersWithBalancesAndMoneyAccounts) {
  // An inactive warehouse and an in-transit one, both of which the till must leave out.
  exec("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Closed shed', 0)");
  exec("INSERT INTO warehouse(code, name, active, in_transit) VALUES('IN-TRANSIT', 'In transit', 1, 1)");
  const int64_t limited = party("C-0200", "C", 500);
  const int64_t both = party("B-0001", "B");
  const int64_t supplier = party("S-0001", "S");
  const int64_t gone = party("C-0300", "C", 0, false);
  const int64_t tea = item("TEA", 120);
  stock(tea, main_wh, 5, 70);
  // A credit sale of 1 × 120, so this customer owes 120.0.
  sell({{"customer_id", limited}, {"warehouse_id", main_wh}, {"lines", {{{"item_id", tea}, {"qty", 1}, {"unit_price", 120}}}}});

  auto page = admin.get("/pos");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string& html = page.body;
  // Only active warehouses not in transit are offered.
  EXPECT_TRUE(has(html, "<option value=\"" + std::to_string(main_wh) + "\" data-code=\"MAIN\">"));
  EXPECT_TRUE(has(html, "<option value=\"" + std::to_string(shop_wh) + "\" data-code=\"SHOP\">"));
  EXPECT_FALSE(has(html, "data-code=\"OLD\""));
  EXPECT_FALSE(has(html, "data-code=\"IN-TRANSIT\""));

  auto customer_option = [&](int64_t id) { return "<option value=\"" + std::to_string(id) + "\" data-balance="; };
  // The option carries both what the customer owes and their credit limit.
  EXPECT_TRUE(has(html, customer_option(limited) + "\"120.0\" data-limit=\"500.0\""));
  // The walk-in customer is the default choice.
  EXPECT_TRUE(has(html, customer_option(walk_in) + "\"0.0\" data-limit=\"0.0\" selected>"));
  EXPECT_TRUE(has(html, customer_option(both)));
  EXPECT_FALSE(has(html, customer_option(supplier)));
  EXPECT_FALSE(has(html, customer_option(gone)));
  // Customers are ordered by name, so Party B-0001 comes before Party C-0100.
  EXPECT_LT(html.find("Party B-0001"), html.find("Party C-0100")) << "customers by name";

  EXPECT_TRUE(has(html, "<option value=\"" + std::to_string(cash) + "\" data-kind=\"cash\">"));
  EXPECT_TRUE(has(html, "<option value=\"" + std::to_string(bank) + "\" data-kind=\"bank\">"));
  EXPECT_EQ(attribute(html, "id=\"pos-form\"", "data-channel"), "shop");
  EXPECT_EQ(attribute(html, "id=\"pos-form\"", "data-walk-in"), std::to_string(walk_in));
  // From the fixture's EUR rate of 20.
  EXPECT_EQ(attribute(html, "id=\"pos-form\"", "data-fx"), "20.0");
  // The display link points at the till's own channel.
  EXPECT_EQ(attribute(html, "id=\"pos-display-url\"", "value"), "/display?ch=shop");
  // Without edit_sale the page carries no sale to edit.
  EXPECT_EQ(attribute(html, "id=\"pos-form\"", "data-edit"), "");
  EXPECT_FALSE(has(html, "input-group input-group-sm d-none")) << "two warehouses: the choice is shown";
}

TEST_F(ScreenTest, ACashierOfABranchSellsFromTheBranchWarehousesOnly) {
  exec("INSERT INTO store(code, name, active) VALUES('NORTH', 'North', 1)");
  const int64_t north = static_cast<int64_t>(number("SELECT id FROM store WHERE code = 'NORTH'"));
  // A warehouse tied to the new store.
  exec("INSERT INTO warehouse(code, name, active, store_id) VALUES('NORTH', 'North floor', 1, " + std::to_string(north) +
       ")");
  TestClient cashier = user("nina", "cashier");
  // The cashier is assigned to the store after the account exists.
  admin.post_form("/settings/users/" + std::to_string(co.user_id("nina")) + "/store",
                  {{"store_id", std::to_string(north)}});
  // A branch cashier is offered only the branch's warehouse.
  auto html = cashier.get("/pos").body;
  EXPECT_TRUE(has(html, "data-code=\"NORTH\""));
  EXPECT_FALSE(has(html, "data-code=\"MAIN\""));
  EXPECT_FALSE(has(html, "data-code=\"SHOP\""));
  // One warehouse to sell from: nothing to choose.
  EXPECT_TRUE(has(html, "input-group input-group-sm d-none"));
}

TEST_F(ScreenTest, WhoMayOpenTheTillAndReopenASale) {
  // As the page's script: refusals answer with their detail.
  TestClient cashier = user("cem", "cashier", true);
  TestClient manager = user("mia", "manager", true);
  TestClient viewer = user("vera", "viewer", true);
  // A cashier whose sections do not include the till.
  TestClient stockman = user("sam", "cashier", true, {"warehouse"});

  const int64_t tea = item("TEA", 10);
  stock(tea, main_wh, 5, 6);
  const int64_t sid = sell({{"customer_id", cust}, {"warehouse_id", main_wh},
                            {"lines", {{{"item_id", tea}, {"qty", 1}, {"unit_price", 10}}}},
                            {"payments", {{{"method", "cash"}, {"amount", 10}, {"account_id", cash}}}}});

  struct Case {
    TestClient* who;
    std::string query;
    int status;
    std::string detail;
  };
  const std::string sale = std::to_string(sid);
  // edit_sale=0 opens an ordinary till. A cashier is refused editing even for a sale that does not
  // exist, so the role is checked before the lookup. A manager gets 404 for a missing sale and 400
  // for a non-number.
  for (const Case& c : {Case{&cashier, "", 200, ""}, Case{&cashier, "?edit_sale=0", 200, ""},
                        Case{&cashier, "?edit_sale=" + sale, 403, "Editing sales requires manager or admin"},
                        Case{&cashier, "?edit_sale=99999", 403, "Editing sales requires manager or admin"},
                        Case{&manager, "?edit_sale=99999", 404, "Sale not found"},
                        Case{&manager, "?edit_sale=abc", 400, "edit_sale must be a positive whole number"},
                        Case{&manager, "?edit_sale=" + sale, 200, ""}, Case{&till, "?edit_sale=" + sale, 200, ""},
                        Case{&viewer, "", 403, "Forbidden \xE2\x80\x94 your role can't do this"},
                        Case{&stockman, "", 403, "Forbidden \xE2\x80\x94 you don't have access to this section"}}) {
    auto r = c.who->get("/pos" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (!c.detail.empty()) EXPECT_EQ(r.json_body()["detail"], c.detail) << c.query;
    // Each allowed answer is the till page with its search box.
    if (c.status == 200) EXPECT_TRUE(has(r.body, "id=\"pos-search\"")) << c.query;
  }
}

TEST_F(ScreenTest, AReopenedSaleIsItsCartAndPostsBackAsItsReplacement) {
  // Tea sells at 12 and fix is a service, so it needs no stock.
  const int64_t tea = item("TEA", 12, 10), cup = item("CUP", 4), fix = item("FIX", 25, 0, true);
  stock(tea, shop_wh, 10, 5);
  stock(cup, main_wh, 10, 1);
  // The first line is sold from the shop warehouse while the cart names the main one.
  const json cart = {{"customer_id", cust},
                     {"warehouse_id", main_wh},
                     {"discount_total", 2},
                     {"notes", "birthday"},
                     {"lines",
                      {{{"item_id", tea}, {"qty", 3}, {"unit_price", 12}, {"discount", 1}, {"warehouse_id", shop_wh}},
                       {{"item_id", cup}, {"qty", 2}, {"unit_price", 4}},
                       {{"item_id", fix}, {"qty", 1}, {"unit_price", 25}}}},
                     {"payments",
                      {{{"method", "cash"}, {"amount", 40}, {"account_id", cash}},
                       {{"method", "card"}, {"amount", 20.5}, {"account_id", bank}}}}};
  const int64_t sid = sell(cart);
  const std::string doc_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(sid));

  auto page = admin.get("/pos?edit_sale=" + std::to_string(sid));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, doc_no));
  const json edit = edit_data(page);
  EXPECT_EQ(edit["id"], sid);
  EXPECT_EQ(edit["doc_no"], doc_no);
  EXPECT_EQ(edit["customer_id"], cust);
  EXPECT_EQ(edit["warehouse_id"], shop_wh) << "the first line's warehouse";
  EXPECT_EQ(edit["discount_total"], 2.0);
  EXPECT_EQ(edit["notes"], "birthday");
  ASSERT_EQ(edit["lines"].size(), 3u);
  const json& l0 = edit["lines"][0];
  EXPECT_EQ(l0["item_id"], tea);
  EXPECT_EQ(l0["code"], "TEA");
  EXPECT_EQ(l0["name"], "Item TEA");
  EXPECT_EQ(l0["uom"], "pcs");
  EXPECT_EQ(l0["qty"], 3.0);
  EXPECT_EQ(l0["unit_price"], 12.0);
  EXPECT_EQ(l0["discount"], 1.0);
  EXPECT_EQ(l0["warehouse_id"], shop_wh);
  EXPECT_EQ(edit["lines"][1]["warehouse_id"], main_wh);
  EXPECT_EQ(edit["lines"][2]["is_service"], true);
  // Payments come back in order, each amount as a decimal.
  EXPECT_EQ(edit["payments"], json::parse(R"([{"method":"cash","account_id":)" + std::to_string(cash) +
                                          R"(,"amount":40.0},{"method":"card","account_id":)" + std::to_string(bank) +
                                          R"(,"amount":20.5}])"));

  // The screen posts the edited cart with the sale it replaces.
  json edited = {{"customer_id", edit["customer_id"]},
                 {"warehouse_id", edit["warehouse_id"]},
                 {"discount_total", edit["discount_total"]},
                 {"notes", edit["notes"]},
                 {"replace_sale_id", edit["id"]},
                 {"lines", json::array()},
                 {"payments", edit["payments"]}};
  // Copies each line unchanged except the cup, raised from 2 to 3.
  for (const json& l : edit["lines"])
    edited["lines"].push_back({{"item_id", l["item_id"]},
                               {"qty", l["item_id"] == cup ? 3.0 : l["qty"].get<double>()},
                               {"unit_price", l["unit_price"]},
                               {"discount", l["discount"]},
                               {"warehouse_id", l["warehouse_id"]}});
  // New total: 3 × 12 − 1 = 35, plus 3 × 4 = 12, plus 25, less 2 = 70, paid exactly by 49.5 cash +
  // 20.5 card.
  edited["payments"][0]["amount"] = 49.5;
  const int64_t replacement = sell(edited);
  EXPECT_NE(replacement, sid);
  // The replaced sale is reversed and its replacement posted.
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(sid)), "reversed");
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(replacement)), "posted");
  EXPECT_NEAR(number("SELECT total_tmt FROM sale WHERE id = " + std::to_string(replacement)), 70, 1e-9);
  // The original's 2 cups went back to stock, so 10 − 3 = 7 remain; tea likewise 10 − 3 = 7.
  EXPECT_NEAR(number("SELECT SUM(qty_remaining) FROM lot WHERE item_id = " + std::to_string(cup)), 7, 1e-9);
  EXPECT_NEAR(number("SELECT SUM(qty_remaining) FROM lot WHERE item_id = " + std::to_string(tea)), 7, 1e-9);
  EXPECT_EQ(count("ledger", "source_table = 'sale'"), 0) << "paid exactly: nothing on account";

  // The voided sale still opens for editing, marked as voided; posting it is refused.
  page = admin.get("/pos?edit_sale=" + std::to_string(sid));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "badge text-bg-secondary\">Reversed</span>"));
  // Posting the same body again names a sale that is already voided and is refused, so no third
  // sale appears.
  auto again = till.post_json("/pos/sale", edited);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json_body()["detail"], doc_no + " is already voided.");
  EXPECT_EQ(count("sale"), 2);
}

TEST_F(ScreenTest, TheNewestSaleOfTheSignedInCashier) {
  TestClient cashier = user("cem", "cashier", true);
  // Before any sale by this cashier, the answer holds a null id.
  EXPECT_EQ(cashier.get("/pos/last-sale").json_body(), json({{"sale_id", nullptr}}));

  const int64_t tea = item("TEA", 10);
  stock(tea, main_wh, 10, 4);
  // Each cart is paid exactly: qty × 10 in cash.
  auto cart = [&](double qty) {
    return json{{"customer_id", walk_in},
                {"warehouse_id", main_wh},
                {"lines", {{{"item_id", tea}, {"qty", qty}, {"unit_price", 10}}}},
                {"payments", {{{"method", "cash"}, {"amount", qty * 10}, {"account_id", cash}}}}};
  };
  const int64_t mine = sell(cart(2), &cashier);
  sell(cart(3));  // the administrator's, at another till
  // The cashier's own newest sale, even though the administrator's sale came after it.
  auto last = cashier.get("/pos/last-sale").json_body();
  EXPECT_EQ(last["sale_id"], mine);
  // 2 × 10 = 20.
  EXPECT_EQ(last["total"], 20.0);
  EXPECT_EQ(last["receipt_url"], "/receipt/" + std::to_string(mine));
  EXPECT_EQ(last["doc_no"], text("SELECT doc_no FROM sale WHERE id = " + std::to_string(mine)));

  // The page tells the script where the cashier's sales stood when it opened.
  TestClient browser(*co.app);
  // A second client with the cashier's cookies fetches the HTML page.
  browser.cookies = cashier.cookies;
  EXPECT_EQ(attribute(browser.get("/pos").body, "id=\"pos-form\"", "data-last-sale"), std::to_string(mine));
}
