#include "access_fixture.h"

#include <gtest/gtest.h>

namespace qb::test {

Company::Company(bool cloud) {
  app = build_app(make_config(dir.path(), cloud));
  desktop_start_work(*app);
}

TestClient Company::setup_admin(const std::string& username, const std::string& password) {
  TestClient c(*app);
  // Set up in English: the seeded names are English, as the tests read them.
  auto r = c.post_form("/setup", {{"company", "Test Shop"}, {"username", username}, {"password", password}},
                       {{"Accept-Language", "en"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/welcome");
  return c;
}

void Company::add_user(TestClient& admin, const std::string& username, const std::string& role,
                       const std::vector<std::string>& sections, const std::string& password) {
  Fields f = {{"username", username}, {"role", role}, {"password", password}, {"full_name", username + " Name"}};
  for (const auto& s : sections) f.emplace_back("sections", s);
  auto r = admin.post_form("/settings/users/create", f);
  EXPECT_EQ(r.status, 303);
}

TestClient Company::sign_in(const std::string& username, const std::string& password) {
  TestClient c(*app);
  auto r = c.post_form("/login", {{"username", username}, {"password", password}});
  EXPECT_EQ(r.status, 303) << username;
  return c;
}

int64_t Company::user_id(const std::string& username) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM app_user WHERE username=?");
  q.bind(1, username);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

std::string next_page(TestClient& c, const std::string& path) { return c.get(path).body; }

}  // namespace qb::test
