/*
 * Covers the section rules of access control: which section a URL path belongs to, how a stored
 * section list is parsed and normalised, and how routes declared with a role and sections admit or
 * refuse a user. The last two tests render the dashboard menu for several roles and check that
 * every link it offers opens with 200 and every hidden one answers 403.
 */
#include <gtest/gtest.h>

#include "access/access.h"
#include "support/company.h"

using namespace qb;
using namespace qb::test;

TEST(Sections, PathPrefixesMatchWholeSegments) {
  struct Case { const char* path; const char* section; };
  // Prefixes match whole path segments: /settings and anything under /settings/ are admin, but
  // /settingsx, the dashboard, the API search and the root belong to no section and map to "".
  for (auto k : {Case{"/settings", "admin"}, Case{"/settings/users/3/role", "admin"}, Case{"/settingsx", ""},
                 Case{"/pos", "sales"}, Case{"/pos/sale", "sales"}, Case{"/stock-counts/4/complete", "warehouse"},
                 Case{"/fx", "money"}, Case{"/dashboard", ""}, Case{"/api/items/search", ""}, Case{"/", ""}}) {
    EXPECT_EQ(section_of_path(k.path).value_or(""), k.section) << k.path;
  }
}

TEST(Sections, ParseAndClean) {
  // Empty input and input with no known section yield no set at all, while unknown names mixed
  // with known ones are simply dropped.
  EXPECT_FALSE(parse_sections(""));
  EXPECT_FALSE(parse_sections("bogus, ,"));
  EXPECT_EQ(*parse_sections("reports, sales,x"), (std::set<std::string>{"reports", "sales"}));
  // sections_json gives the names in alphabetical order, whereas clean_sections writes them back
  // in menu order with duplicates removed.
  EXPECT_EQ(sections_json("sales,reports"), json({"reports", "sales"}));
  EXPECT_EQ(clean_sections({"reports", "sales", "sales"}), "sales,reports");
}

TEST(Sections, GateByStoredSectionsWhileAdminsAlwaysPass) {
  Company co;
  auto admin = co.setup_admin();
  // A warehouse page and a section-less page, as later subsystems declare them.
  co.app->router().get("/purchases", [](Context&) { return Response::text("purchases"); }, {role(OPERATIONS)});
  co.app->router().get("/api/probe", [](Context&) { return Response::text("probe"); },
                       {role(ALL_ROLES), sections({"sales", "warehouse"})});
  // "free" has no stored sections and so passes every section its role allows; "till" is limited
  // to sales and "books" to reports.
  co.add_user(admin, "free", "cashier");
  co.add_user(admin, "till", "cashier", {"sales"});
  co.add_user(admin, "books", "viewer", {"reports"});
  auto free = co.sign_in("free");
  auto till = co.sign_in("till");
  auto books = co.sign_in("books");
  EXPECT_EQ(free.get("/purchases").status, 200);
  auto refused = till.get("/purchases");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("Rugsat ýok — bu bölüme girip bilmeýärsiňiz"), std::string::npos);
  // Pages without a section, like the dashboard, stay open to a restricted user, and /api/probe
  // admits "till" because sales is one of its two sections.
  EXPECT_EQ(till.get("/dashboard").status, 200);
  EXPECT_EQ(till.get("/api/probe").status, 200);
  // A client built with false gets the refusal as JSON, with the reason in its detail field
  // instead of a page.
  TestClient books_api(*co.app, false);
  books_api.cookies = books.cookies;
  auto no = books_api.get("/api/probe");
  EXPECT_EQ(no.status, 403);
  EXPECT_EQ(no.json_body()["detail"], "Your access level doesn't include this section");

  Db db = co.db();
  // A narrow section list stored on the administrator changes nothing, since admins pass the
  // section gate regardless.
  db.exec("UPDATE app_user SET sections='sales' WHERE username='admin'");
  EXPECT_EQ(admin.get("/settings/users").status, 200);
}

TEST(Sections, MenuShowsOnlyUsableSections) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "till", "cashier", {"sales", "money"});
  auto till = co.sign_in("till");
  auto page = till.get("/dashboard", {{"Accept-Language", "en"}});
  EXPECT_NE(page.body.find("href=\"/pos\""), std::string::npos);
  EXPECT_EQ(page.body.find("href=\"/cash\""), std::string::npos);  // money is outside a cashier's work
  // The items page is not offered because warehouse is not among this cashier's sections.
  EXPECT_EQ(page.body.find("href=\"/items\""), std::string::npos);
  EXPECT_NE(admin.get("/dashboard").body.find("href=\"/settings/users\""), std::string::npos);
}

// The menu offers exactly the pages the routes let the user open: nothing that answers 403.
TEST(Sections, MenuOffersOnlyPagesTheRoleMayOpen) {
  Company co;
  auto admin = co.setup_admin();
  co.add_user(admin, "till", "cashier");
  co.add_user(admin, "boss", "manager");
  co.add_user(admin, "eye", "viewer");
  struct Case {
    std::string user;
    std::vector<std::string> offered, hidden;
  } cases[] = {
      {"till",
       {"/pos", "/items", "/purchases", "/customers", "/suppliers", "/returns/sale/new"},
       {"/items/new", "/uoms", "/warehouses", "/cash", "/journal", "/settings/users", "/settings/company", "/returns",
        "/returns/purchase/new"}},
      {"boss",
       {"/pos", "/items/new", "/uoms", "/warehouses", "/cash", "/journal", "/settings/company", "/returns",
        "/returns/sale/new", "/returns/purchase/new"},
       {"/settings/users", "/settings/stores"}},
      {"eye",
       {"/items", "/customers"},
       {"/pos", "/items/new", "/uoms", "/purchases", "/cash", "/settings/company", "/returns", "/returns/sale/new",
        "/returns/purchase/new"}},
      {"admin", {"/items/new", "/settings/users", "/settings/stores"}, {}},
  };
  for (const auto& c : cases) {
    // The administrator's existing client is reused; the other users sign in fresh.
    TestClient who = c.user == "admin" ? admin : co.sign_in(c.user);
    auto page = who.get("/dashboard");
    ASSERT_EQ(page.status, 200) << c.user;
    for (const auto& href : c.offered) {
      EXPECT_NE(page.body.find("href=\"" + href + "\""), std::string::npos) << c.user << " misses " << href;
      // Each offered link must also open, so a menu entry that answers 403 fails here; each hidden
      // link must be refused, not merely unlisted.
      EXPECT_EQ(who.get(href).status, 200) << c.user << " " << href;
    }
    for (const auto& href : c.hidden) {
      EXPECT_EQ(page.body.find("href=\"" + href + "\""), std::string::npos) << c.user << " offered " << href;
      EXPECT_EQ(who.get(href).status, 403) << c.user << " " << href;
    }
  }
}
