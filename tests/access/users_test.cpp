/*
 * Covers the user administration routes under /settings/users: creating users, changing their
 * sections, store, role, status and password, and rendering the users page. Most actions are
 * posted by the administrator's browser client, and their effect is read back from app_user or
 * from the flash message on the next page load. A JSON client is used where the exact status and
 * detail matter.
 */
#include <gtest/gtest.h>

#include "access/access.h"
#include "support/company.h"

using namespace qb;
using namespace qb::test;

namespace {

// Returns no value both when the user does not exist and when their sections column is NULL, which
// stands for all sections.
std::optional<std::string> stored_sections(Company& co, const std::string& username) {
  Db db = co.db();
  SQLite::Statement q(db, "SELECT sections FROM app_user WHERE username=?");
  q.bind(1, username);
  if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
  return q.getColumn(0).getString();
}

// Builds the per-user action path from the named user's id; for an unknown name, user_id gives -1.
std::string path_of(Company& co, const std::string& username, const std::string& action) {
  return "/settings/users/" + std::to_string(co.user_id(username)) + "/" + action;
}

}  // namespace

TEST(Users, SectionsStoredInMenuOrderOrNullForAll) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "all", "manager", {"sales", "warehouse", "parties", "money", "reports", "admin"});
  co.add_user(admin, "two", "viewer", {"reports", "sales"});
  co.add_user(admin, "junk", "viewer", {"nonsense"});
  // Ticking all six sections is stored as NULL, the same as no limit, and a list made only of
  // unknown names also collapses to NULL.
  EXPECT_EQ(stored_sections(co, "all"), std::nullopt);
  // The posted order (reports, sales) is not kept; the stored list follows menu order.
  EXPECT_EQ(stored_sections(co, "two"), "sales,reports");
  EXPECT_EQ(stored_sections(co, "junk"), std::nullopt);

  admin.post_form(path_of(co, "all", "sections"), {{"sections", "money"}, {"sections", "sales"}});
  EXPECT_EQ(stored_sections(co, "all"), "sales,money");
  // Posting no sections at all resets the user to NULL, that is, no limit.
  admin.post_form(path_of(co, "all", "sections"), {});
  EXPECT_EQ(stored_sections(co, "all"), std::nullopt);
}

TEST(Users, CreateRefusalsAreFlashedAndWriteNothing) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "Kassa", "cashier");
  struct Case { Fields fields; const char* flash; };
  std::vector<Case> cases = {
      {{{"username", "kassa"}, {"password", "12345"}}, "That username already exists"},
      {{{"username", "  "}, {"password", "12345"}}, "Enter a username and a 4+ character password"},
      {{{"username", "x"}, {"password", "123"}}, "Enter a username and a 4+ character password"},
      {{{"username", "y"}, {"password", "12345"}, {"role", "owner"}}, "Enter a username and a 4+ character password"},
  };
  // Every refusal redirects back to the users page with a flash. "kassa" clashes with the existing
  // "Kassa", so the username check ignores case, and an unknown role gets the same message as a
  // blank name or a short password.
  for (auto& k : cases) {
    auto r = admin.post_form("/settings/users/create", k.fields, {{"Accept-Language", "en"}});
    EXPECT_EQ(r.location(), "/settings/users");
    auto page = admin.get("/settings/users", {{"Accept-Language", "en"}});
    EXPECT_NE(page.body.find(k.flash), std::string::npos) << k.flash;
  }
  Db db = co.db();
  // Only the administrator and Kassa exist, so none of the refused forms wrote a row.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM app_user"), 2);
}

TEST(Users, UnknownStoreIsRefusedOnCreateAndAssign) {
  Company co;
  auto admin = co.setup_admin();
  TestClient api(*co.app, false);
  api.cookies = admin.cookies;
  // An unknown store id is refused with 400 "bad store", and user_id returning -1 shows that no
  // user was created.
  auto r = api.post_form("/settings/users/create", {{"username", "s"}, {"password", "12345"}, {"store_id", "999"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "bad store");
  EXPECT_EQ(co.user_id("s"), -1);

  auto s = api.post_form(path_of(co, "admin", "store"), {{"store_id", "999"}});
  EXPECT_EQ(s.status, 400);
  EXPECT_EQ(s.json_body()["detail"], "bad store");
  Db db = co.db();
  int64_t main_store = query_int(db, "SELECT id FROM store WHERE code='MAIN'").value();
  // A value with a fractional part, such as the main store's id followed by ".7", is accepted, and
  // the integer part is stored as the store id, as the next check reads back.
  EXPECT_EQ(api.post_form(path_of(co, "admin", "store"), {{"store_id", std::to_string(main_store) + ".7"}}).status, 303);
  EXPECT_EQ(query_int(db, "SELECT store_id FROM app_user WHERE username='admin'"), main_store);
}

TEST(Users, UnknownIdsAndRolesAnswerWithStatus) {
  Company co;
  auto admin = co.setup_admin();
  TestClient api(*co.app, false);
  api.cookies = admin.cookies;
  // Every per-user action on an unknown id answers 404, even with all fields filled in validly.
  for (const char* action : {"store", "sections", "active", "password", "role"}) {
    Fields f = {{"password", "12345"}, {"role", "viewer"}, {"username", "z"}};
    EXPECT_EQ(api.post_form(std::string("/settings/users/999/") + action, f).status, 404) << action;
  }
  // A role outside the known set is refused with 400 rather than stored.
  auto bad = api.post_form(path_of(co, "admin", "role"), {{"role", "owner"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["detail"], "bad role");
}

TEST(Users, TheLastActiveAdministratorStays) {
  Company co;
  auto admin = co.setup_admin();
  const std::string last_admin = "At least one admin must remain";
  auto flash_after = [&](const std::string& path, const Fields& f) {
    admin.post_form(path, f, {{"Accept-Language", "en"}});
    return admin.get("/settings/users", {{"Accept-Language", "en"}}).body;
  };
  // With a single administrator, self-demotion is refused, and deactivating one's own account is
  // refused separately; &#39; is the escaped apostrophe in the rendered page.
  EXPECT_NE(flash_after(path_of(co, "admin", "role"), {{"role", "manager"}}).find(last_admin), std::string::npos);
  EXPECT_NE(flash_after(path_of(co, "admin", "active"), {}).find("You can&#39;t deactivate your own account"),
            std::string::npos);

  co.add_user(admin, "boss2", "admin");
  // Two admins: demoting one is allowed once, then the rule holds again.
  EXPECT_NE(flash_after(path_of(co, "boss2", "role"), {{"role", "viewer"}}).find("Role updated"), std::string::npos);
  EXPECT_NE(flash_after(path_of(co, "admin", "role"), {{"role", "viewer"}}).find(last_admin), std::string::npos);

  // An inactive administrator cannot be demoted while only one active one remains.
  admin.post_form(path_of(co, "boss2", "role"), {{"role", "admin"}});
  EXPECT_NE(flash_after(path_of(co, "boss2", "active"), {}).find("Status updated"), std::string::npos);
  EXPECT_NE(flash_after(path_of(co, "boss2", "role"), {{"role", "cashier"}}).find(last_admin), std::string::npos);
  // Reactivating is always allowed.
  EXPECT_NE(flash_after(path_of(co, "boss2", "active"), {}).find("Status updated"), std::string::npos);
  // After the reactivation both are active administrators again, so the count is two.
  Db db = co.db();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM app_user WHERE role='admin' AND active=1"), 2);
}

TEST(Users, PasswordResetTakesEffect) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "kassa", "cashier");
  // "abc" is below the four-character minimum, so the reset is ignored and the default password
  // still signs in.
  admin.post_form(path_of(co, "kassa", "password"), {{"password", "abc"}});
  co.sign_in("kassa", "pass1234");  // too short: unchanged
  admin.post_form(path_of(co, "kassa", "password"), {{"password", "newpass"}});
  TestClient c(*co.app);
  // After the accepted reset, the old password fails with 401.
  EXPECT_EQ(c.post_form("/login", {{"username", "kassa"}, {"password", "pass1234"}}).status, 401);
  co.sign_in("kassa", "newpass");
}

TEST(Users, PageListsUsersForAdminsOnly) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "kassa", "cashier", {"sales"});
  auto page = admin.get("/settings/users");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("value=\"kassa\""), std::string::npos);
  auto kassa = co.sign_in("kassa");
  // A cashier gets 403 on the users page.
  EXPECT_EQ(kassa.get("/settings/users").status, 403);
}

// A user's section ticks are the sections their role works in, ticked as far as their access allows.
TEST(Users, PageTicksTheSectionsTheRoleWorksIn) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "kassa", "cashier");
  co.add_user(admin, "sat", "cashier", {"sales"});
  co.add_user(admin, "eye", "viewer");
  auto page = admin.get("/settings/users", {{"Accept-Language", "en"}});
  struct Case {
    std::string user;
    std::vector<std::string> offered, ticked;
  } cases[] = {
      {"kassa", {"sales", "warehouse", "parties"}, {"sales", "warehouse", "parties"}},
      {"sat", {"sales", "warehouse", "parties"}, {"sales"}},
      {"eye", {"warehouse", "parties", "reports"}, {"warehouse", "parties", "reports"}},
      {"admin", {"sales", "warehouse", "parties", "money", "reports", "admin"},
       {"sales", "warehouse", "parties", "money", "reports", "admin"}},
  };
  // A cashier is offered sales, warehouse and parties, and a viewer warehouse, parties and
  // reports. With no stored sections, every offered box is ticked, while "sat" has only sales
  // ticked.
  for (const auto& c : cases) {
    // Each user's section form is found by its action attribute and cut off at the next closing
    // form tag, so ticks are never read from another user's form.
    const std::string action = "action=\"" + path_of(co, c.user, "sections") + "\"";
    auto from = page.body.find(action);
    ASSERT_NE(from, std::string::npos) << c.user;
    const std::string form = page.body.substr(from, page.body.find("</form>", from) - from);
    std::vector<std::string> offered, ticked;
    for (const auto& s : SECTIONS) {
      auto at = form.find("value=\"" + s + "\"");
      if (at == std::string::npos) continue;
      offered.push_back(s);
      // The tick is read right after the value attribute: 7 characters of value=", then the name,
      // then its closing quote put the check at at + s.size() + 8, where the next 8 characters
      // must be " checked"; for sales that is at + 13.
      if (form.compare(at + s.size() + 8, 8, " checked") == 0) ticked.push_back(s);
    }
    EXPECT_EQ(offered, c.offered) << c.user;
    EXPECT_EQ(ticked, c.ticked) << c.user;
  }
}

// Password minimums count characters: Turkmen and Russian letters take two bytes each.
TEST(Users, PasswordMinimumsCountCharacters) {
  Company co;
  auto admin = co.setup_admin();
  struct Case {
    std::string password;
    bool accepted;
  } cases[] = {{"şç", false}, {"жжж", false}, {"abc", false}, {"şçöü", true}, {"пароль", true}, {"abcd", true}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case creates a fresh user (u1, u2 and so on), and user_id above zero means the form was
    // accepted.
    const std::string name = "u" + std::to_string(++n);
    admin.post_form("/settings/users/create", {{"username", name}, {"role", "cashier"}, {"password", c.password}});
    EXPECT_EQ(co.user_id(name) > 0, c.accepted) << c.password;
  }
  co.add_user(admin, "kassa", "cashier");
  for (const auto& c : cases) {
    // A refused reset leaves the earlier password in place, so signing in with the refused one
    // fails, while an accepted reset takes effect at once.
    admin.post_form(path_of(co, "kassa", "password"), {{"password", c.password}});
    TestClient t(*co.app);
    EXPECT_EQ(t.post_form("/login", {{"username", "kassa"}, {"password", c.password}}).status == 303, c.accepted)
        << c.password;
  }
}
