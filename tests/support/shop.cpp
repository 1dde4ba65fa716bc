/*
 * ShopTest starts each test from co's admin, switched to English. The admin's cookies are copied
 * into a second client, script, built with false, so both act as the same signed-in user. The
 * constructor finds the seeded warehouses, store, money accounts and walk-in party by code. Read
 * and setting helpers open a fresh connection per call. Stock helpers go through scoped_db and a
 * Tx and post the matching GL pair in the same transaction, so the lot values and account 1300
 * move together. TearDown runs the full book checks after every test.
 */
#include "support/shop.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "support/rows.h"

namespace qb::test {

ShopTest::ShopTest() : admin(co.setup_admin()), script(*co.app, false) {
  admin.post_form("/settings/lang", {{"lang", "en"}});
  // Fetching a page here keeps a leftover sign-in flash out of the first toast a test reads.
  next_page(admin);  // any flash of the sign-in is shown and gone
  script.cookies = admin.cookies;
  Db d = db();
  // Each id is dereferenced directly, so the seed is expected to hold the codes MAIN, SHOP, CASH,
  // BANK and WALK-IN.
  main_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  shop_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'SHOP'");
  main_store = *query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  walk_in = *query_int(d, "SELECT id FROM party WHERE code = 'WALK-IN'");
  // The scope starts with the main store as its current store.
  scope.current_store = main_store;
}

// Every test ends with the book checks, so a scene that leaves the books out of balance fails here
// even when its own expectations passed.
void ShopTest::TearDown() { expect_books_hold(); }

void ShopTest::expect_books_hold() {
  Db d = db();
  qb::test::expect_books_hold(d);
}

int64_t ShopTest::count(const std::string& table, const std::string& where) {
  Db d = db();
  // `table` and `where` are spliced into the SQL text, not bound, so they must be literals of the
  // test.
  return *query_int(d, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

std::string ShopTest::text(const std::string& sql) {
  Db d = db();
  return read_text(d, sql);
}

double ShopTest::number(const std::string& sql) {
  Db d = db();
  // No row or a NULL reads as 0.
  return read_number(d, sql).value_or(0);
}

void ShopTest::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
}

void ShopTest::setting(const std::string& key, const std::string& value) {
  Db d = db();
  set_setting(d, key, value);
}

std::optional<std::string> ShopTest::stored(const std::string& key) {
  Db d = db();
  return get_setting(d, key);
}

void ShopTest::lock_books(const std::string& through) { setting("books_locked_before", through); }

// The primary currency is always TMT. Each pair adds one fx_rate row for the secondary currency,
// effective from its date, in TMT per unit.
void ShopTest::currencies(const std::string& secondary, const std::vector<std::pair<std::string, double>>& rates) {
  Db d = db();
  set_setting(d, "cur_primary", "TMT");
  set_setting(d, "cur_secondary", secondary);
  for (const auto& [from, rate] : rates)
    insert_row(d, "fx_rate", {{"effective_from", from}, {"currency", secondary}, {"tmt_per_unit", rate}});
}

int64_t ShopTest::party(const std::string& code, const std::string& type, const std::string& name) {
  Db d = db();
  // An empty name falls back to the code.
  return insert_row(d, "party", {{"code", code}, {"type", type}, {"name", name.empty() ? code : name}});
}

int64_t ShopTest::account(const std::string& code, const std::string& name, const std::string& kind) {
  Db d = db();
  return insert_row(d, "account", {{"code", code}, {"name", name}, {"kind", kind}, {"currency", "TMT"}});
}

void ShopTest::fund(int64_t account_id, double amount, const std::string& date) {
  std::ostringstream amt;
  // Twelve significant digits keep the form amount exact enough: 1234.5678 is sent as "1234.5678",
  // not the default "1234.57".
  amt << std::setprecision(12) << amount;
  auto r = admin.post_form("/accounts/" + std::to_string(account_id) + "/adjust",
                           {{"amount_tmt", amt.str()}, {"direction", "in"}, {"dated_at", date}});
  // On failure, ASSERT_EQ returns from fund at once.
  ASSERT_EQ(r.status, 303) << r.body;
}

// Opens a seed lot and books its value from 9999 into 1300 in one transaction. For example, qty 10
// at cost 20 with rate 20 gives a USD unit cost of 1 and a GL amount of 200.
int64_t ShopTest::stock(int64_t item, int64_t wh, double qty, double cost, const std::string& received, double rate) {
  Db d = scoped_db();
  Tx tx(d);
  const int64_t id = create_lot(d, {.item_id = item,
                                    .warehouse_id = wh,
                                    .qty = qty,
                                    .unit_cost_tmt = cost,
                                    .unit_cost_usd = cost / rate,
                                    .fx_rate = rate,
                                    .received_at = received,
                                    .is_seed = true,
                                    .notes = "Opening inventory import"});
  post_gl(d, {.dated_at = received,
              .source_table = "open_bal_lot",
              .source_id = id,
              .debit_coa = "1300",
              .credit_coa = "9999",
              .amount_tmt = qty * cost,
              .memo = "opening stock"});
  tx.commit();
  return id;
}

void ShopTest::sell(int64_t item_id, int64_t warehouse_id, double qty, const std::string& date) {
  Db d = scoped_db();
  Tx tx(d);
  // The COGS posted is the cost the consumed lots report, so 1300 drops by exactly what the lots
  // lose. The fixed source id 999 has no sale row behind it.
  const FifoResult taken = consume_fifo(d, item_id, warehouse_id, qty);
  // On short stock the test stops here, before any GL row, and the uncommitted Tx is dropped.
  ASSERT_FALSE(taken.short_of_stock());
  post_gl(d, {.dated_at = date,
              .source_table = "sale",
              .source_id = 999,
              .debit_coa = "5000",
              .credit_coa = "1300",
              .amount_tmt = taken.cost_tmt,
              .memo = "test sale COGS"});
  tx.commit();
}

// Stores a lot with qty_remaining = qty, used for negative placeholders, and a GL amount of -qty ×
// cost. For qty -2 at cost 5, that is 10 debited to 5000 and credited to 1300, matching the lot
// value of -10.
int64_t ShopTest::placeholder(int64_t item_id, int64_t warehouse_id, double qty, double cost, const std::string& date) {
  Db d = scoped_db();
  Tx tx(d);
  const int64_t id = insert_stored_lot(d, {.item_id = item_id,
                                           .warehouse_id = warehouse_id,
                                           .qty_remaining = qty,
                                           .unit_cost_tmt = cost,
                                           .unit_cost_usd = cost,
                                           .fx_rate = 1.0,
                                           .received_at = date});
  post_gl(d, {.dated_at = date,
              .source_table = "sale",
              .source_id = 998,
              .debit_coa = "5000",
              .credit_coa = "1300",
              .amount_tmt = -qty * cost,
              .memo = "test oversold COGS"});
  tx.commit();
  return id;
}

TestClient ShopTest::user(const std::string& username, const std::string& role, const std::vector<std::string>& sections,
                          bool json) {
  // The new user is signed in and switched to English. With json, its cookies move to a client
  // built with false.
  co.add_user(admin, username, role, sections);
  TestClient browser = co.sign_in(username);
  browser.post_form("/settings/lang", {{"lang", "en"}});
  if (!json) return browser;
  TestClient out(*co.app, false);
  out.cookies = browser.cookies;
  return out;
}

std::vector<std::vector<std::string>> ShopTest::rows(const std::string& sql, const std::vector<std::string>& args) {
  Db d = db();
  // Every argument binds as text, in order.
  return read_rows(d, sql, std::vector<Value>(args.begin(), args.end()));
}

std::vector<std::vector<std::string>> ShopTest::audits(const std::string& action) {
  // One action's audit rows in the order they were written.
  return rows("SELECT user_id, table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id", {action});
}

std::vector<Pair> ShopTest::pairs(const std::string& source_table, int64_t source_id) {
  Db d = db();
  return read_pairs(d, source_table, source_id);
}

}  // namespace qb::test
