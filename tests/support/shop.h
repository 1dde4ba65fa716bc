// The base of the fixtures that keep books: a set-up company with the admin signed in (in
// English, as a browser in `admin` and as the pages' scripts in `script`), the seeded warehouses
// MAIN and SHOP, store MAIN, the CASH and BANK accounts and the walk-in customer, and the short
// ways every such fixture needs to put things in place. After every test the books must hold
// (support/books.h).
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/books.h"
#include "support/company.h"

namespace qb::test {

class ShopTest : public ::testing::Test {
 protected:
  Company co{Company::Start::set_up};
  TestClient admin;   // browser: pages and redirects
  TestClient script;  // the same session as the pages' scripts: JSON answers
  DbScope scope;      // for posting directly, attributed to store MAIN
  int64_t main_wh = 0, shop_wh = 0, main_store = 0;
  int64_t cash = 0, bank = 0, walk_in = 0;

  ShopTest();
  void TearDown() override;
  void expect_books_hold();

  Db db() { return co.db(); }
  // A connection that posts as the store in `scope`.
  Db scoped_db() { return open_connection(co.app->config().desktop_db, &scope); }
  int64_t count(const std::string& table, const std::string& where = "1=1");
  std::string text(const std::string& sql);  // "<none>" without a row, "<null>" for NULL
  double number(const std::string& sql);     // 0 without a row or for NULL
  void exec(const std::string& sql);
  void setting(const std::string& key, const std::string& value);
  std::optional<std::string> stored(const std::string& key);
  void lock_books(const std::string& through);

  // Primary TMT and a second currency with its rates, each (effective_from, TMT per unit).
  void currencies(const std::string& secondary, const std::vector<std::pair<std::string, double>>& rates);
  int64_t party(const std::string& code, const std::string& type, const std::string& name = "");
  int64_t account(const std::string& code, const std::string& name, const std::string& kind);
  // Money in through the adjustment page (contra 9999).
  void fund(int64_t account_id, double amount, const std::string& date = "2025-03-01");
  // Opening stock: a lot put in through create_lot and its 1300 / 9999 pair.
  int64_t stock(int64_t item, int64_t wh, double qty, double cost, const std::string& received = "2025-03-01",
                double rate = 20.0);
  // Takes stock out of lots as an outbound document does, with its cost posted 5000 / 1300.
  void sell(int64_t item_id, int64_t warehouse_id, double qty, const std::string& date = "2025-03-20");
  // A backorder placeholder (below zero) whose cost a sale already took out of inventory.
  int64_t placeholder(int64_t item_id, int64_t warehouse_id, double qty, double cost, const std::string& date);
  // A signed-in client of a new user in English: a browser, or the pages' script when `json`.
  TestClient user(const std::string& username, const std::string& role, const std::vector<std::string>& sections = {},
                  bool json = false);

  // Every row of a query as text, NULL as "null"; `args` bound in order.
  std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& args = {});
  // (user_id, table_name, row_id, notes) of the action's audit rows in append order.
  std::vector<std::vector<std::string>> audits(const std::string& action);

  // The document's pairs as (debit, credit, amount, memo) in posting order.
  std::vector<Pair> pairs(const std::string& source_table, int64_t source_id);
};

}  // namespace qb::test
