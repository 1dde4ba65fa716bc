// A signed-in shop at the till: the seeded warehouses MAIN and SHOP, the CASH and BANK accounts, the
// walk-in customer and one more customer, stock put in as opening lots with their inventory pair.
// After every test the books must balance in both currencies and the inventory account must equal
// the value of the lots.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "access_fixture.h"

namespace qb::test {

// The value of an HTML attribute of the first element carrying `marker` (entities decoded); none
// when absent.
std::optional<std::string> attribute(const std::string& html, const std::string& marker, const std::string& name);
// The first 16 hex characters of HMAC-SHA-256(secret, slug): what a display channel must carry.
std::string expected_signature(const std::string& secret, const std::string& slug);

class PosTest : public ::testing::Test {
 protected:
  Company co;
  TestClient admin;  // browser
  TestClient till;   // the same session, as the page's script (JSON answers)
  int64_t main_wh = 0, shop_wh = 0, main_store = 0;
  int64_t cash = 0, bank = 0, walk_in = 0, cust = 0;

  PosTest();
  void TearDown() override;
  void expect_books_hold();

  Db db() { return co.db(); }
  int64_t count(const std::string& table, const std::string& where = "1=1");
  double number(const std::string& sql);
  std::string text(const std::string& sql);  // "<none>" without a row, "<null>" for NULL
  void exec(const std::string& sql);

  int64_t item(const std::string& code, double retail = 0, double wholesale = 0, bool service = false);
  int64_t party(const std::string& code, const std::string& type, double credit_limit = 0, bool active = true);
  // Opening stock: a lot and its 1300 / 9999 pair.
  int64_t stock(int64_t item, int64_t wh, double qty, double cost);
  // A signed-in client of a new user with that role (browser, or the script when `json`).
  TestClient user(const std::string& username, const std::string& role, bool json = false,
                  const std::vector<std::string>& sections = {});
  // POST /pos/sale as the screen does; the sale id.
  int64_t sell(const json& body, TestClient* as = nullptr);
};

}  // namespace qb::test
