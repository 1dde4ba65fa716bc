// A set-up company with keys minted on the settings page and a client that calls the API with them.
#pragma once
#include <string>

#include "support/shop.h"

namespace qb::test {

class ApiTest : public ShopTest {
 protected:
  TestClient api{*co.app, false};
  std::string key;  // read and write, minted by the admin

  ApiTest();
  // Mints a key on the settings page and returns the token the page showed once.
  std::string mint(const std::string& label = "", const std::string& scope = "write");
  // A call with `token` as a Bearer key (none when empty); a body only when not null.
  Result call(const std::string& method, const std::string& path, const json& body, const std::string& token);
  Result post(const std::string& path, const json& body) { return call("POST", path, body, key); }
  Result get(const std::string& path) { return call("GET", path, nullptr, key); }

  int64_t service(const std::string& code);
  int64_t stocked(const std::string& code);
  int64_t supplier(const std::string& code = "SUP");
};

}  // namespace qb::test
