/*
 * Covers the single-company flow: first-run setup, sign-in, sign-out, and how changes to a user's
 * role, status or name reach sessions that are already open. Setup and sign-in are posted as forms
 * through TestClient. Outcomes are read back from the company database, mostly from app_user, the
 * settings and the audit table, and from the redirect each page gives.
 */
#include <gtest/gtest.h>

#include "support/company.h"

using namespace qb;
using namespace qb::test;

namespace {
// Falls back to -1 when the query yields no value, so a missing row cannot pass for a count of
// zero.
int64_t count(Db& db, const std::string& sql) { return query_int(db, sql).value_or(-1); }
}  // namespace

TEST(FirstRun, EveryEntryLeadsToSetupUntilAnAdminExists) {
  Company co;
  TestClient c(*co.app);
  // Until setup has run, the root and sign-in pages both redirect to setup, while a protected page
  // goes to sign-in first.
  EXPECT_EQ(c.get("/").location(), "/setup");
  EXPECT_EQ(c.get("/login").location(), "/setup");
  EXPECT_EQ(c.get("/dashboard").location(), "/login");  // and /login sends on to /setup
  EXPECT_EQ(c.get("/setup").status, 200);

  // Names are trimmed on the way in, and an empty full name falls back to the username, as the
  // full_name='boss' check shows.
  auto r = c.post_form("/setup", {{"company", " Çaý Öý "}, {"username", " boss "}, {"full_name", ""},
                                  {"password", "1234"}, {"currency", "tmt"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/welcome");
  auto welcome = c.get("/welcome");
  EXPECT_EQ(welcome.status, 200);
  EXPECT_NE(welcome.body.find("boss"), std::string::npos);  // shown as the user's name

  Db db = co.db();
  EXPECT_EQ(get_setting(db, "shop_name"), "Çaý Öý");
  EXPECT_EQ(get_setting(db, "cur_primary"), "TMT");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM app_user WHERE username='boss' AND role='admin' AND full_name='boss'"), 1);
  // Once an administrator exists, setup redirects to sign-in and the root goes to the dashboard.
  EXPECT_EQ(c.get("/setup").location(), "/login");
  EXPECT_EQ(c.get("/").location(), "/dashboard");

  // A second setup attempt changes nothing.
  TestClient other(*co.app);
  // A later setup post is redirected without creating a user, so the count stays at one.
  EXPECT_EQ(other.post_form("/setup", {{"company", "X"}, {"username", "x"}, {"password", "12345"}}).location(), "/login");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM app_user"), 1);
}

TEST(FirstRun, RefusesShortPasswordOrBlankNamesAndWritesNothing) {
  Company co;
  TestClient c(*co.app);
  struct Case { const char* company; const char* username; const char* password; };
  // Each case breaks one rule: a three-character password, or a company or username that is blank
  // after trimming.
  for (auto k : {Case{"Shop", "admin", "123"}, Case{"  ", "admin", "12345"}, Case{"Shop", " ", "12345"}}) {
    auto r = c.post_form("/setup", {{"company", k.company}, {"username", k.username}, {"password", k.password}});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Fill in shop name, username and a password (4+ chars)."), std::string::npos);
  }
  Db db = co.db();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM app_user"), 0);
  // A refused setup leaves no user and no warehouse behind, so nothing is seeded before validation
  // passes.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM warehouse"), 0);
}

TEST(SignIn, CaseAndBlanksIgnoredStoredNameKeptAndAudited) {
  Company co;
  co.setup_admin();
  TestClient c(*co.app);
  // The typed name is upper case with a trailing blank yet signs in as admin; setup_admin's
  // password is "secret".
  auto r = c.post_form("/login", {{"username", "ADMIN "}, {"password", "secret"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/dashboard");
  EXPECT_EQ(c.get("/dashboard").status, 200);
  Db db = co.db();
  SQLite::Statement q(db, "SELECT user_id, row_id, notes, table_name FROM audit WHERE action='login'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt64(), co.user_id("admin"));
  // The audit row carries the stored username rather than the typed one, and it points at the
  // app_user table.
  EXPECT_EQ(q.getColumn(2).getString(), "admin");
  EXPECT_EQ(q.getColumn(3).getString(), "app_user");
}

TEST(SignIn, FailuresLookAlikeAndAreAudited) {
  Company co;
  auto admin = co.setup_admin();
  // In the third case a deactivated user gives the correct password, and it must fail exactly like
  // a wrong password or an unknown name.
  co.add_user(admin, "gone", "cashier");
  admin.post_form("/settings/users/" + std::to_string(co.user_id("gone")) + "/active", {});
  struct Case { const char* username; const char* password; };
  for (auto k : {Case{"admin", "wrong"}, Case{"nobody", "secret"}, Case{"gone", "pass1234"}}) {
    TestClient c(*co.app);
    auto r = c.post_form("/login", {{"username", k.username}, {"password", k.password}});
    EXPECT_EQ(r.status, 401) << k.username;
    EXPECT_NE(r.body.find("Invalid username or password"), std::string::npos);
    // Each failure is sent with no-store and leaves no session behind, so the dashboard still
    // redirects.
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(c.get("/dashboard").location(), "/login");
  }
  Db db = co.db();
  // Failed attempts are audited with neither user nor row id, only the typed username in notes, as
  // the single 'username=gone' row shows.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM audit WHERE action='login_failed' AND user_id IS NULL AND row_id IS NULL"), 3);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM audit WHERE notes='username=gone'"), 1);
}

TEST(SignIn, SignOutClearsTheSessionAndIsAudited) {
  Company co;
  auto c = co.setup_admin();
  auto r = c.post_form("/logout", {});
  EXPECT_EQ(r.location(), "/login");
  EXPECT_EQ(c.get("/dashboard").location(), "/login");
  Db db = co.db();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM audit WHERE action='logout' AND notes='admin'"), 1);
}

TEST(StaleRights, RoleAndStatusChangesReachOpenSessionsAtOnce) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "second", "admin");
  auto second = co.sign_in("second");
  EXPECT_EQ(second.get("/settings/users").status, 200);

  std::string uid = std::to_string(co.user_id("second"));
  // The role is checked against the stored row on each request, so the demotion refuses the very
  // next page without a new sign-in.
  admin.post_form("/settings/users/" + uid + "/role", {{"role", "cashier"}});
  auto refused = second.get("/settings/users");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("Rugsat ýok — siziň wezipäňiz muny edip bilmeýär"), std::string::npos);

  // Deactivating ends the session outright: the next request redirects and the client's cookies
  // are cleared.
  admin.post_form("/settings/users/" + uid + "/active", {});
  EXPECT_EQ(second.get("/dashboard").location(), "/login");
  EXPECT_TRUE(second.cookies.empty());  // the whole session is gone
}

TEST(StaleRights, RenamedByAnotherSignsOutButOwnRenameDoesNot) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "clerk", "cashier");
  auto clerk = co.sign_in("clerk");
  // A rename done by another user signs the renamed user out at their next request.
  admin.post_form("/settings/users/" + std::to_string(co.user_id("clerk")) + "/profile",
                  {{"username", "clerk2"}, {"full_name", "C"}});
  EXPECT_EQ(clerk.get("/dashboard").location(), "/login");

  // Renaming oneself keeps the session, and the dashboard shows the new full name at once.
  admin.post_form("/settings/users/" + std::to_string(co.user_id("admin")) + "/profile",
                  {{"username", "owner"}, {"full_name", "The Owner"}});
  auto page = admin.get("/dashboard");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("The Owner"), std::string::npos);
}

// The setup form's language names the seeded rows; its password minimum counts characters, not bytes.
TEST(FirstRun, SetupInRussianSeedsRussianNamesAndCountsCharacters) {
  Company co;
  TestClient c(*co.app);
  const Headers ru = {{"Accept-Language", "ru-RU,ru;q=0.9"}};
  // Three Russian letters are six bytes but three characters, below the minimum of four; four
  // letters pass.
  auto short_pw = c.post_form("/setup", {{"company", "Магазин"}, {"username", "boss"}, {"password", "жжж"}}, ru);
  EXPECT_EQ(short_pw.status, 400);
  EXPECT_EQ(c.post_form("/setup", {{"company", "Магазин"}, {"username", "boss"}, {"password", "жжжж"}}, ru).status, 303);
  Db db = co.db();
  SQLite::Statement q(db, "SELECT name FROM warehouse WHERE code = 'MAIN'");
  ASSERT_TRUE(q.executeStep());
  // With the setup request in Russian, the seeded MAIN warehouse and WALK-IN customer get Russian
  // names.
  EXPECT_EQ(q.getColumn(0).getString(), "Основной склад");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM party WHERE code = 'WALK-IN' AND name = 'Розничный покупатель'"), 1);
}
