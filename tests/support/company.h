// A company over a temp data folder, driven through the app like a browser.
#pragma once
#include <memory>

#include "app/compose.h"
#include "support/fixture.h"
#include "support/test_client.h"

namespace qb::test {

struct Company {
  TempDir dir;
  std::unique_ptr<App> app;
  explicit Company(bool cloud = false);
  Db db() { return open_connection(app->config().desktop_db); }
  // Desktop first-run setup as admin/secret; the returned client is signed in.
  TestClient setup_admin(const std::string& username = "admin", const std::string& password = "secret");
  // Adds a user through the users page (the admin client must be signed in).
  void add_user(TestClient& admin, const std::string& username, const std::string& role,
                const std::vector<std::string>& sections = {}, const std::string& password = "pass1234");
  TestClient sign_in(const std::string& username, const std::string& password = "pass1234");
  int64_t user_id(const std::string& username);
};

// The flash messages shown on the next rendered page.
std::string next_page(TestClient& c, const std::string& path = "/dashboard");

}  // namespace qb::test
