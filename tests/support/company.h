// A company over a temp data folder, driven through the app like a browser.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/compose.h"
#include "support/fixture.h"
#include "support/test_client.h"

namespace qb::test {

struct Company {
  // A fresh installation waits for its first-run setup; a set-up one starts as a copy of a company
  // set up once per test program through /setup ("Test Shop", admin/secret), which saves every
  // test the provisioning.
  enum class Start { fresh, set_up };

  TempDir dir;
  std::unique_ptr<App> app;
  explicit Company(bool cloud = false);
  explicit Company(Start start);
  Db db() { return open_connection(app->config().desktop_db); }
  // The admin signed in: desktop first-run setup as `username` on a fresh installation; on a
  // set-up one, a sign-in as admin/secret.
  TestClient setup_admin(const std::string& username = "admin", const std::string& password = "secret");
  // Cloud mode: a new company signed up through /start, its owner (owner/longpass1) signed in.
  TestClient sign_up(const std::string& company = "Bulut");
  // Adds a user through the users page (the admin client must be signed in).
  void add_user(TestClient& admin, const std::string& username, const std::string& role,
                const std::vector<std::string>& sections = {}, const std::string& password = "pass1234");
  TestClient sign_in(const std::string& username, const std::string& password = "pass1234");
  int64_t user_id(const std::string& username);

 private:
  bool set_up_ = false;
};

// The flash messages shown on the next rendered page.
std::string next_page(TestClient& c, const std::string& path = "/dashboard");

// The last toast shown on the next page: "<level>: <text>", or "" when none.
std::string toast(TestClient& c);

// Runs `fn` and returns the status and text of the HttpError it throws (0 and "" when none).
template <class F>
std::pair<int, std::string> refusal(F&& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    return {e.status, e.detail_text()};
  }
  return {0, ""};
}

}  // namespace qb::test
