/*
 * Implements the ReportsTest helpers that build a shop for the report tests. They add items, a
 * store with its own warehouse, cash sales posted through create_sale_tx, expenses paid from the
 * till inside a committed transaction, and a page fetch that checks the status. Each helper opens
 * its own connection. sale and expense work on a copy of the fixture's scope, so choosing a store
 * never changes the scope used by later calls.
 */
#include "reports_fixture.h"

#include "frame/num.h"
#include "money/money.h"
#include "sales/sales.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

// Pages and test expectations share format_money, so expected strings such as "47.00" compare
// exactly.
std::string m(double v) { return format_money(v); }

int64_t ReportsTest::item(const std::string& code, const std::string& name) {
  Db d = db();
  // Every item retails at 10. Sales set their own unit_price, so this price never reaches the
  // reports.
  return insert_stored_item(d, {.code = code, .name = name, .retail = 10});
}

int64_t ReportsTest::branch(const std::string& code, const std::string& name, int64_t* wh_out) {
  Db d = db();
  const int64_t store = insert_row(d, "store", {{"code", code}, {"name", name}});
  // The warehouse code is "WH-" plus the store code, so NORTH gets WH-NORTH, which the stock tests
  // expect.
  const int64_t wh = insert_row(d, "warehouse", {{"code", "WH-" + code}, {"name", name + " shelf"}, {"store_id", store}});
  // wh_out is optional and is written only when a pointer is passed.
  if (wh_out) *wh_out = wh;
  return store;
}

int64_t ReportsTest::sale(int64_t item_id, int64_t wh, double qty, double price, const std::string& date,
                          std::optional<int64_t> store) {
  // The copy keeps the fixture's current store unless a store is given.
  DbScope s = scope;
  if (store) s.current_store = store;
  // The cash payment is exactly qty × price, so the sale is fully paid. For example, 2 × 10 pays
  // 20 from the cash account.
  const SaleCreated c = create_sale_tx(co.app->config(), s,
                                       {.user_id = co.user_id("admin"),
                                        .customer_id = walk_in,
                                        .default_wh_id = wh,
                                        .lines = {{.item_id = item_id, .qty = qty, .unit_price = price}},
                                        .payments = {{.method = "cash", .amount = qty * price, .account_id = cash}},
                                        .doc_date = date});
  return c.id;
}

int64_t ReportsTest::expense(const std::string& coa, double amount, const std::string& date,
                             std::optional<int64_t> store) {
  DbScope s = scope;
  if (store) s.current_store = store;
  // The connection is opened with the copied scope, so the expense is charged to that scope's
  // current store. If the expense throws, commit is never reached.
  Db d = open_connection(co.app->config().desktop_db, &s);
  Tx tx(d);
  const auto p = create_expense_in_tx(d, co.user_id("admin"),
                                      {.coa_code = coa, .account_id = cash, .amount_tmt = amount, .doc_date = date});
  tx.commit();
  return p.id;
}

std::string ReportsTest::page(TestClient& c, const std::string& path, int status) {
  Result r = c.get(path);
  // On a wrong status, the failure message shows the path and the first 2000 characters of the
  // body. The body is returned either way.
  EXPECT_EQ(r.status, status) << path << "\n" << r.body.substr(0, 2000);
  return r.body;
}

}  // namespace qb::test
