// A signed-in shop at the till: the walk-in customer and one more customer, two currencies, stock
// put in as opening lots with their inventory pair.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/shop.h"

namespace qb::test {

// The value of an HTML attribute of the first element carrying `marker` (entities decoded); none
// when absent.
std::optional<std::string> attribute(const std::string& html, const std::string& marker, const std::string& name);
// The first 16 hex characters of HMAC-SHA-256(secret, slug): what a display channel must carry.
std::string expected_signature(const std::string& secret, const std::string& slug);

class PosTest : public ShopTest {
 protected:
  TestClient& till = script;  // the page's script: JSON answers
  int64_t cust = 0;

  PosTest();

  int64_t item(const std::string& code, double retail = 0, double wholesale = 0, bool service = false);
  int64_t party(const std::string& code, const std::string& type, double credit_limit = 0, bool active = true);
  TestClient user(const std::string& username, const std::string& role, bool json = false,
                  const std::vector<std::string>& sections = {}) {
    return ShopTest::user(username, role, sections, json);
  }
  // POST /pos/sale as the screen does; the sale id.
  int64_t sell(const json& body, TestClient* as = nullptr);
};

}  // namespace qb::test
