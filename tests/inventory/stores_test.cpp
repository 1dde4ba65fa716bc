// Stores: the page, creating a branch with its first warehouse, editing, closing a branch, the
// shared cost centre, and the warehouses a user may sell from.
#include <gtest/gtest.h>

#include "frame/text.h"
#include "inventory_fixture.h"

namespace qb::test {
namespace {

// One store row read back from the database, with nullable sales targets kept as optional so a
// test can tell a blank target from zero.
struct StoreRow {
  std::string code, name, address, phone;
  std::optional<double> daily, monthly;
  int active, shared;
};

// Returns a value-initialised row (empty strings, no targets, zero flags) when the id matches no
// store, so later checks fail instead of crashing.
StoreRow store_row(Stock& s, int64_t id) {
  Db d = s.db();
  SQLite::Statement q(d, "SELECT code, name, address, phone, daily_target_tmt, monthly_target_tmt, active, is_shared "
                         "FROM store WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return {};
  // A NULL target column becomes nullopt; any other value is read as a double.
  auto opt = [](const SQLite::Column& c) { return c.isNull() ? std::nullopt : std::optional<double>(c.getDouble()); };
  return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
          q.getColumn(3).getString(), opt(q.getColumn(4)), opt(q.getColumn(5)), q.getColumn(6).getInt(),
          q.getColumn(7).getInt()};
}

// A user with no store_id reads as 0 because of COALESCE.
int64_t user_store(Stock& s, const std::string& username) {
  return s.count("SELECT COALESCE(store_id, 0) FROM app_user WHERE username = '" + username + "'");
}

// Uses EXPECT rather than ASSERT, so a failed create still returns, and the id lookup then yields
// -1 as it does for any code with no store.
int64_t make_store(Stock& s, const std::string& code, const std::string& name) {
  EXPECT_EQ(s.admin.post_form("/settings/stores/create", {{"code", code}, {"name", name}}).status, 303);
  EXPECT_EQ(toast(s.admin), "success: Store added");
  return s.store_id(code);
}

// Each case posts one create form on a fresh stock, so cases cannot see each other's stores or
// warehouses.
TEST(Stores, CreatingABranchGivesItItsFirstWarehouse) {
  struct Case {
    const char* name;
    std::vector<std::string> existing_warehouses;
    std::string typed_code, typed_name;
    std::string toast;
    // Codes are stored trimmed and upper-cased, so " north " becomes NORTH. The warehouse takes
    // the store code unless that code is taken, then the first free -N suffix: with NORTH and
    // NORTH-2 present, the new warehouse is NORTH-3.
    std::string store_code, warehouse_code;  // empty: nothing created
  };
  const std::vector<Case> cases = {
      {"Plain", {}, " north ", " North branch ", "success: Store added", "NORTH", "NORTH"},
      {"WarehouseCodeTaken", {"NORTH"}, "north", "North", "success: Store added", "NORTH", "NORTH-2"},
      {"NextFreeSuffix", {"NORTH", "NORTH-2"}, "North", "North", "success: Store added", "NORTH", "NORTH-3"},
      {"LettersOfAnyScript", {}, "ýuly", "Ýuly dükan", "success: Store added", "ÝULY", "ÝULY"},
      {"NoCode", {}, "  ", "North", "danger: Enter a code and a name", "", ""},
      {"NoName", {}, "north", " ", "danger: Enter a code and a name", "", ""},
      {"CodeInUse", {}, "main", "Another main", "danger: That code already exists", "", ""},
      {"SharedCostCentreCode", {}, "shared", "HQ", "danger: That code already exists", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stock s;
    // Seeds warehouses that hold the branch code without any store, to force the suffix search.
    for (const auto& code : c.existing_warehouses) s.exec("INSERT INTO warehouse(code, name) VALUES('" + code + "', 'x')");
    // Counted before the post so the rejected cases can prove nothing was added.
    const int64_t stores = s.count("SELECT COUNT(*) FROM store"), whs = s.count("SELECT COUNT(*) FROM warehouse");
    auto r = s.admin.post_form("/settings/stores/create",
                               {{"code", c.typed_code}, {"name", c.typed_name}, {"address", "  1 Main St "}});
    // Both success and refusal redirect with 303 to the list page; only the toast tells them
    // apart.
    ASSERT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/settings/stores");
    EXPECT_EQ(toast(s.admin), c.toast);
    if (c.store_code.empty()) {
      EXPECT_EQ(s.count("SELECT COUNT(*) FROM store"), stores);
      EXPECT_EQ(s.count("SELECT COUNT(*) FROM warehouse"), whs);
      continue;
    }
    const int64_t sid = s.store_id(c.store_code);
    StoreRow row = store_row(s, sid);
    EXPECT_EQ(row.name, trim(c.typed_name));
    EXPECT_EQ(row.address, "1 Main St");
    EXPECT_EQ(row.phone, "");
    EXPECT_EQ(row.active, 1);
    EXPECT_EQ(row.shared, 0);
    const int64_t wid = s.warehouse_id(c.warehouse_code);
    EXPECT_EQ(s.count("SELECT store_id FROM warehouse WHERE id = " + std::to_string(wid)), sid);
    EXPECT_EQ(s.count("SELECT active FROM warehouse WHERE id = " + std::to_string(wid)), 1);
    // Creating a branch and its warehouse writes no audit rows for either table.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name IN ('store', 'warehouse')"), 0);
  }
}

// Text fields are trimmed, a code sent with the form is ignored, and a target that does not parse
// as a number ("lots") or is blank is stored as NULL rather than rejected.
TEST(Stores, SavingEditsEverythingButTheCode) {
  Stock s;
  const int64_t main = s.store_id("MAIN");
  auto r = s.admin.post_form("/settings/stores/" + std::to_string(main) + "/save",
                             {{"name", " Head shop "}, {"address", " Bazar 1 "}, {"phone", " +993 12 "},
                              {"daily_target_tmt", "1500.5"}, {"monthly_target_tmt", "lots"}, {"code", "NEW"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(toast(s.admin), "success: Saved");
  StoreRow row = store_row(s, main);
  EXPECT_EQ(row.code, "MAIN");
  EXPECT_EQ(row.name, "Head shop");
  EXPECT_EQ(row.address, "Bazar 1");
  EXPECT_EQ(row.phone, "+993 12");
  EXPECT_EQ(row.daily, 1500.5);
  EXPECT_EQ(row.monthly, std::nullopt);

  // Address is left out of this form, and the check below shows an omitted field is saved as an
  // empty string rather than kept.
  s.admin.post_form("/settings/stores/" + std::to_string(main) + "/save",
                    {{"name", "Head shop"}, {"daily_target_tmt", " "}, {"monthly_target_tmt", "30000"}});
  EXPECT_EQ(toast(s.admin), "success: Saved");
  row = store_row(s, main);
  EXPECT_EQ(row.daily, std::nullopt);
  EXPECT_EQ(row.monthly, 30000);
  EXPECT_EQ(row.address, "");

  // A blank name is refused with the same toast as on create, and the stored name stays as before.
  s.admin.post_form("/settings/stores/" + std::to_string(main) + "/save", {{"name", "  "}});
  EXPECT_EQ(toast(s.admin), "danger: Enter a code and a name");
  EXPECT_EQ(store_row(s, main).name, "Head shop");
  EXPECT_EQ(s.admin.post_form("/settings/stores/9999/save", {{"name", "X"}}).status, 404);
}

// With MAIN as the only branch, toggling it off is refused, even after the shared cost centre row
// is made active.
TEST(Stores, TheLastActiveBranchStays) {
  Stock s;
  Db d = s.db();
  shared_store_id(d);  // the shared cost centre is active but is no branch
  const int64_t main = s.store_id("MAIN");
  s.admin.post_form("/settings/stores/" + std::to_string(main) + "/active", {});
  EXPECT_EQ(toast(s.admin), "danger: At least one store must stay active");
  EXPECT_EQ(store_row(s, main).active, 1);
  EXPECT_EQ(s.admin.post_form("/settings/stores/9999/active", {}).status, 404);
}

// On closing, users of that branch move to the lowest-id other branch that is not the shared cost
// centre. The shared row is made first to prove it is skipped, and users of other branches stay
// put.
TEST(Stores, ClosingABranchMovesItsPeopleToTheFirstOtherBranch) {
  Stock s;
  const int64_t main = s.store_id("MAIN");
  Db d = s.db();
  const int64_t shared = shared_store_id(d);  // lower id than the branches below
  const int64_t north = make_store(s, "NORTH", "North"), south = make_store(s, "SOUTH", "South");
  // The check is only meaningful if the shared row's id sorts before NORTH.
  ASSERT_LT(shared, north);
  s.co.add_user(s.admin, "kassa", "cashier");
  s.co.add_user(s.admin, "south1", "cashier");
  s.exec("UPDATE app_user SET store_id = " + std::to_string(main) + " WHERE username = 'kassa'");
  s.exec("UPDATE app_user SET store_id = " + std::to_string(south) + " WHERE username = 'south1'");
  ASSERT_EQ(user_store(s, "admin"), main);

  auto r = s.admin.post_form("/settings/stores/" + std::to_string(main) + "/active", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(toast(s.admin), "success: Status updated");
  EXPECT_EQ(store_row(s, main).active, 0);
  EXPECT_EQ(user_store(s, "admin"), north);
  EXPECT_EQ(user_store(s, "kassa"), north);
  EXPECT_EQ(user_store(s, "south1"), south);
  // Warehouses and documents stay where they are.
  EXPECT_EQ(s.count("SELECT store_id FROM warehouse WHERE code = 'MAIN'"), main);

  // Reopening is always allowed and moves nobody back.
  s.admin.post_form("/settings/stores/" + std::to_string(main) + "/active", {});
  EXPECT_EQ(store_row(s, main).active, 1);
  EXPECT_EQ(user_store(s, "kassa"), north);
}

// The staff column counts only active users, while sales counts every sale row whatever its
// status. Closing NORTH moves both mgr and the inactive user to MAIN, so MAIN shows 2 staff
// (admin, mgr) and NORTH shows 0.
TEST(Stores, PageListsBranchesWithStaffAndSalesAndIsForAdminsOnly) {
  Stock s;
  Db d = s.db();
  shared_store_id(d);
  const int64_t main = s.store_id("MAIN"), north = make_store(s, "NORTH", "North");
  s.co.add_user(s.admin, "mgr", "manager");
  s.exec("UPDATE app_user SET store_id = " + std::to_string(north) + " WHERE username = 'mgr'");
  s.exec("INSERT INTO app_user(username, role, password_hash, active, store_id) VALUES('gone', 'cashier', 'x', 0, " +
         std::to_string(north) + ")");
  // i = 0 gives a reversed sale and i = 1 and 2 posted ones, all at MAIN: 3 in total.
  for (int i = 0; i < 3; ++i)
    s.exec("INSERT INTO sale(doc_no, customer_id, status, store_id) VALUES('S-" + std::to_string(i) +
           "', (SELECT MIN(id) FROM party), '" + (i ? "posted" : "reversed") + "', " + std::to_string(main) + ")");
  // Closing North moves its people, the inactive one too, to MAIN.
  s.admin.post_form("/settings/stores/" + std::to_string(north) + "/active", {});

  auto r = s.admin.get("/settings/stores");
  ASSERT_EQ(r.status, 200);
  // Finds the row by its id attribute, then the first cell with the given data-col after it. The
  // value starts just past data-col=", the name, and "> (10 + size + 2 characters, so 17 for
  // "staff") and runs to the next '<'.
  auto cell = [&](int64_t sid, const std::string& col) {
    auto row = r.body.find("id=\"st-row-" + std::to_string(sid) + "\"");
    auto at = r.body.find("data-col=\"" + col + "\">", row) + col.size() + 12;
    return r.body.substr(at, r.body.find('<', at) - at);
  };
  EXPECT_EQ(cell(main, "staff"), "2");  // admin and mgr; the inactive user does not count
  EXPECT_EQ(cell(main, "sales"), "3");   // of any status
  EXPECT_EQ(cell(north, "staff"), "0");
  EXPECT_EQ(cell(north, "sales"), "0");
  EXPECT_LT(r.body.find("st-row-" + std::to_string(main)), r.body.find("st-row-" + std::to_string(north)));
  // The shared cost centre never appears in the branch list.
  EXPECT_EQ(r.body.find("SHARED"), std::string::npos);

  // The closed branch is still listed.
  EXPECT_NE(r.body.find("st-row-" + std::to_string(north) + "\" data-code=\"NORTH\""), std::string::npos);
  TestClient mgr = s.co.sign_in("mgr");
  EXPECT_EQ(mgr.get("/settings/stores").status, 403);
  EXPECT_EQ(mgr.post_form("/settings/stores/create", {{"code", "X"}, {"name", "X"}}).status, 403);
  // A manager's create request is refused outright, so no store with code X exists.
  EXPECT_EQ(s.store_id("X"), -1);
}

// The store badge and store selector are hidden while only one branch exists and appear once a
// second active branch is created.
TEST(Stores, MultiStoreShowsOnEveryPageOnceASecondBranchIsActive) {
  Stock s;
  auto one = s.admin.get("/warehouses");
  EXPECT_EQ(one.body.find("Main store"), std::string::npos);  // no store badge
  EXPECT_EQ(one.body.find("class=\"d-flex gap-1 wh-store\""), std::string::npos);
  make_store(s, "NORTH", "North");
  auto two = s.admin.get("/warehouses");
  EXPECT_NE(two.body.find("<span class=\"badge text-bg-light border\">Main store</span>"), std::string::npos);
  EXPECT_NE(two.body.find("class=\"d-flex gap-1 wh-store\""), std::string::npos);
}

// Asking for the shared cost centre twice yields the same row. Before and after it exists, the
// branch count stays 1 and the store list holds only MAIN.
TEST(Stores, SharedCostCentreIsMadeOnceAndNeverCountsAsABranch) {
  Stock s;
  Db d = s.db();
  EXPECT_EQ(store_count(d), 1);
  const int64_t id = shared_store_id(d);
  EXPECT_EQ(shared_store_id(d), id);
  StoreRow row = store_row(s, id);
  EXPECT_EQ(row.code, "SHARED");
  EXPECT_EQ(row.name, "Shared / HQ");
  EXPECT_EQ(row.shared, 1);
  EXPECT_EQ(store_count(d), 1);
  auto stores = list_stores(d);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].code, "MAIN");
}

// In-transit and inactive warehouses are never offered.
TEST(Stores, SellFromWarehouses) {
  Stock s;
  s.exec("INSERT INTO warehouse(code, name, in_transit) VALUES('IN-TRANSIT', 'In transit', 1)");
  s.exec("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Old', 0)");
  const int64_t main = s.store_id("MAIN");
  auto codes = [&](std::optional<int64_t> store) {
    Db d = s.db();
    std::vector<std::string> out;
    for (const auto& w : store_warehouses(d, store)) out.push_back(w.code);
    return out;
  };
  using V = std::vector<std::string>;
  // One store: everything sellable, whatever the user's store.
  EXPECT_EQ(codes(main), (V{"MAIN", "SHOP"}));
  // Once there are two branches, a store sees only its own warehouses. SOUTH is inserted directly,
  // so it has no warehouse, and a store without warehouses or no store at all falls back to every
  // sellable warehouse.
  const int64_t north = make_store(s, "NORTH", "North");
  s.exec("INSERT INTO store(code, name) VALUES('SOUTH', 'South')");
  const int64_t south = s.store_id("SOUTH");
  EXPECT_EQ(codes(north), (V{"NORTH"}));
  EXPECT_EQ(codes(main), (V{"MAIN", "SHOP"}));
  EXPECT_EQ(codes(south), (V{"MAIN", "SHOP", "NORTH"}));  // a new branch without warehouses
  EXPECT_EQ(codes(std::nullopt), (V{"MAIN", "SHOP", "NORTH"}));
}

}  // namespace
}  // namespace qb::test
