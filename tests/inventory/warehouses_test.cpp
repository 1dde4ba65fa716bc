// Warehouses: the list with stock and value, create and edit, the quick-create JSON route, store
// assignment, and deletion only while nothing refers to a warehouse.
#include <gtest/gtest.h>

#include "inventory_fixture.h"

namespace qb::test {
namespace {

// One warehouse row as the tests read it back.
struct WhRow {
  std::string code, name;
  int active;
  int64_t store_id;  // 0: none
};

WhRow wh_row(Stock& s, int64_t id) {
  Db d = s.db();
  SQLite::Statement q(d, "SELECT code, name, active, COALESCE(store_id, 0) FROM warehouse WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return {"<none>", "", -1, -1};
  return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt(), q.getColumn(3).getInt64()};
}

// Creates a store through the settings form as the admin and returns its id; the toast is read and
// its text dropped.
int64_t make_store(Stock& s, const std::string& code) {
  s.admin.post_form("/settings/stores/create", {{"code", code}, {"name", code + " branch"}});
  toast(s.admin);
  return s.store_id(code);
}

// The generated code is one more than the number of warehouses, moved past any code already taken,
// with at least two digits. With MAIN and SHOP it is WH-03; adding WH-04 makes the count point at
// WH-04, which is taken, so WH-05. With 101 fillers there are 103 warehouses, giving WH-104.
TEST(Warehouses, GeneratedCodesSkipThoseTaken) {
  struct Case {
    std::vector<std::string> extra;
    std::string next;
  };
  // A new company holds MAIN and SHOP: the third warehouse is WH-03. Empty names: filler codes.
  for (const auto& c : std::vector<Case>{{{}, "WH-03"},
                                         {{"WH-04"}, "WH-05"},
                                         {{"WH-04", "WH-05"}, "WH-06"},
                                         {std::vector<std::string>(101, ""), "WH-104"}}) {
    Stock s;
    int n = 0;
    for (const auto& code : c.extra)
      s.exec("INSERT INTO warehouse(code, name) VALUES('" + (code.empty() ? "X" + std::to_string(++n) : code) + "', 'x')");
    Db d = s.db();
    // Calls the code generator directly on the connection, not through a route.
    EXPECT_EQ(next_warehouse_code(d), c.next);
  }
}

TEST(Warehouses, SaveCreatesAndEdits) {
  Stock s;
  const int64_t main_store = s.store_id("MAIN");
  // New, code generated.
  s.admin.post_form("/warehouses/save", {{"id", ""}, {"code", " "}, {"name", " Back room "}});
  EXPECT_EQ(toast(s.admin), "success: Warehouse saved");
  const int64_t back = s.warehouse_id("WH-03");
  EXPECT_EQ(wh_row(s, back).name, "Back room");
  EXPECT_EQ(wh_row(s, back).active, 1);
  // No store was posted, so the new warehouse takes the saving user's store; active is 1 though no
  // box was sent on create.
  EXPECT_EQ(wh_row(s, back).store_id, main_store);  // the creating user's store
  // New, code typed.
  s.admin.post_form("/warehouses/save", {{"code", " depot "}, {"name", "Depot"}});
  const int64_t depot = s.warehouse_id("DEPOT");
  ASSERT_GT(depot, 0);

  // Edit: new code and name, box unticked deactivates.
  s.admin.post_form("/warehouses/save", {{"id", std::to_string(back)}, {"code", "back"}, {"name", "Back"}});
  EXPECT_EQ(toast(s.admin), "success: Warehouse saved");
  EXPECT_EQ(wh_row(s, back).code, "BACK");
  EXPECT_EQ(wh_row(s, back).active, 0);
  // A blank code keeps the one it has; ticking reactivates.
  s.admin.post_form("/warehouses/save", {{"id", std::to_string(back)}, {"code", ""}, {"name", "Back"}, {"active", "on"}});
  EXPECT_EQ(wh_row(s, back).code, "BACK");
  EXPECT_EQ(wh_row(s, back).active, 1);

  // Audit rows carry table, id and the code the warehouse has after that save; the blank-code edit
  // still logs BACK.
  EXPECT_EQ(s.audits("warehouse_create"),
            (std::vector<std::vector<std::string>>{{"warehouse", std::to_string(back), "WH-03"},
                                                   {"warehouse", std::to_string(depot), "DEPOT"}}));
  EXPECT_EQ(s.audits("warehouse_update"),
            (std::vector<std::vector<std::string>>{{"warehouse", std::to_string(back), "BACK"},
                                                   {"warehouse", std::to_string(back), "BACK"}}));
}

// Each refusal is a redirect back to the list with a danger toast, not an error status.
TEST(Warehouses, SaveRefusals) {
  Stock s;
  const int64_t shop = s.warehouse_id("SHOP");
  const int64_t before = s.count("SELECT COUNT(*) FROM warehouse");
  struct Case {
    Fields form;
    std::string toast;
  };
  // A blank name is refused even with a code given. Codes are compared without regard to case:
  // "shop" collides with SHOP, and renaming SHOP to "main" collides with MAIN.
  for (const auto& c : std::vector<Case>{
           {{{"code", "X"}, {"name", "  "}}, "danger: Name required"},
           {{{"code", "shop"}, {"name", "Second shop"}}, "danger: Code already exists: SHOP"},
           {{{"id", std::to_string(shop)}, {"code", "main"}, {"name", "Shop"}, {"active", "1"}},
            "danger: Code already exists: MAIN"},
       }) {
    auto r = s.admin.post_form("/warehouses/save", c.form);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/warehouses");
    EXPECT_EQ(toast(s.admin), c.toast);
  }
  // None of the refusals added a row, changed SHOP's code or wrote an audit row.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM warehouse"), before);
  EXPECT_EQ(wh_row(s, shop).code, "SHOP");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name = 'warehouse'"), 0);
  // Editing an id that does not exist is answered with 404 instead of a redirect.
  EXPECT_EQ(s.admin.post_form("/warehouses/save", {{"id", "9999"}, {"name", "X"}}).status, 404);
}

TEST(Warehouses, QuickCreateForDocumentScreens) {
  Stock s;
  // Only kassa is moved to the NORTH store, so the new warehouse's store shows whose store the
  // route uses.
  const int64_t north = make_store(s, "NORTH");
  s.co.add_user(s.admin, "kassa", "cashier");
  s.co.add_user(s.admin, "till", "cashier", {"sales"});
  s.co.add_user(s.admin, "view", "viewer");
  s.exec("UPDATE app_user SET store_id = " + std::to_string(north) + " WHERE username = 'kassa'");
  TestClient kassa = s.co.sign_in("kassa"), till = s.co.sign_in("till"), view = s.co.sign_in("view");
  // With browser off the clients are answered with status codes and JSON bodies, which the checks
  // below read.
  kassa.browser = till.browser = view.browser = false;

  // The JSON route trims and upper-cases like the form, and answers with the new id, code and
  // name.
  auto r = kassa.post_json("/api/warehouses/create", {{"code", " van "}, {"name", " Van "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t van = s.warehouse_id("VAN");
  EXPECT_EQ(r.json_body(), (json{{"id", van}, {"code", "VAN"}, {"name", "Van"}}));
  EXPECT_EQ(wh_row(s, van).store_id, north);  // the cashier's store
  EXPECT_EQ(s.audits("warehouse_create_api"), (std::vector<std::vector<std::string>>{{"warehouse", std::to_string(van), "VAN"}}));

  // With no code sent, one is generated by the same rule as the form's.
  r = kassa.post_json("/api/warehouses/create", {{"name", "Kiosk"}});
  EXPECT_EQ(r.json_body()["code"], "WH-05");  // MAIN, SHOP, NORTH, VAN

  struct Refusal {
    TestClient* who;
    json body;
    int status;
    std::string detail;
  };
  // A missing name counts the same as a blank one. kassa, added with no list, may create; till,
  // limited to "sales", and the viewer get 403 with no detail checked.
  for (const auto& c : std::vector<Refusal>{{&kassa, {{"code", "X"}, {"name", " "}}, 400, "name required"},
                                            {&kassa, {{"code", "X"}}, 400, "name required"},
                                            {&kassa, {{"code", "main"}, {"name", "M"}}, 400, "Code already exists: MAIN"},
                                            {&till, {{"name", "T"}}, 403, ""},
                                            {&view, {{"name", "V"}}, 403, ""}}) {
    r = c.who->post_json("/api/warehouses/create", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    if (!c.detail.empty()) {
      EXPECT_EQ(r.json_body()["detail"], c.detail);
    }
  }
  // Five rows: the four there before the kiosk plus the kiosk; the refusals added nothing.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM warehouse"), 5);
}

TEST(Warehouses, StoreAssignment) {
  Stock s;
  const int64_t north = make_store(s, "NORTH");
  const int64_t shop = s.warehouse_id("SHOP");
  const std::string path = "/warehouses/" + std::to_string(shop) + "/store";
  // Both an empty value and "none" clear the store; reading back gives 0 from the COALESCE in
  // wh_row.
  s.admin.post_form(path, {{"store_id", std::to_string(north)}});
  EXPECT_EQ(toast(s.admin), "success: Store assigned");
  EXPECT_EQ(wh_row(s, shop).store_id, north);
  s.admin.post_form(path, {{"store_id", ""}});
  EXPECT_EQ(wh_row(s, shop).store_id, 0);
  s.admin.post_form(path, {{"store_id", std::to_string(north)}});
  s.admin.post_form(path, {{"store_id", "none"}});
  EXPECT_EQ(wh_row(s, shop).store_id, 0);

  // With browser off a bad store id comes back as 400 with a JSON detail instead of a redirect.
  s.admin.browser = false;
  auto r = s.admin.post_form(path, {{"store_id", "9999"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "bad store");
  // An unknown warehouse is 404 even when the posted value would only clear the store.
  EXPECT_EQ(s.admin.post_form("/warehouses/9999/store", {{"store_id", ""}}).status, 404);
}

// Each case builds a fresh company, adds SPARE through the form, gives it one kind of reference,
// then checks both the list page and the delete route.
TEST(Warehouses, OnlyAWarehouseNothingRefersToCanBeDeleted) {
  struct Case {
    const char* name;
    std::function<void(Stock&, int64_t wh, int64_t other)> refer;
    bool deleted;
  };
  // Any one reference blocks deletion, even a lot holding 0, a draft stock count, or a transfer
  // that names SPARE only as its destination.
  const std::vector<Case> cases = {
      {"Unused", [](Stock&, int64_t, int64_t) {}, true},
      {"AnEmptyLot", [](Stock& s, int64_t wh, int64_t) { s.lot(s.item("A"), wh, 0, 1); }, false},
      {"ASaleLine",
       [](Stock& s, int64_t wh, int64_t) {
         s.exec("INSERT INTO sale(doc_no, customer_id, status) VALUES('S-1', (SELECT MIN(id) FROM party), 'posted')");
         s.exec("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES((SELECT MAX(id) FROM sale), " +
                std::to_string(s.item("A")) + ", " + std::to_string(wh) + ", 1)");
       },
       false},
      {"ATransferIntoIt",
       [](Stock& s, int64_t wh, int64_t other) {
         s.exec("INSERT INTO stock_transfer(doc_no, from_wh_id, to_wh_id, doc_date) VALUES('T-1', " +
                std::to_string(other) + ", " + std::to_string(wh) + ", '2025-03-01')");
       },
       false},
      {"AStockCount",
       [](Stock& s, int64_t wh, int64_t) {
         s.exec("INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status) VALUES('SC-1', " + std::to_string(wh) +
                ", '2025-03-01', 'draft')");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stock s;
    s.admin.post_form("/warehouses/save", {{"code", "SPARE"}, {"name", "Spare"}});
    toast(s.admin);
    const int64_t spare = s.warehouse_id("SPARE");
    // The MAIN id is passed for the case that needs a second warehouse, the transfer's source.
    c.refer(s, spare, s.warehouse_id("MAIN"));
    auto page = s.admin.get("/warehouses");
    // The delete form counts only if it appears after SPARE's row opens and before that row's
    // </tr>; a missing form gives npos, larger than any position in the page, so the comparison is
    // false.
    const auto row = page.body.find("id=\"wh-row-" + std::to_string(spare) + "\"");
    const auto next_row = page.body.find("</tr>", row);
    EXPECT_EQ(page.body.find("action=\"/warehouses/" + std::to_string(spare) + "/delete\"", row) < next_row, c.deleted);

    auto r = s.admin.post_form("/warehouses/" + std::to_string(spare) + "/delete", {});
    // The delete route redirects in both outcomes; only the toast and the row say which happened.
    ASSERT_EQ(r.status, 303);
    if (c.deleted) {
      EXPECT_EQ(toast(s.admin), "success: Warehouse deleted");
      // warehouse_id returns -1 for a code no longer present.
      EXPECT_EQ(s.warehouse_id("SPARE"), -1);
      EXPECT_EQ(s.audits("warehouse_delete"),
                (std::vector<std::vector<std::string>>{{"warehouse", std::to_string(spare), "SPARE"}}));
    } else {
      // The toast text comes out HTML-escaped, so the apostrophe shows as &#39;.
      EXPECT_EQ(toast(s.admin),
                "danger: This warehouse is used by stock or documents — it can&#39;t be deleted. Deactivate it instead.");
      EXPECT_EQ(s.warehouse_id("SPARE"), spare);
      EXPECT_TRUE(s.audits("warehouse_delete").empty());
    }
  }
}

TEST(Warehouses, PageShowsStockOnHandAndValueAndIsForManagers) {
  Stock s;
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  const int64_t a = s.item("A"), b = s.item("B");
  // MAIN: 3 of A at 10 and 1234.5 of B at 2; the negative placeholder is left out, so qty is 3 +
  // 1234.5 = 1237.5 and value 3 x 10 + 1234.5 x 2 = 2,499.00.
  s.lot(a, main, 3, 10);
  s.lot(b, main, 1234.5, 2);
  s.lot(a, main, -2, 10, "2025-01-01", -1, std::nullopt, 0);  // a placeholder is no stock on hand
  // SHOP holds only an empty lot, so it shows 0 and 0.00.
  s.lot(a, shop, 0, 10);
  // MAIN is made inactive yet is still listed with its stock.
  s.exec("UPDATE warehouse SET active = 0 WHERE id = " + std::to_string(main));
  // A warehouse flagged in_transit gets an "In transit" label on the page.
  s.exec("INSERT INTO warehouse(code, name, in_transit) VALUES('IN-TRANSIT', 'In transit', 1)");

  auto r = s.admin.get("/warehouses");
  ASSERT_EQ(r.status, 200);
  auto cell = [&](int64_t wid, const std::string& col) {
    auto row = r.body.find("id=\"wh-row-" + std::to_string(wid) + "\"");
    // Skips past the text data-col="col"> to the cell's content: 10 characters for data-col=" and
    // 2 for ">, hence col.size() + 12; the value runs to the next '<'.
    auto at = r.body.find("data-col=\"" + col + "\">", row) + col.size() + 12;
    return r.body.substr(at, r.body.find('<', at) - at);
  };
  EXPECT_EQ(cell(main, "qty"), "1237.5");
  EXPECT_EQ(cell(main, "value"), "2,499.00");
  EXPECT_EQ(cell(shop, "qty"), "0");
  EXPECT_EQ(cell(shop, "value"), "0.00");
  // Active first, then by id: the deactivated MAIN comes last.
  const int64_t transit = s.warehouse_id("IN-TRANSIT");
  EXPECT_LT(r.body.find("wh-row-" + std::to_string(shop)), r.body.find("wh-row-" + std::to_string(transit)));
  EXPECT_LT(r.body.find("wh-row-" + std::to_string(transit)), r.body.find("wh-row-" + std::to_string(main)));
  EXPECT_NE(r.body.find(">In transit</span>"), std::string::npos);

  s.co.add_user(s.admin, "mgr", "manager");
  s.co.add_user(s.admin, "kassa", "cashier");
  // Managers may open the list; a cashier is refused on the list, the save and the delete.
  EXPECT_EQ(s.co.sign_in("mgr").get("/warehouses").status, 200);
  TestClient kassa = s.co.sign_in("kassa");
  EXPECT_EQ(kassa.get("/warehouses").status, 403);
  EXPECT_EQ(kassa.post_form("/warehouses/save", {{"name", "X"}}).status, 403);
  EXPECT_EQ(kassa.post_form("/warehouses/" + std::to_string(shop) + "/delete", {}).status, 403);
}

}  // namespace
}  // namespace qb::test
