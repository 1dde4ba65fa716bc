// The phone companion: its own sign-in, the lookup by barcode, code or name with stock and last cost,
// the pickers and who may read them, the sell and receive pages' gates, and the web app manifest.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/text.h"
#include "support/rows.h"
#include "support/shop.h"

using namespace qb;
using namespace qb::test;

namespace {

// True when piece occurs anywhere in text; page bodies are checked by markup fragments with it.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class MobileTest : public ShopTest {
 protected:
  // Inserts an item with code, name and uom pcs, plus any extra columns appended after them, and
  // returns the new row's id from insert_row.
  int64_t item(const std::string& code, const std::string& name, const std::vector<Column>& more = {}) {
    std::vector<Column> cols = {{"code", code}, {"name", name}, {"uom", "pcs"}};
    cols.insert(cols.end(), more.begin(), more.end());
    Db d = db();
    return insert_row(d, "item", cols);
  }
  // A browser that has not signed in, in English.
  TestClient phone() {
    // The client starts with no session; the language is set before sign-in, so the pages and
    // refusals it reads are in English.
    TestClient c(*co.app);
    c.post_form("/settings/lang", {{"lang", "en"}});
    return c;
  }
  json lookup(TestClient& c, const std::string& q) {
    // The query is URL-encoded so spaces and non-ASCII letters reach the route intact; a non-200
    // answer is recorded as a failure with its body, and the items array is returned either way.
    auto r = c.get("/m/api/lookup?q=" + url_encode(q));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body()["items"];
  }
};

}  // namespace

// ---- Sign-in ---------------------------------------------------------------------------------

TEST_F(MobileTest, SignInReturnsToTheLookupAndNotesMobileInTheAudit) {
  TestClient c = phone();
  // Unsigned, the phone home redirects to the phone sign-in, not the desktop one.
  EXPECT_EQ(c.get("/m/").location(), "/m/login");
  auto form = c.get("/m/login");
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(has(form.body, "action=\"/m/login\""));
  // The sign-in page links the web app manifest tested further down.
  EXPECT_TRUE(has(form.body, "rel=\"manifest\" href=\"/m/manifest.webmanifest\""));

  // The username is trimmed and matched without regard to case.
  auto in = c.post_form("/m/login", {{"username", "  ADMIN "}, {"password", "secret"}});
  EXPECT_EQ(in.status, 303);
  EXPECT_EQ(in.location(), "/m/");
  const std::string admin_id = std::to_string(co.user_id("admin"));
  // The login audit row holds the user id, app_user, the user id again and notes starting with
  // mobile.
  EXPECT_EQ(audits("login").back(), (std::vector<std::string>{admin_id, "app_user", admin_id, "mobile admin"}));
  auto home = c.get("/m/");
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_TRUE(has(home.body, "id=\"m-q\""));
  // Once signed in, the sign-in page sends the user home, and /m without a slash is served
  // directly.
  EXPECT_EQ(c.get("/m/login").location(), "/m/");
  EXPECT_EQ(c.get("/m").status, 200);
}

TEST_F(MobileTest, WrongPasswordOrInactiveUserIsRefusedWithOneFailedAuditRow) {
  co.add_user(admin, "gone", "cashier");
  // An inactive user whose password is right must still be refused.
  exec("UPDATE app_user SET active = 0 WHERE username = 'gone'");
  struct Case {
    std::string username, password, notes;
  } cases[] = {
      {"admin", "wrong", "mobile username=admin"},
      {"gone", "pass1234", "mobile username=gone"},
      {" nobody ", "x", "mobile username=nobody"},
      {std::string(50, 'a'), "x", "mobile username=" + std::string(40, 'a')},
  };
  // Each case uses a fresh client and counts failed-login rows before posting, so exactly one new
  // row is proven; notes keep the trimmed, lower-cased username cut to 40 characters, so 50
  // letters become 40.
  for (const auto& k : cases) {
    TestClient c = phone();
    const int64_t before = count("audit", "action = 'login_failed'");
    auto r = c.post_form("/m/login", {{"username", k.username}, {"password", k.password}});
    EXPECT_EQ(r.status, 401) << k.username;
    EXPECT_TRUE(has(r.body, "Invalid username or password")) << k.username;
    EXPECT_EQ(count("audit", "action = 'login_failed'"), before + 1) << k.username;
    // A failed login leaves both id columns null.
    EXPECT_EQ(audits("login_failed").back(), (std::vector<std::string>{"null", "app_user", "null", k.notes}));
    EXPECT_EQ(c.get("/m/").location(), "/m/login") << "still signed out";
  }
}

TEST_F(MobileTest, PagesSendVisitorsToTheirOwnSignIn) {
  TestClient c = phone();
  // Every phone page, /m without a slash included, sends a visitor to the phone sign-in.
  for (const char* page : {"/m", "/m/", "/m/sell", "/m/buy"}) {
    auto r = c.get(page);
    EXPECT_EQ(r.status, 303) << page;
    EXPECT_EQ(r.location(), "/m/login") << page;
  }
  // A user deactivated since signing in signs in again on the phone page.
  TestClient till = user("till", "cashier");
  // Deactivating the user after sign-in makes the next phone request ask for sign-in again.
  exec("UPDATE app_user SET active = 0 WHERE username = 'till'");
  EXPECT_EQ(till.get("/m/").location(), "/m/login");
}

// ---- Lookup ----------------------------------------------------------------------------------

TEST_F(MobileTest, ABarcodeBeatsAnotherItemsCodeAndCarriesStockAndLastCost) {
  // An active in-transit warehouse is counted with the others; the inactive one added next must
  // not be listed.
  exec("INSERT INTO warehouse(code, name, in_transit) VALUES('IN-TRANSIT', 'In transit', 1)");
  const int64_t transit = static_cast<int64_t>(number("SELECT id FROM warehouse WHERE code = 'IN-TRANSIT'"));
  exec("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Closed shed', 0)");
  // The tea's barcode equals the code of the coffee item inserted next, so the barcode query
  // matches two items and the barcode match must win.
  const int64_t tea = item("TEA-1", "Green tea", {{"barcode", "4800001"}, {"brand", "Ahmad"}, {"retail_tmt", 12.5},
                                                  {"wholesale_tmt", nullptr}});
  item("4800001", "Coffee beans");
  // MAIN gets 4 + 2 = 6, SHOP 3 plus a placeholder of -1 = 2, transit 1, for a total of 9.
  stock(tea, main_wh, 4, 8.0, "2025-03-01");
  stock(tea, main_wh, 2, 9.5, "2025-03-05");
  const int64_t newest = stock(tea, shop_wh, 3, 10.25, "2025-03-05");
  stock(tea, transit, 1, 11.0, "2025-03-02");
  // The placeholder is dated after every lot, yet the last cost still comes from a received lot.
  placeholder(tea, shop_wh, -1, 9.0, "2025-03-09");

  json found = lookup(admin, "4800001");
  ASSERT_EQ(found.size(), 1u);
  const json& it = found[0];
  EXPECT_EQ(it["id"], tea);
  EXPECT_EQ(it["code"], "TEA-1");
  EXPECT_EQ(it["barcode"], "4800001");
  EXPECT_EQ(it["brand"], "Ahmad");
  EXPECT_EQ(it["category"], nullptr);
  EXPECT_EQ(it["retail_tmt"], 12.5);
  // A NULL wholesale price is reported as 0.0, while a missing category stays null.
  EXPECT_EQ(it["wholesale_tmt"], 0.0);
  EXPECT_EQ(it["is_service"], false);
  // Book quantities in every active warehouse by id: the placeholder counts, the closed shed is left out.
  const json expected = {
      {{"warehouse_code", "MAIN"}, {"warehouse_name", text("SELECT name FROM warehouse WHERE code = 'MAIN'")}, {"qty", 6.0}},
      {{"warehouse_code", "SHOP"}, {"warehouse_name", text("SELECT name FROM warehouse WHERE code = 'SHOP'")}, {"qty", 2.0}},
      {{"warehouse_code", "IN-TRANSIT"}, {"warehouse_name", "In transit"}, {"qty", 1.0}}};
  EXPECT_EQ(it["stock_by_warehouse"], expected) << it.dump();
  EXPECT_EQ(it["total_qty"], 9.0);
  // Same receipt date: the higher lot id is the newer one.
  EXPECT_EQ(it["last_cost_tmt"], 10.25) << "lot " << newest;
  EXPECT_EQ(it["last_cost_date"], "2025-03-05");

  // The item's own code finds it too.
  json by_code = lookup(admin, "TEA-1");
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_EQ(by_code[0]["id"], tea);
}

TEST_F(MobileTest, ALotSoldToNothingStillGivesTheLastCostAndAnItemNeverBoughtHasNone) {
  const int64_t salt = item("SALT", "Salt");
  stock(salt, main_wh, 2, 3.0, "2025-03-01");
  // Selling both units leaves a quantity of 0, yet the lot's cost stays the last cost; an item
  // never stocked has null cost and date.
  sell(salt, main_wh, 2);
  const int64_t sugar = item("SUGAR", "Sugar");
  json s = lookup(admin, "SALT")[0];
  EXPECT_EQ(s["last_cost_tmt"], 3.0);
  EXPECT_EQ(s["total_qty"], 0.0);
  json none = lookup(admin, "SUGAR")[0];
  EXPECT_EQ(none["id"], sugar);
  EXPECT_EQ(none["last_cost_tmt"], nullptr);
  EXPECT_EQ(none["last_cost_date"], nullptr);
}

TEST_F(MobileTest, NamesCodesAndBrandsMatchByFoldedTextTwelveAtMostWithoutStock) {
  // Thirteen items share a name prefix; zero-padded numbers make name order match number order.
  for (int i = 1; i <= 13; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Cement bag %02d", i);
    item("C-" + std::to_string(i), name);
  }
  item("TOOL", "Trowel", {{"brand", "CEMIX"}});
  item("ÇEM-1", "Çemçe");
  // Inactive, so never found even though its name and code match.
  item("OLD-CEM", "Cement old", {{"active", 0}});

  json found = lookup(admin, "cem");
  // The list is capped at twelve in name order, so bag 13 drops off.
  ASSERT_EQ(found.size(), 12u);
  EXPECT_EQ(found[0]["name"], "Cement bag 01");
  EXPECT_EQ(found[11]["name"], "Cement bag 12");
  // Items in this list carry no stock or cost fields, unlike the single-item lookups above.
  for (const auto& i : found) {
    EXPECT_FALSE(i.contains("stock_by_warehouse")) << i.dump();
    EXPECT_FALSE(i.contains("last_cost_tmt")) << i.dump();
  }
  // The brand field is searched too, regardless of case.
  json brand = lookup(admin, "cemix");
  ASSERT_EQ(brand.size(), 1u);
  EXPECT_EQ(brand[0]["code"], "TOOL");
  // Folding covers non-ASCII letters: lower- and upper-case forms both find the same item.
  json turkmen = lookup(admin, "çemç");
  ASSERT_EQ(turkmen.size(), 1u);
  EXPECT_EQ(turkmen[0]["name"], "Çemçe");
  EXPECT_EQ(lookup(admin, "ÇEMÇE").size(), 1u);
  // A query of spaces only returns nothing.
  EXPECT_TRUE(lookup(admin, "   ").empty());
  EXPECT_TRUE(lookup(admin, "OLD-CEM").empty()) << "inactive items are not found by code";
  EXPECT_TRUE(lookup(admin, "zzz").empty());
}

// ---- Pickers and their gate ------------------------------------------------------------------

TEST_F(MobileTest, EveryPickerRefusesUsersWithoutSalesOrWarehouse) {
  // A viewer limited to reports is refused on every picker, one limited to the warehouse section
  // is served, and a client with no session is redirected.
  TestClient eye = user("eye", "viewer", {"reports"}, true);
  TestClient stock_only = user("keeper", "viewer", {"warehouse"}, true);
  TestClient nobody(*co.app, false);
  for (const char* path : {"/m/api/lookup?q=x", "/m/api/parties", "/m/api/accounts", "/m/api/warehouses"}) {
    auto r = eye.get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.json_body()["detail"], "Forbidden \xE2\x80\x94 you don't have access to this section") << path;
    EXPECT_EQ(stock_only.get(path).status, 200) << path;
    EXPECT_EQ(nobody.get(path).status, 303) << path;
  }
}

TEST_F(MobileTest, PartiesByTypeWithBalancesOnlyForThePartiesSection) {
  // Two customers, one party of both types and one supplier; one customer is then made inactive
  // and another given a phone.
  const int64_t zed = party("C-0100", "C", "Zeynep");
  const int64_t both = party("B-0001", "B", "Aman Trade");
  const int64_t supplier = party("S-0001", "S", "Bakery");
  const int64_t gone = party("C-0200", "C", "Old customer");
  exec("UPDATE party SET active = 0 WHERE id = " + std::to_string(gone));
  exec("UPDATE party SET phone = '+993 61 000000' WHERE id = " + std::to_string(zed));
  // Zeynep owes 40 from a sale on account.
  const int64_t fitting = item("FIT", "Fitting", {{"is_service", 1}});
  // A sale on account of 40 gives that customer a balance of 40.
  auto sold = script.post_json("/pos/sale", {{"customer_id", zed}, {"warehouse_id", main_wh},
                                             {"lines", {{{"item_id", fitting}, {"qty", 1}, {"unit_price", 40}}}}});
  ASSERT_EQ(sold.status, 200) << sold.body;
  auto ids = [](const json& list) {
    std::vector<int64_t> out;
    for (const auto& p : list) out.push_back(p["id"].get<int64_t>());
    return out;
  };
  // Without a type the list holds customers and both-type parties, the fixture's walk-in party
  // included, but not the supplier or the inactive customer.
  json customers = script.get("/m/api/parties").json_body()["parties"];
  std::vector<int64_t> got = ids(customers), want = {both, walk_in, zed};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << customers.dump();
  // Each name is no greater than the next, so the list is in name order.
  for (std::size_t i = 1; i < customers.size(); ++i)
    EXPECT_LE(customers[i - 1]["name"].get<std::string>(), customers[i]["name"].get<std::string>()) << "by name";
  json z;
  for (const auto& p : customers)
    if (p["id"] == zed) z = p;
  // A full entry, seen by a user holding the parties section: id, code, name, phone and balance.
  EXPECT_EQ(z, json::parse(R"({"id":)" + std::to_string(zed) +
                           R"(,"code":"C-0100","name":"Zeynep","phone":"+993 61 000000","balance_tmt":40.0})"));
  // Type S gives suppliers and both-type parties in name order; type B only the both-type party.
  EXPECT_EQ(ids(script.get("/m/api/parties?type=S").json_body()["parties"]), (std::vector<int64_t>{both, supplier}));
  EXPECT_EQ(ids(script.get("/m/api/parties?type=B").json_body()["parties"]), (std::vector<int64_t>{both}));
  // An unknown type gives an empty list, not an error.
  auto odd = script.get("/m/api/parties?type=X");
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.json_body(), json::parse(R"({"parties":[]})"));

  // A cashier limited to sales sees the same three parties without balances.
  TestClient till = user("till", "cashier", {"sales"}, true);
  json seen = till.get("/m/api/parties").json_body()["parties"];
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& p : seen) EXPECT_FALSE(p.contains("balance_tmt")) << p.dump();
}

TEST_F(MobileTest, AccountsAndWarehouses) {
  // Funds the cash account with 25 so its balance can be checked.
  fund(cash, 25);
  exec("INSERT INTO warehouse(code, name, active, in_transit) VALUES('IN-TRANSIT', 'In transit', 1, 1)");
  exec("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Closed shed', 0)");
  json accounts = script.get("/m/api/accounts").json_body()["accounts"];
  auto find = [](const json& list, int64_t id) {
    for (const auto& a : list)
      if (a["id"] == id) return a;
    return json(nullptr);
  };
  const json till_cash = find(accounts, cash);
  ASSERT_TRUE(till_cash.is_object()) << accounts.dump();
  EXPECT_EQ(till_cash["kind"], "cash");
  EXPECT_EQ(till_cash["balance_tmt"], 25.0);
  // A cashier kept to the sales section; one with no list of sections holds them all.
  TestClient till = user("till", "cashier", {"sales"}, true);
  const json till_accounts = till.get("/m/api/accounts").json_body();
  // The cashier gets as many accounts as the admin, only without balances.
  ASSERT_EQ(till_accounts["accounts"].size(), accounts.size());
  for (const auto& a : till_accounts["accounts"])
    EXPECT_FALSE(a.contains("balance_tmt")) << "a cashier works outside money";

  json wh = till.get("/m/api/warehouses").json_body()["warehouses"];
  // The inactive warehouse is left out and the rest come as MAIN, SHOP, IN-TRANSIT; each entry
  // holds only id, code and name.
  ASSERT_EQ(wh.size(), 3u) << wh.dump();
  EXPECT_EQ(wh[0], json({{"id", main_wh}, {"code", "MAIN"}, {"name", text("SELECT name FROM warehouse WHERE code = 'MAIN'")}}));
  EXPECT_EQ(wh[1]["code"], "SHOP");
  EXPECT_EQ(wh[2]["code"], "IN-TRANSIT");
}

// ---- Sell and receive pages ------------------------------------------------------------------

TEST_F(MobileTest, SellAndReceivePagesCheckRoleAndSection) {
  // Detail for a missing section; a viewer refused the receive page gets a plain Forbidden
  // instead, which tells the role check apart from the section check.
  const std::string section = "Forbidden \xE2\x80\x94 you don't have access to this section";
  struct Case {
    std::string user, role;
    std::vector<std::string> sections;
    int sell;
    int buy;
    std::string buy_detail;
  } cases[] = {
      {"till", "cashier", {}, 200, 200, ""},
      {"seller", "cashier", {"sales"}, 200, 403, section},
      {"keeper", "cashier", {"warehouse"}, 403, 200, ""},
      {"eye", "viewer", {}, 200, 403, "Forbidden"},
  };
  // A cashier with no section list may open both pages, sales alone opens sell only, warehouse
  // alone receive only, and a viewer may open sell but not receive.
  for (const auto& k : cases) {
    TestClient c = user(k.user, k.role, k.sections, true);
    auto sell = c.get("/m/sell");
    EXPECT_EQ(sell.status, k.sell) << k.user;
    if (k.sell == 403) {
      EXPECT_EQ(sell.json_body()["detail"], section) << k.user;
    }
    auto buy = c.get("/m/buy");
    EXPECT_EQ(buy.status, k.buy) << k.user;
    if (k.buy == 403) {
      EXPECT_EQ(buy.json_body()["detail"], k.buy_detail) << k.user;
    }
  }
}

TEST_F(MobileTest, PagesOfferSellAndReceiveOnlyWhereTheUserCouldPost) {
  // The admin's home links both pages, and its receive page shows no managers-only notice.
  auto home = admin.get("/m/");
  ASSERT_EQ(home.status, 200);
  EXPECT_TRUE(has(home.body, "href=\"/m/sell\""));
  EXPECT_TRUE(has(home.body, "href=\"/m/buy\""));
  EXPECT_FALSE(has(admin.get("/m/buy").body, "id=\"m-managers-only\""));

  TestClient seller = user("seller", "cashier", {"sales"});
  auto page = seller.get("/m/");
  EXPECT_TRUE(has(page.body, "href=\"/m/sell\""));
  EXPECT_FALSE(has(page.body, "href=\"/m/buy\""));

  // A cashier with every section opens the receive page but sees the managers-only notice.
  TestClient till = user("till", "cashier");
  EXPECT_TRUE(has(till.get("/m/buy").body, "id=\"m-managers-only\"")) << "a cashier may look but not save";

  // A viewer's home shows neither link, though the sell page itself opens for a viewer in the test
  // above.
  TestClient eye = user("eye", "viewer");
  page = eye.get("/m/");
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(has(page.body, "href=\"/m/sell\""));
  EXPECT_FALSE(has(page.body, "href=\"/m/buy\""));

  // The desktop menu leads to the phone pages only for those the lookup serves.
  EXPECT_TRUE(has(admin.get("/dashboard").body, "href=\"/m/\""));
  // A viewer limited to reports, whom the lookup refuses, gets no link to the phone pages on the
  // dashboard.
  TestClient reports = user("reader", "viewer", {"reports"});
  EXPECT_FALSE(has(reports.get("/dashboard").body, "href=\"/m/\""));
}

TEST_F(MobileTest, TheSellPageOffersTheWarehousesOfTheUsersStore) {
  // A second store with its own warehouse; the cashier is then assigned to it through the user
  // settings route.
  exec("INSERT INTO store(code, name, active) VALUES('B2', 'Branch', 1)");
  const std::string branch = text("SELECT id FROM store WHERE code = 'B2'");
  exec("INSERT INTO warehouse(code, name, active, store_id) VALUES('B2', 'Branch floor', 1, " + branch + ")");
  TestClient bt = user("bt", "cashier");
  admin.post_form("/settings/users/" + std::to_string(co.user_id("bt")) + "/store", {{"store_id", branch}});
  auto page = bt.get("/m/sell");
  ASSERT_EQ(page.status, 200) << page.body;
  // The sell page lists the assigned store's warehouse and not MAIN.
  EXPECT_TRUE(has(page.body, ">Branch floor</option>"));
  EXPECT_FALSE(has(page.body, ">" + text("SELECT name FROM warehouse WHERE code = 'MAIN'") + "</option>"));
}

// ---- Manifest --------------------------------------------------------------------------------

TEST_F(MobileTest, ManifestNeedsNoSignInAndNamesIconsThatLoad) {
  // A client with no session still gets the manifest.
  TestClient c(*co.app, false);
  auto r = c.get("/m/manifest.webmanifest");
  ASSERT_EQ(r.status, 200);
  // rfind at position 0 checks a prefix, so a charset after the media type still passes.
  EXPECT_EQ(r.header("Content-Type").rfind("application/manifest+json", 0), 0u) << r.header("Content-Type");
  // The whole manifest is compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(r.json_body(), json::parse(R"({
    "name": "Quobanta POS Scan", "short_name": "Quobanta", "description": "Quobanta POS \u2014 scan & lookup",
    "start_url": "/m/", "scope": "/m/", "display": "standalone",
    "background_color": "#103A26", "theme_color": "#103A26",
    "icons": [{"src": "/static/img/quobanta-tile-256.png", "sizes": "256x256", "type": "image/png"},
              {"src": "/static/img/quobanta-tile-512.png", "sizes": "512x512", "type": "image/png"}]})"));
  const json manifest = r.json_body();
  for (const auto& icon : manifest["icons"]) {
    auto png = c.get(icon["src"].get<std::string>());
    ASSERT_EQ(png.status, 200) << icon.dump();
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    // More than 24 bytes, so the width and height at bytes 16 to 23 can be read.
    ASSERT_GT(png.body.size(), 24u);
    // Bytes 1 to 3 of a PNG signature spell PNG.
    EXPECT_EQ(png.body.substr(1, 3), "PNG");
    // IHDR width and height, big-endian at bytes 16..23.
    auto be32 = [&](std::size_t at) {
      uint32_t v = 0;
      // Shifts each byte in from the left: bytes 00 00 01 00 give 1 << 8 = 256.
      for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.body[at + i]);
      return v;
    };
    const std::string side = std::to_string(be32(16));
    // The decoded width and height must match the icon's sizes text, such as 256x256.
    EXPECT_EQ(side + "x" + std::to_string(be32(20)), icon["sizes"].get<std::string>());
  }
}

// ---- Cloud -----------------------------------------------------------------------------------

TEST(MobileCloud, SignInNeedsTheSessionsCompanyAndAGoneCompanyEndsTheSession) {
  // A cloud-mode company with one signed-up owner; the stranger has no session and so no company.
  Company co(true);
  TestClient owner = co.sign_up("Bulut");
  TestClient stranger(*co.app);
  // Without a company, the phone sign-in sends the client to the desktop sign-in to choose one.
  auto r = stranger.post_form("/m/login", {{"username", "owner"}, {"password", "longpass1"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/login");
  auto form = stranger.get("/m/login", {{"Accept-Language", "en"}});
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(has(form.body, "href=\"/login\"")) << "the phone is sent to name its company";

  EXPECT_EQ(owner.get("/m/").status, 200);
  EXPECT_EQ(owner.get("/m/api/warehouses").status, 200);
  // Renaming the company's database file makes the company unreachable for the owner's session.
  const auto file = tenant_db_path(co.app->config(), "bulut");
  ASSERT_TRUE(std::filesystem::exists(file));
  std::filesystem::rename(file, file.string() + ".moved");
  // The next phone request goes to the desktop sign-in and clears the session, so the request
  // after it goes to the phone sign-in.
  auto gone = owner.get("/m/");
  EXPECT_EQ(gone.status, 303);
  EXPECT_EQ(gone.location(), "/login");
  EXPECT_EQ(owner.get("/m/").location(), "/m/login") << "the session was cleared";
}
