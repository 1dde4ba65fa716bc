// Keys: minting and revoking on the settings page, what is stored of them, authentication, the
// throttles, the write scope and whom writes are attributed to.
#include <regex>

#include "api_fixture.h"
#include "frame/crypto.h"

namespace qb::test {
namespace {

// The detail of every 401 in these tests, the same whether the key is missing, malformed, unknown,
// revoked or its company is gone.
const char* kInvalid = "Invalid or missing API key";

// `key` is the one the fixture minted: label "Web shop", write scope, created by the admin.
TEST_F(ApiTest, AMintedKeyIsShownOnceAndOnlyItsDigestIsStored) {
  // The token is "qbk_", the company slug "test-shop", an underscore, and 48 lower-case hex
  // characters.
  EXPECT_TRUE(std::regex_match(key, std::regex("qbk_test-shop_[0-9a-f]{48}"))) << key;
  auto rows = this->rows("SELECT label, key_hash, prefix, scopes, created_by FROM api_key");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Web shop");
  // key_hash is the hex SHA-256 of the whole token, slug included.
  EXPECT_EQ(rows[0][1], to_hex(sha256(key)));
  // The stored prefix is the first 22 characters plus a fixed trailing marker. 22 covers
  // "qbk_test-shop_" (14 characters) and the first 8 hex characters.
  EXPECT_EQ(rows[0][2], key.substr(0, 22) + "\xE2\x80\xA6");
  // A write key is stored with both scopes.
  EXPECT_EQ(rows[0][3], "read,write");
  EXPECT_EQ(rows[0][4], std::to_string(co.user_id("admin")));
  // Every column of the row is searched for the token from character 22 on, which is the part the
  // prefix leaves out.
  const auto stored_row = this->rows("SELECT * FROM api_key")[0];
  for (const auto& value : stored_row)
    EXPECT_EQ(value.find(key.substr(22)), std::string::npos) << "the secret part is stored: " << value;

  // The list shows the prefix, never the key; a key in the address is not shown either.
  auto page = admin.get("/settings/api-keys?new_key=" + key);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(key), std::string::npos);
  EXPECT_NE(page.body.find(rows[0][2]), std::string::npos);
}

// Each case mints through the settings page and reads back the newest api_key row.
TEST_F(ApiTest, MintingRulesForLabelScopeAndSlug) {
  // The slug is derived from shop_name. With this name, every token must start "qbk_cay-co_".
  setting("shop_name", "\xC3\x87" "ay & Co");
  // The cases show the rules: the label is trimmed, an empty label becomes "API key", and labels
  // are cut to 60 characters. Only a lower-case "write" gives "read,write"; "WRITE" or an unknown
  // scope falls back to read only.
  struct Case {
    std::string label, scope, stored_label, scopes;
  } cases[] = {
      {"  Till feed  ", "read", "Till feed", "read"},
      {"", "write", "API key", "read,write"},
      {std::string(70, 'x'), "WRITE", std::string(60, 'x'), "read"},
      {"Other", "admin", "Other", "read"},
  };
  for (const auto& c : cases) {
    const std::string token = mint(c.label, c.scope);
    EXPECT_TRUE(std::regex_match(token, std::regex("qbk_cay-co_[0-9a-f]{48}"))) << token;
    EXPECT_EQ(text("SELECT label FROM api_key ORDER BY id DESC LIMIT 1"), c.stored_label);
    EXPECT_EQ(text("SELECT scopes FROM api_key ORDER BY id DESC LIMIT 1"), c.scopes) << c.scope;
  }
}

// The key works before the revoke. Revoking twice gives the same redirect and success toast both
// times.
TEST_F(ApiTest, RevokingIsFinalAndRepeatingItChangesNothing) {
  ASSERT_EQ(get("/api/v1/me").status, 200);
  const std::string id = text("SELECT id FROM api_key");
  for (int i = 0; i < 2; ++i) {
    auto r = admin.post_form("/settings/api-keys/" + id + "/revoke", {});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/settings/api-keys");
    EXPECT_EQ(toast(admin), "success: Key revoked");
  }
  // Two revokes leave exactly one row with revoked_at set.
  EXPECT_EQ(count("api_key", "revoked_at IS NOT NULL"), 1);
  auto r = get("/api/v1/me");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json_body()["detail"], kInvalid);
  // Revoking an id that has no key still answers the same redirect rather than an error.
  EXPECT_EQ(admin.post_form("/settings/api-keys/999/revoke", {}).status, 303);
}

// A manager gets 403 on both the list and the create route. The count stays at the fixture's
// single key, so the create did nothing.
TEST_F(ApiTest, OnlyAdministratorsReachTheKeyPages) {
  auto manager = user("mgr", "manager");
  EXPECT_EQ(manager.get("/settings/api-keys").status, 403);
  EXPECT_EQ(manager.post_form("/settings/api-keys/create", {{"label", "x"}}).status, 403);
  EXPECT_EQ(count("api_key"), 1);
}

// Both header forms carry stray spaces around the token, including two spaces after "Bearer".
// These must be trimmed for the answer to be 200.
TEST_F(ApiTest, MeAnswersTheKeysCompanyWithEitherHeader) {
  setting("shop_name", "Test Shop");
  for (const char* header : {"Authorization", "X-API-Key"}) {
    Headers h;
    h.emplace(header, std::string(header) == "Authorization" ? "Bearer  " + key + " " : " " + key);
    auto r = api.send("GET", "/api/v1/me", "", h);
    ASSERT_EQ(r.status, 200) << header << r.body;
    // currency matches the cur_primary setting; currency_secondary is null.
    EXPECT_EQ(r.json_body(), json({{"company", "Test Shop"}, {"key", "Web shop"}, {"currency", text("SELECT value FROM app_setting WHERE key = 'cur_primary'")}, {"currency_secondary", nullptr}}));
  }
  // Using the key records last_used_at.
  EXPECT_NE(text("SELECT last_used_at FROM api_key"), "<null>");
}

// Every case gets the same 401, detail and "WWW-Authenticate: Bearer". The unknown key is well
// formed but matches no stored hash.
TEST_F(ApiTest, BadKeysAreRefusedWithoutALookup) {
  // The 48 hex characters after the last underscore.
  const std::string random = key.substr(key.rfind('_') + 1);
  std::string upper = key;
  // Setting the last character to 'A' makes the hex part no longer all lower case.
  upper.back() = 'A';
  const std::string unknown = "qbk_test-shop_" + std::string(48, 'a');
  struct Case {
    const char* what;
    Headers headers;
  } cases[] = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"another scheme", {{"Authorization", "Basic " + key}}},
      {"no prefix", {{"X-API-Key", key.substr(4)}}},
      {"31 hex characters", {{"X-API-Key", "qbk_test-shop_" + random.substr(0, 31)}}},
      {"upper-case hex", {{"X-API-Key", upper}}},
      {"no separator", {{"X-API-Key", "qbk_" + random}}},
      {"unknown key", {{"X-API-Key", unknown}}},
  };
  for (const auto& c : cases) {
    auto r = api.send("GET", "/api/v1/me", "", c.headers);
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(r.json_body()["detail"], kInvalid) << c.what;
    EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer") << c.what;
  }
}

TEST_F(ApiTest, ADesktopKeyWorksWhateverSlugItCarries) {
  // The stored hash is replaced with that of the same random part under the slug "elsewhere". The
  // call still succeeds, so in this desktop set-up the slug is not matched against the company.
  const std::string other = "qbk_elsewhere_" + key.substr(key.rfind('_') + 1);
  exec("UPDATE api_key SET key_hash = '" + to_hex(sha256(other)) + "'");
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, other).status, 200);
}

TEST_F(ApiTest, TheAddressThrottleStopsGuessingAndTheKeyThrottleCapsAKey) {
  // Twenty bad keys from the fixture client's peer address are each answered 401 before the
  // throttle trips.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(call("GET", "/api/v1/me", nullptr, "qbk_x_" + std::string(40, 'b')).status, 401);
  // The next request from that address, even with no key at all, gets 429 with Retry-After 30.
  auto r = call("GET", "/api/v1/me", nullptr, "");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json_body()["detail"], "Too many requests");
  EXPECT_EQ(r.header("Retry-After"), "30");
  // Another peer address is not throttled and gets the ordinary 401 for a missing key.
  TestClient elsewhere(*co.app, false);
  elsewhere.peer = "10.0.0.9";
  EXPECT_EQ(elsewhere.get("/api/v1/me").status, 401);

  // The valid key is then answered 120 times in a row from the same address. The 121st request
  // within the minute gets 429 with Retry-After 10.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(get("/api/v1/me").status, 200) << i;
  r = get("/api/v1/me");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json_body()["detail"], "Rate limit exceeded \xE2\x80\x94 max 120 requests/min per key.");
  EXPECT_EQ(r.header("Retry-After"), "10");
  // A freshly minted second key is answered despite the first key's count.
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, mint("second")).status, 200) << "the limit is per key";
}

TEST_F(ApiTest, AReadOnlyKeyReadsButWritesNothing) {
  const std::string read = mint("Reader", "read");
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, read).status, 200);
  for (const char* path : {"/api/v1/sales", "/api/v1/purchases", "/api/v1/expenses", "/api/v1/payments",
                           "/api/v1/credit-notes"}) {
    // Each write route answers a read key with the scope refusal, even for an empty JSON object as
    // the body.
    auto r = call("POST", path, json::object(), read);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.json_body()["detail"], "This API key is read-only \xE2\x80\x94 mint a key with the 'write' scope.");
  }
}

TEST_F(ApiTest, TheApiAnswersBrowsersWithJsonAndNeverTakesASessionForAKey) {
  // The `true` client acts as a browser and carries the admin's session cookies. The API still
  // answers 401, because a session is not a key.
  TestClient browser(*co.app, true);
  browser.cookies = admin.cookies;
  auto r = browser.get("/api/v1/me");
  EXPECT_EQ(r.status, 401) << "a signed-in browser is not a key";
  EXPECT_EQ(r.json_body()["detail"], kInvalid);
  const std::string read = mint("Reader", "read");
  // A scope refusal to a browser stays a JSON 403 with no redirect Location.
  r = browser.send("POST", "/api/v1/sales", "{}", {{"Authorization", "Bearer " + read}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("Location"), "");
  EXPECT_TRUE(r.json_body()["detail"].is_string());
}

TEST_F(ApiTest, WritesOfAKeyWhoseCreatorLeftGoToTheFirstAdministrator) {
  // A second admin mints a write key and is then deactivated.
  auto boss = user("boss", "admin");
  auto r = boss.post_form("/settings/api-keys/create", {{"label", "boss"}, {"scope", "write"}});
  std::smatch m;
  // The token is taken from the page's HTML, the only place it is shown.
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"(qbk_[a-z0-9-]+_[0-9a-f]{48})")));
  const std::string boss_key = m.str();
  exec("UPDATE app_user SET active = 0 WHERE username = 'boss'");
  const int64_t item = service("SRV");
  // The sale posts anyway, and its cashier_id goes to the fixture's admin.
  r = call("POST", "/api/v1/sales", {{"customer_id", walk_in}, {"lines", {{{"item_id", item}, {"qty", 1}, {"unit_price", 5}}}}}, boss_key);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(text("SELECT cashier_id FROM sale"), std::to_string(co.user_id("admin")));
}

// Cloud mode: the token names its company; a company whose file is gone refuses it.
TEST(ApiCloudTest, TheKeyNamesItsCompanyAndAMissingCompanyRefusesIt) {
  // Company(true) builds the cloud set-up. Signing up "Bulut" gives the slug "bulut" that the
  // token must carry.
  Company co(true);
  TestClient owner = co.sign_up("Bulut");
  auto page = owner.post_form("/settings/api-keys/create", {{"label", "Feed"}, {"scope", "read"}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(qbk_bulut_[0-9a-f]{48})"))) << page.body.substr(0, 400);
  const std::string token = m.str();
  TestClient api(*co.app, false);
  auto r = api.get("/api/v1/me", {{"X-API-Key", token}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body()["key"], "Feed");
  // The same random part under another company's name is no key of that company.
  r = api.get("/api/v1/me", {{"X-API-Key", "qbk_other_" + token.substr(10)}});
  EXPECT_EQ(r.status, 401);
  // Moving the tenant database file away makes the valid token fail with the ordinary 401.
  std::filesystem::rename(tenant_db_path(co.app->config(), "bulut"), co.dir.path() / "gone.db");
  r = api.get("/api/v1/me", {{"X-API-Key", token}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json_body()["detail"], kInvalid);
}

}  // namespace
}  // namespace qb::test
