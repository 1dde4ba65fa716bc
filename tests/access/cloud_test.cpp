/*
 * Exercises the multi-company mode, where Company(true) builds the app so that each sign-up
 * creates its own company database file named by a slug of the company name. Sign-up and sign-in
 * go through the HTTP routes with TestClient, and assertions then open the company file directly
 * to check what was written. The tests cover slug collisions, refusal and throttling of sign-ups,
 * a cap on the number of companies, sign-in by company name, and that one company's session and
 * audit never reach another company's file.
 */
#include <gtest/gtest.h>

#include "support/company.h"

using namespace qb;
using namespace qb::test;

namespace {

// Posts the sign-up form with a default username and an eight-character password; the currency is
// sent in lower case, and the first test expects it stored as TMT.
Result sign_up(TestClient& c, const std::string& company, const std::string& user = "owner",
               const std::string& password = "longpass1") {
  return c.post_form("/start", {{"company", company}, {"username", user}, {"password", password}, {"currency", "tmt"}});
}

// Opens the company's file at the path the app's config gives for a slug, so checks read what the
// routes wrote without going through a session.
Db company_db(Company& co, const std::string& slug) { return open_connection(tenant_db_path(co.app->config(), slug)); }

}  // namespace

TEST(CloudSignUp, CreatesTheCompanyAndSignsTheOwnerIn) {
  Company co(true);
  TestClient c(*co.app);
  // Before any company exists, the root page leads to sign-up, while the single-shop setup page
  // sends to sign-in instead.
  EXPECT_EQ(c.get("/").location(), "/start");
  EXPECT_EQ(c.get("/setup").location(), "/login");
  auto r = sign_up(c, "Türkmen Söwda");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/welcome");
  auto page = c.get("/welcome");
  EXPECT_EQ(page.status, 200);
  // The slug drops the Turkmen letters' marks and joins words with a hyphen: "Türkmen Söwda"
  // becomes turkmen-sowda.
  EXPECT_NE(page.body.find("Welcome! Your company sign-in ID is: turkmen-sowda"), std::string::npos);
  Db db = company_db(co, "turkmen-sowda");
  EXPECT_EQ(get_setting(db, "cur_primary"), "TMT");
  EXPECT_EQ(query_int(db, "SELECT id FROM app_user WHERE username='owner' AND role='admin'"), 1);

  TestClient twin(*co.app);
  // A name that reduces to the same slug (the double space and "!" vanish) gets the next free
  // suffix, -2, rather than sharing the first company's file.
  sign_up(twin, "Turkmen  Sowda!");
  EXPECT_NE(twin.get("/welcome").body.find("sign-in ID is: turkmen-sowda-2"), std::string::npos);
}

TEST(CloudSignUp, RefusalsAndTheDailyThrottle) {
  Company co(true);
  TestClient c(*co.app);
  struct Case { const char* company; const char* user; const char* password; };
  // Seven Turkmen letters are fourteen bytes but still seven characters.
  for (auto k : {Case{"", "u", "longpass1"}, Case{"Shop", " ", "longpass1"}, Case{"Shop", "u", "şçöüýňä"}}) {
    // Each case fails one rule: a blank company, a username that is blank after trimming, and a
    // password of seven characters, below eight even though it is fourteen bytes.
    auto r = sign_up(c, k.company, k.user, k.password);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Fill in company, username and a password (8+ characters)."), std::string::npos);
  }
  EXPECT_EQ(sign_up(c, "One").status, 303);
  EXPECT_EQ(sign_up(c, "Two").status, 303);
  auto sixth = sign_up(c, "Three");  // five attempts already counted, valid or not
  EXPECT_EQ(sixth.status, 429);
  EXPECT_NE(sixth.body.find("Too many signups from this connection today"), std::string::npos);
  // The throttled attempt leaves no database file for the refused company.
  EXPECT_FALSE(std::filesystem::exists(tenant_db_path(co.app->config(), "three")));
}

TEST(CloudSignUp, PausedAtTheTenantCap) {
  TempDir dir;
  Config cfg = make_config(dir.path(), true);
  cfg.max_tenants = 1;
  auto app = build_app(cfg);
  TestClient c(*app);
  EXPECT_EQ(sign_up(c, "First").status, 303);
  TestClient d(*app);
  // A different peer address keeps the per-connection sign-up throttle out of the way, so the 503
  // comes from the cap of one company alone.
  d.peer = "10.9.9.9";
  auto r = sign_up(d, "Second");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("Signups are temporarily paused"), std::string::npos);
}

TEST(CloudSignIn, CompanyByNameWrongCompanyLooksLikeWrongPassword) {
  Company co(true);
  TestClient owner(*co.app);
  sign_up(owner, "Türkmen Söwda");
  owner.post_form("/logout", {});

  TestClient c(*co.app);
  // Sign-in takes the company's display name rather than its slug, and the username match ignores
  // case.
  auto ok = c.post_form("/login", {{"company", "Türkmen Söwda"}, {"username", "OWNER"}, {"password", "longpass1"}});
  EXPECT_EQ(ok.status, 303);
  auto cookies = ok.headers.equal_range("Set-Cookie");
  bool company_cookie = false;
  for (auto it = cookies.first; it != cookies.second; ++it)
    if (it->second.rfind("qb_company=turkmen-sowda;", 0) == 0) {
      company_cookie = true;
      EXPECT_NE(it->second.find("Max-Age=31536000"), std::string::npos);
      EXPECT_NE(it->second.find("Secure"), std::string::npos);
    }
  EXPECT_TRUE(company_cookie);
  EXPECT_EQ(c.get("/dashboard").status, 200);
  // The sign-in page of this browser now suggests the company.
  TestClient fresh(*co.app);
  fresh.cookies["qb_company"] = "turkmen-sowda";
  EXPECT_NE(fresh.get("/login").body.find("value=\"turkmen-sowda\""), std::string::npos);

  // An unknown company and an empty one get the same 401 and text as a bad password, so the
  // response does not reveal whether a company exists.
  for (const char* company : {"No Such Shop", ""}) {
    TestClient bad(*co.app);
    auto r = bad.post_form("/login", {{"company", company}, {"username", "owner"}, {"password", "longpass1"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.body.find("Invalid company, username or password"), std::string::npos);
  }
}

TEST(CloudSignIn, ElevenFailedAttemptsFromOneAddressAreThrottled) {
  Company co(true);
  TestClient c(*co.app);
  // Ten failures from one address are each answered 401; the eleventh is refused with 429.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(c.post_form("/login", {{"company", "nope"}, {"username", "a"}, {"password", "b"}}).status, 401);
  auto r = c.post_form("/login", {{"company", "nope"}, {"username", "a"}, {"password", "b"}});
  EXPECT_EQ(r.status, 429);
  EXPECT_NE(r.body.find("Too many attempts"), std::string::npos);
  // The count is kept per peer address: the same client from another address is back to a plain
  // 401.
  c.peer = "10.1.1.1";
  EXPECT_EQ(c.post_form("/login", {{"company", "nope"}, {"username", "a"}, {"password", "b"}}).status, 401);
}

TEST(CloudIsolation, DeletedCompanyFileSignsTheSessionOut) {
  Company co(true);
  TestClient c(*co.app);
  sign_up(c, "Gone Soon");
  EXPECT_EQ(c.get("/dashboard").status, 200);
  // Removing the file under a live session makes the next request redirect to sign-in and drop the
  // session cookie.
  std::filesystem::remove(tenant_db_path(co.app->config(), "gone-soon"));
  auto r = c.get("/dashboard");
  EXPECT_EQ(r.location(), "/login");
  EXPECT_TRUE(c.cookies.find("quobanta_sess") == c.cookies.end());
}

TEST(CloudIsolation, TwoCompaniesSideBySideAndSignOutAuditedInItsOwn) {
  Company co(true);
  TestClient a(*co.app), b(*co.app);
  // A second address keeps the two sign-ups apart for the throttle; each company's dashboard then
  // shows only its own name.
  b.peer = "10.0.0.2";
  sign_up(a, "Alpha");
  sign_up(b, "Beta", "boss");
  EXPECT_NE(a.get("/dashboard").body.find("Alpha"), std::string::npos);
  EXPECT_NE(b.get("/dashboard").body.find("Beta"), std::string::npos);
  EXPECT_EQ(b.get("/dashboard").body.find("Alpha"), std::string::npos);
  b.post_form("/logout", {});
  Db beta = company_db(co, "beta");
  Db alpha = company_db(co, "alpha");
  // The sign-out is audited in the signing-out company's file, with the username in notes, and the
  // other file gets no logout row.
  EXPECT_EQ(query_int(beta, "SELECT COUNT(*) FROM audit WHERE action='logout' AND notes='boss'"), 1);
  EXPECT_EQ(query_int(alpha, "SELECT COUNT(*) FROM audit WHERE action='logout'"), 0);
}
