/*
 * Helpers behind the API tests: the fixture mints a write key through the admin's API key page,
 * sends requests with a bearer token and an optional JSON body, and seeds items and suppliers
 * straight into the company database.
 */
#include "api_fixture.h"

#include <regex>

#include "support/documents.h"

namespace qb::test {

ApiTest::ApiTest() { key = mint("Web shop", "write"); }

std::string ApiTest::mint(const std::string& label, const std::string& scope) {
  auto r = admin.post_form("/settings/api-keys/create", {{"label", label}, {"scope", scope}});
  EXPECT_EQ(r.status, 200);
  // Scans the page for a key made of qbk_, a lower-case label part, an underscore and 48 hex
  // digits; without a match the test fails and an empty token is returned.
  static const std::regex token(R"(qbk_[a-z0-9-]+_[0-9a-f]{48})");
  std::smatch m;
  if (!std::regex_search(r.body, m, token)) {
    ADD_FAILURE() << "no key on the page";
    return "";
  }
  return m.str();
}

Result ApiTest::call(const std::string& method, const std::string& path, const json& body, const std::string& token) {
  Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // A null body sends an empty request with no Content-Type, and an empty token sends no
  // Authorization header.
  if (body.is_null()) return api.send(method, path, "", h);
  h.emplace("Content-Type", "application/json");
  return api.send(method, path, body.dump(), h);
}

int64_t ApiTest::service(const std::string& code) {
  Db d = db();
  return insert_stored_item(d, {.code = code, .name = "Service " + code, .is_service = true});
}

int64_t ApiTest::stocked(const std::string& code) {
  Db d = db();
  return insert_stored_item(d, {.code = code, .name = "Item " + code});
}

int64_t ApiTest::supplier(const std::string& code) { return party(code, "S", "Supplier " + code); }

}  // namespace qb::test
