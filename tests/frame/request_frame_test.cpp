/*
 * Drives an App in process through TestClient and checks the request pipeline around the routes:
 * body-size caps, JSON versus HTML error replies, flash messages, language and currency choice,
 * session cookie attributes, tenancy, client address resolution, static files and per-App
 * templates. FrameApp owns a temporary data folder and an App with probe routes that echo what the
 * Context worked out. Its shared handler_runs counter shows whether any counting route ran. A
 * TestClient built with false acts as a non-browser client and gets JSON errors, while the default
 * gets HTML pages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "frame/app.h"
#include "support/fixture.h"
#include "support/test_client.h"

using namespace qb;
using namespace qb::test;

namespace {

// An application over a temp data folder with a few probe routes.
struct FrameApp {
  // Declared before app, so the folder is created before the App that uses it and removed only
  // after that App is destroyed.
  TempDir dir;
  std::unique_ptr<App> app;
  std::atomic<int> handler_runs{0};

  // The cloud flag goes into the config; the tests below show it adds Secure to the session cookie
  // and makes database routes need a selected company.
  explicit FrameApp(bool cloud = false) {
    app = std::make_unique<App>(make_config(dir.path(), cloud));
    add_probe_routes(*app);
  }

  // A separate method so a second App, as in the restart test, can get the same probe routes.
  void add_probe_routes(App& a) {
    auto& r = a.router();
    r.get("/t/lang", [](Context& c) { return Response::text(c.lang); });
    r.get("/t/addr", [](Context& c) { return Response::text(c.client_addr()); });
    r.post("/t/login", [](Context& c) {
      // The signed-in user's role comes from the posted form, so one route can sign in a cashier
      // or an admin.
      c.session["user"] = {{"id", 1}, {"username", "u"}, {"full_name", "U"}, {"role", c.form_or("role")}};
      return Response::text("ok");
    });
    // Throws out of the handler to exercise the unhandled-failure path: the status, the friendly
    // text, the technical detail and the log entry.
    r.get("/t/boom", [](Context&) -> Response { throw std::runtime_error("kaboom in the ledger"); });
    // Two messages, the second with the warning category, which the rendered page shows with the
    // text-bg-warning class.
    r.post("/t/flash", [](Context& c) {
      c.flash("First saved");
      c.flash("Second warned", "warning");
      return Response::redirect("/t/page");
    });
    r.get("/t/page", [](Context& c) {
      return c.render("error.html", {{"code", "200"}, {"detail", "page"}, {"back_url", "/"}});
    });
    // connect() is where tenancy is enforced; in cloud mode with no company chosen the request
    // ends in a 400 before the text reply.
    r.get("/t/db", [](Context& c) {
      c.connect();
      return Response::text("connected");
    });
    // One lambda is shared by three routes, so any rise in handler_runs means a handler was
    // reached.
    auto count = [this](Context&) {
      ++handler_runs;
      return Response::text("ran");
    };
    r.post("/t/any", count);
    r.post("/api/v1/sync/push", count);
    r.post("/api/v1/items", count);
  }
};

std::string big(std::size_t n) { return std::string(n, 'x'); }

}  // namespace

TEST(BodyLimit, CapsByPathBeforeTheRouteRuns) {
  FrameApp f;
  TestClient c(*f.app, false);
  struct Case { const char* path; std::size_t size; int status; };
  // Per path, 13 << 20 (13,631,488 bytes) is refused on both /t/any and the sync push, while 12 <<
  // 20 still passes on /t/any; items take 200 KiB but not 300 KiB.
  for (auto k : {Case{"/t/any", 13u << 20, 413}, Case{"/api/v1/sync/push", 13u << 20, 413},
                 Case{"/api/v1/sync/push", 1u << 20, 200}, Case{"/api/v1/items", 300u << 10, 413},
                 Case{"/api/v1/items", 200u << 10, 200}, Case{"/t/any", 12u << 20, 200}}) {
    int before = f.handler_runs;
    auto r = c.send("POST", k.path, big(k.size), {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.size;
    if (k.status == 413) {
      EXPECT_EQ(r.json_body(), json({{"error", "Request body too large"}}));
      // An unchanged counter proves the 413 came before routing, not from the handler.
      EXPECT_EQ(f.handler_runs, before);
    }
  }
  Request offsite;
  offsite.path = "/cloud/backup";
  // body_cap can be asked directly; 62914560 is 60 × 1,048,576 for this path.
  EXPECT_EQ(f.app->body_cap(offsite), 62914560u);
}

TEST(BodyLimit, UnreadableLengthCountsAsZero) {
  FrameApp f;
  TestClient c(*f.app, false);
  // An unparseable Content-Length is read as zero, so the size check lets it through and the
  // handler still runs.
  auto r = c.send("POST", "/t/any", "abc", {{"Content-Length", "abc"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(f.handler_runs, 1);
}

TEST(Errors, UnknownPathJsonOrPage) {
  FrameApp f;
  TestClient api(*f.app, false);
  auto r = api.get("/no/such/page");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json_body(), json({{"detail", "Not Found"}}));
  // A GET to a POST-only path gets 405, not 404.
  auto m = api.get("/t/flash");
  EXPECT_EQ(m.status, 405);

  TestClient browser(*f.app);
  // A Referer on this same host is cut to its path and query to make the page's back link.
  auto p = browser.get("/no/such/page", {{"Referer", "http://testserver/items?q=1"}});
  EXPECT_EQ(p.status, 404);
  EXPECT_NE(p.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(p.body.find(">404<"), std::string::npos);
  EXPECT_NE(p.body.find("href=\"/items?q=1\""), std::string::npos);
}

TEST(Errors, UnhandledFailureShowsTechnicalsToAdminsOnly) {
  FrameApp f;
  const std::string friendly = "Something went wrong while processing this request. Nothing was saved.";
  struct Case { const char* role; bool browser; bool technical; };
  for (auto k : {Case{"cashier", true, false}, Case{"admin", true, true}, Case{"cashier", false, false},
                 Case{"admin", false, true}}) {
    // A new client each time, so that each case uses its own browser or API mode.
    TestClient c(*f.app, k.browser);
    c.post_form("/t/login", {{"role", k.role}});
    auto r = c.get("/t/boom");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find(friendly), std::string::npos) << r.body;
    // The exception text is in the body only for an admin, in both the HTML and the JSON reply.
    EXPECT_EQ(r.body.find("kaboom in the ledger") != std::string::npos, k.technical) << k.role;
    if (!k.browser) {
      auto j = r.json_body();
      EXPECT_EQ(j.contains("technical"), k.technical);
      if (k.technical) {
        EXPECT_EQ(j["technical"], "std::runtime_error: kaboom in the ledger");
      }
    }
  }
  // Every failure is logged whatever the role: a "--- METHOD path" line, then the exception type
  // and message.
  std::ifstream log(f.dir.path() / "errors.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("--- GET /t/boom\nstd::runtime_error: kaboom in the ledger"), std::string::npos);
}

TEST(Flash, ShownOnceOnTheNextRenderedPage) {
  FrameApp f;
  TestClient c(*f.app);
  auto r = c.post_form("/t/flash", {});
  // The flash POST answers 303; the messages wait in the session until a page is rendered.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/t/page");
  auto page = c.get("/t/page");
  EXPECT_NE(page.body.find("First saved"), std::string::npos);
  EXPECT_NE(page.body.find("Second warned"), std::string::npos);
  EXPECT_NE(page.body.find("text-bg-warning"), std::string::npos);
  // The first render used up the messages, so a second one shows none.
  auto again = c.get("/t/page");
  EXPECT_EQ(again.body.find("First saved"), std::string::npos);
}

TEST(Language, SessionChoiceThenAcceptLanguageThenTurkmen) {
  FrameApp f;
  struct Case { const char* header; const char* lang; };
  // Accept-Language is tried in order and matched on the primary tag regardless of case: de is
  // skipped and EN-gb gives en. An unsupported, empty or "*" header falls back to tk.
  for (auto k : {Case{"ru-RU,ru;q=0.9,en;q=0.8", "ru"}, Case{"de-DE", "tk"}, Case{"de;q=1, EN-gb;q=0.5", "en"},
                 Case{"", "tk"}, Case{"*", "tk"}}) {
    TestClient c(*f.app);
    EXPECT_EQ(c.get("/t/lang", {{"Accept-Language", k.header}}).body, k.lang) << k.header;
  }
  TestClient c(*f.app);
  EXPECT_EQ(c.post_form("/settings/lang", {{"lang", "en"}}).status, 303);
  // A choice saved through /settings/lang beats the Accept-Language header.
  EXPECT_EQ(c.get("/t/lang", {{"Accept-Language", "ru-RU,ru"}}).body, "en");
}

TEST(Language, SwitchValidatesAndGoesBackOnlyToOurOwnPages) {
  FrameApp f;
  TestClient c(*f.app, false);
  auto bad = c.post_form("/settings/lang", {{"lang", "de"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["detail"], "lang must be one of ['tk', 'ru', 'en']");
  // A missing lang is refused as well as an unknown one.
  EXPECT_EQ(c.post_form("/settings/lang", {}).status, 400);

  struct Case { const char* referer; const char* location; };
  // Only a root-relative path or an absolute URL on this host is kept. A protocol-relative "//" or
  // backslash start, a javascript: URL or a host that merely begins with testserver all send the
  // user to /dashboard.
  for (auto k : {Case{"", "/dashboard"}, Case{"http://testserver/items?q=a", "/items?q=a"},
                 Case{"/pos", "/pos"}, Case{"https://evil.example/x", "/dashboard"},
                 Case{"//evil.example/x", "/dashboard"}, Case{"/\\evil.example", "/dashboard"},
                 Case{"javascript:alert(1)", "/dashboard"}, Case{"http://testserver.evil/x", "/dashboard"}}) {
    Headers h;
    // An empty Referer is left out entirely instead of being sent blank.
    if (*k.referer) h.emplace("Referer", k.referer);
    auto r = c.post_form("/settings/lang", {{"lang", "ru"}}, h);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), k.location) << k.referer;
  }
}

TEST(DisplayCurrency, NeedsSignInAndAKnownCode) {
  FrameApp f;
  TestClient c(*f.app, false);
  auto anon = c.post_form("/settings/ccy", {{"ccy", "USD"}});
  // With no signed-in user, the currency switch redirects to /login before it checks the code.
  EXPECT_EQ(anon.status, 303);
  EXPECT_EQ(anon.location(), "/login");
  c.post_form("/t/login", {{"role", "admin"}});
  auto bad = c.post_form("/settings/ccy", {{"ccy", "EUR"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["detail"], "ccy must be USD or TMT");
  EXPECT_EQ(c.post_form("/settings/ccy", {{"ccy", "TMT"}}).status, 303);
}

TEST(SessionCookie, AttributesByMode) {
  for (bool cloud : {false, true}) {
    FrameApp f(cloud);
    TestClient c(*f.app);
    auto r = c.post_form("/settings/lang", {{"lang", "en"}});
    std::string cookie = r.header("Set-Cookie");
    // rfind with position 0 only succeeds at the start, so this checks that the cookie begins with
    // its name.
    EXPECT_EQ(cookie.rfind("quobanta_sess=", 0), 0u);
    for (const char* attr : {"HttpOnly", "SameSite=Lax", "Max-Age=28800", "Path=/"})
      EXPECT_NE(cookie.find(attr), std::string::npos) << attr;
    // Secure appears only in cloud mode, so local plain-HTTP use keeps the cookie.
    EXPECT_EQ(cookie.find("Secure") != std::string::npos, cloud);
  }
}

TEST(SessionCookie, SurvivesARestartWithTheSameSecret) {
  FrameApp f;
  TestClient c(*f.app);
  c.post_form("/settings/lang", {{"lang", "ru"}});
  // A second App over the same data folder accepts the cookie signed by the first and reads the
  // saved language.
  App restarted(make_config(f.dir.path()));
  f.add_probe_routes(restarted);
  TestClient again(restarted);
  again.cookies = c.cookies;
  EXPECT_EQ(again.get("/t/lang").body, "ru");
}

TEST(Tenancy, CloudRouteWithoutCompanyIsRefused) {
  FrameApp f(true);
  TestClient c(*f.app, false);
  auto r = c.get("/t/db");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "No company selected");
  // The refusal happens before any company storage is created, so the companies folder stays
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path() / "companies"));
}

TEST(ClientAddress, ForwardingHeadersOnlyFromTrustedProxies) {
  FrameApp f;
  TestClient c(*f.app);
  struct Case { const char* peer; Headers headers; const char* addr; };
  std::vector<Case> cases = {
      {"127.0.0.1", {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2 "}}, "2.2.2.2"},
      {"127.0.0.1", {{"CF-Connecting-IP", " 9.9.9.9 "}, {"X-Forwarded-For", "2.2.2.2"}}, "9.9.9.9"},
      {"127.0.0.1", {{"CF-Connecting-IP", "  "}}, "127.0.0.1"},
      {"10.0.0.5", {{"CF-Connecting-IP", "9.9.9.9"}, {"X-Forwarded-For", "2.2.2.2"}}, "10.0.0.5"},
      {"", {}, "?"},
  };
  for (auto& k : cases) {
    c.peer = k.peer;
    EXPECT_EQ(c.get("/t/addr", k.headers).body, k.addr) << k.peer;
  }
}

TEST(StaticFiles, ServedFromTheBundleAndNothingOutsideIt) {
  FrameApp f;
  TestClient c(*f.app);
  auto css = c.get("/static/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  // Static responses set no session cookie.
  EXPECT_TRUE(css.header("Set-Cookie").empty());
  EXPECT_EQ(c.get("/static/vendor/bootstrap.min.css").status, 200);
  // Parent-directory steps, plain or percent-encoded, get the same 404 as a missing file.
  for (const char* p : {"/static/../schema.sql", "/static/%2e%2e/schema.sql", "/static/js/../../schema.sql",
                        "/static/nope.css"}) {
    EXPECT_EQ(c.get(p).status, 404) << p;
  }
}

TEST(Templates, EachApplicationRendersItsOwnPages) {
  // Apps made and dropped one after another on one thread must never see each other's parsed pages.
  for (int round = 0; round < 20; ++round) {
    TempDir bundle;
    std::filesystem::create_directories(bundle.path() / "templates");
    // Each round writes different page text, so a page parsed by an earlier App would show the
    // wrong round.
    std::ofstream(bundle.path() / "templates" / "page.html") << "round " << round;
    Config cfg = make_config(bundle.path() / "data");
    cfg.bundle_dir = bundle.path();
    App app(cfg);
    app.router().get("/p", [](Context& c) { return c.render("page.html"); });
    TestClient c(app);
    EXPECT_EQ(c.get("/p").body, "round " + std::to_string(round));
  }
}
