// The customer display: versions and states of a channel, who may push, the public page and logo,
// and the signed channels that keep one cloud company from reading another's cart.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "frame/text.h"
#include "pos/internal.h"
#include "pos/pos.h"
#include "pos_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

json poll(TestClient& c, const std::string& query) {
  // Every answer must be 200 and no-store, so a display never reads a state from a cache. Returns
  // the JSON body.
  auto r = c.get("/pos/display/state?" + query);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  return r.json_body();
}

void add_logo(Db& d, const std::string& etag) {
  // Creates the table when absent, so the helper works on a database that never had a logo.
  d.exec("CREATE TABLE IF NOT EXISTS company_logo(kind TEXT PRIMARY KEY, png BLOB NOT NULL)");
  SQLite::Statement q(d, "INSERT OR REPLACE INTO company_logo(kind, png) VALUES('screen', ?)");
  const std::string png("\x89PNG\r\n\x1a\nscreen-bytes", 20);
  // A pointer and a size bind the bytes as a blob.
  q.bind(1, png.data(), static_cast<int>(png.size()));
  q.exec();
  // The page offers the logo only once this tag is also set; the public-page test removes it to
  // show that.
  set_setting(d, "logo_etag", etag);
}

}  // namespace

// A channel nobody pushes to for a day goes; one pushed to again later carries on above every
// version a display could still hold.
TEST(DisplayChannels, IdleForADayDroppedAndVersionsKeepGrowing) {
  using namespace std::chrono;
  pos::DisplayChannels ch;
  // A fixed start; each push passes its own time, so the test controls the clock.
  const auto t0 = pos::DisplayChannels::Clock::time_point{} + hours(1000);
  // A channel's first push gives version 1, and each later push one more.
  EXPECT_EQ(ch.push("a", "{}", t0), 1);
  EXPECT_EQ(ch.push("a", "{}", t0 + minutes(1)), 2);
  // Channel b starts at 1 of its own; versions count per channel.
  EXPECT_EQ(ch.push("b", "{}", t0 + hours(23)), 1);
  // Not yet a day since a's last push.
  EXPECT_EQ(ch.push("b", "{}", t0 + hours(24)), 2);
  EXPECT_EQ(ch.size(), 2u);
  // Now more than a day has passed since a's last push at t0+1min, so a is dropped and only b
  // remains.
  EXPECT_EQ(ch.push("b", "{\"x\":1}", t0 + hours(24) + minutes(2)), 3);
  EXPECT_EQ(ch.size(), 1u);
  // A dropped channel reads as version 0 with no state.
  EXPECT_EQ(ch.get("a").v, 0);
  EXPECT_EQ(ch.get("a").state, nullptr);
  EXPECT_EQ(*ch.get("b").state, "{\"x\":1}");
  // Back again: above the 2 a display of "a" may still show.
  EXPECT_EQ(ch.push("a", "{}", t0 + hours(30)), 3);
  // A channel first pushed after a was dropped also starts at 3, not 1.
  EXPECT_EQ(ch.push("c", "{}", t0 + hours(30)), 3);
}

using DisplayTest = PosTest;

TEST_F(DisplayTest, VersionsGrowWithEachPushAndAPollGetsOnlyWhatIsNewer) {
  TestClient screen(*co.app, false);  // the display: never signed in
  // Before any push, the channel answers version 0 and a null state.
  EXPECT_EQ(poll(screen, "ch=shop&v=0"), json({{"v", 0}, {"state", nullptr}}));

  auto first = till.post_json("/pos/display/push", {{"status", "cart"}, {"total", 5}});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.json_body(), json({{"ok", true}, {"v", 1}}));
  // A name with markup characters goes through as JSON and comes back unchanged.
  const json second = {{"status", "cart"}, {"lines", {{{"name", "Çaý <b>"}, {"qty", 2}}}}, {"total", 12.5}};
  EXPECT_EQ(till.post_json("/pos/display/push", second).json_body()["v"], 2);

  struct Case {
    const char* query;
    json answer;
  };
  // A poll below the current version gets the state. An equal or higher version gets only the
  // current number with a null state, so a display that claims 7 is not sent back to an older
  // state. An unknown channel answers 0.
  for (const Case& c : {Case{"v=0", {{"v", 2}, {"state", second}}},  // ch defaults to the desktop channel
                        Case{"ch=shop&v=1", {{"v", 2}, {"state", second}}},
                        Case{"ch=shop&v=2", {{"v", 2}, {"state", nullptr}}},
                        Case{"ch=shop&v=7", {{"v", 2}, {"state", nullptr}}},
                        Case{"ch=elsewhere&v=0", {{"v", 0}, {"state", nullptr}}}})
    EXPECT_EQ(poll(screen, c.query), c.answer) << c.query;

  // A version that is not a number is refused.
  EXPECT_EQ(screen.get("/pos/display/state?v=x").status, 400);
}

TEST_F(DisplayTest, OnlyTillUsersPushAndAStateMustBeSmallJson) {
  TestClient stranger(*co.app, false);
  // Someone not signed in is sent to the login page rather than given JSON.
  EXPECT_EQ(stranger.post_json("/pos/display/push", {{"a", 1}}).location(), "/login");
  TestClient viewer = user("vera", "viewer", true);
  EXPECT_EQ(viewer.post_json("/pos/display/push", {{"a", 1}}).status, 403);
  TestClient cashier = user("cem", "cashier", true);
  EXPECT_EQ(cashier.post_json("/pos/display/push", {{"a", 1}}).json_body()["v"], 1);

  // Malformed JSON is refused with 400.
  auto bad = cashier.send("POST", "/pos/display/push", "{not json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(bad.status, 400);
  // About 300 KiB of padding is over the size limit.
  auto huge = cashier.post_json("/pos/display/push", {{"pad", std::string(300 * 1024, 'x')}});
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.json_body()["detail"], "Display state too large");
  // Neither refusal replaced the state.
  TestClient screen(*co.app, false);
  // The state is still the cashier's first push at version 1.
  EXPECT_EQ(poll(screen, "v=0"), json({{"v", 1}, {"state", {{"a", 1}}}}));
}

TEST_F(DisplayTest, PushesAndPollsFromManyThreadsNeverShareOrLoseAVersion) {
  constexpr int kThreads = 4, kPushes = 50;
  std::atomic<bool> went_back{false}, done{false};
  // Polls from version 0 until the pushers finish and flags any version lower than one already
  // seen.
  std::thread watcher([&] {
    TestClient screen(*co.app, false);
    int64_t seen = 0;
    while (!done) {
      const json a = screen.get("/pos/display/state?v=0").json_body();
      const int64_t v = a["v"].get<int64_t>();
      // A version always comes with the state pushed under it.
      if (v < seen || (v > 0 && !a["state"].is_object())) went_back = true;
      seen = v;
    }
  });
  // Each pusher writes only its own inner vector, so no lock is needed.
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t)
    pushers.emplace_back([&, t] {
      TestClient c(*co.app, false);
      // Each thread pushes through its own client, signed in with the till's session cookies.
      c.cookies = till.cookies;
      for (int i = 0; i < kPushes; ++i)
        got[t].push_back(c.post_json("/pos/display/push", {{"n", i}}).json_body()["v"].get<int64_t>());
    });
  // The pushers are joined before `done` is set, so the watcher keeps polling until the last push.
  for (auto& p : pushers) p.join();
  done = true;
  watcher.join();
  EXPECT_FALSE(went_back);
  std::vector<int64_t> all;
  for (const auto& g : got) {
    // A thread's pushes run one after another, so its own versions must rise.
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  // 4 × 50 = 200 pushes must give exactly versions 1 to 200: no version shared, none skipped.
  std::vector<int64_t> expected(kThreads * kPushes);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(all, expected);
}

TEST_F(DisplayTest, PublicPageShowsShopCurrenciesAndTheScreenLogo) {
  TestClient screen(*co.app);
  {
    Db d = db();
    // Holds an '&' and non-ASCII letters; the page must escape the '&' as &amp;.
    set_setting(d, "shop_name", "Gül & Çaý");
  }
  auto page = screen.get("/display");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Gül &amp; Çaý"), std::string::npos);
  // The fixture's currencies: TMT primary, EUR secondary.
  EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-primary"), "TMT");
  EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-secondary"), "EUR");
  EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-channel"), "shop");
  // With no logo stored, the page links none and the logo route answers 404.
  EXPECT_EQ(page.body.find("/display/logo"), std::string::npos) << "no logo stored yet";
  EXPECT_EQ(screen.get("/display/logo?ch=shop").status, 404);

  {
    Db d = db();
    add_logo(d, "abc123def456");
  }
  page = screen.get("/display?ch=shop");
  // The link carries the logo tag as v, with the '&' escaped inside the attribute.
  EXPECT_NE(page.body.find("src=\"/display/logo?ch=shop&amp;v=abc123def456\""), std::string::npos);
  auto logo = screen.get("/display/logo?ch=shop&v=abc123def456");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.header("Content-Type"), "image/png");
  // A year of public caching, with the version tag carried in the link.
  EXPECT_EQ(logo.header("Cache-Control"), "public, max-age=31536000");
  EXPECT_EQ(logo.body, std::string("\x89PNG\r\n\x1a\nscreen-bytes", 20));

  // A logo without its version tag is not offered.
  {
    Db d = db();
    // With the tag and the shop name removed, the page offers no logo and falls back to its
    // default heading.
    d.exec("DELETE FROM app_setting WHERE key = 'logo_etag'");
    d.exec("DELETE FROM app_setting WHERE key = 'shop_name'");
  }
  page = screen.get("/display");
  EXPECT_EQ(page.body.find("/display/logo"), std::string::npos);
  EXPECT_NE(page.body.find("<h1 class=\"disp-shop\">Quobanta</h1>"), std::string::npos);
}

// ---- Cloud ---------------------------------------------------------------------------------------

namespace {

// One signed-up company: its owner's client, its slug and the display channel shown on its till
// page.
struct CloudShop {
  TestClient owner;
  std::string slug;
  std::string channel;
};

CloudShop sign_up(Company& co, const std::string& company) {
  CloudShop s{co.sign_up(company), "", ""};
  // English is set first so the tests can match English page text.
  s.owner.post_form("/settings/lang", {{"lang", "en"}});
  s.slug = slugify(company);
  auto page = s.owner.get("/pos");
  EXPECT_EQ(page.status, 200) << page.body;
  // The channel is read from the till page, "" if the attribute is missing.
  s.channel = attribute(page.body, "id=\"pos-form\"", "data-channel").value_or("");
  return s;
}

TestClient script_of(Company& co, const CloudShop& s) {
  // A second client with the owner's session cookies, used to push as that company.
  TestClient c(*co.app, false);
  c.cookies = s.owner.cookies;
  return c;
}

}  // namespace

TEST(CloudDisplay, EachCompanyHasItsOwnSignedChannel) {
  Company co(true);
  install_pos(*co.app);
  CloudShop a = sign_up(co, "Ak Öý"), b = sign_up(co, "Gök Dükan");
  // Channels are signed with the app's session secret.
  const std::string& secret = co.app->config().session_secret;
  // A channel is the slug, a dot, and the first 16 hex characters of the HMAC of that slug.
  EXPECT_EQ(a.channel, "ak-oy." + expected_signature(secret, "ak-oy"));
  EXPECT_EQ(b.channel, "gok-dukan." + expected_signature(secret, "gok-dukan"));

  TestClient ta = script_of(co, a), tb = script_of(co, b);
  // Each company's versions count on their own: both start at 1.
  EXPECT_EQ(ta.post_json("/pos/display/push", {{"cart", "A"}}).json_body()["v"], 1);
  EXPECT_EQ(tb.post_json("/pos/display/push", {{"cart", "B"}}).json_body()["v"], 1);
  EXPECT_EQ(tb.post_json("/pos/display/push", {{"cart", "B2"}}).json_body()["v"], 2);

  TestClient screen(*co.app, false);
  auto state = [&](const std::string& ch) {
    return screen.get("/pos/display/state?ch=" + url_encode(ch) + "&v=0").json_body();
  };
  EXPECT_EQ(state(a.channel), json({{"v", 1}, {"state", {{"cart", "A"}}}}));
  EXPECT_EQ(state(b.channel), json({{"v", 2}, {"state", {{"cart", "B2"}}}}));

  // The slug part is read with the company-slug rule, so a hand-typed spelling finds the same cart.
  EXPECT_EQ(state("Ak Öý." + expected_signature(secret, "ak-oy")), json({{"v", 1}, {"state", {{"cart", "A"}}}}));

  std::string tampered = a.channel;
  // Flips the last hex character between '0' and '1' (any other character becomes '0'), so the
  // signature no longer matches.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  const json nothing = {{"v", 0}, {"state", nullptr}};
  // Each of these reads as an empty channel: a tampered signature, the desktop channel, a slug
  // with no signature or an empty one, an empty slug, another company's signature, and a signature
  // made with another secret.
  for (const std::string& ch : {tampered, std::string("shop"), std::string("ak-oy"), std::string("ak-oy."),
                                std::string(".") + expected_signature(secret, "company"),
                                "ak-oy." + expected_signature(secret, "gok-dukan"),
                                "ak-oy." + expected_signature("another-secret", "ak-oy")})
    EXPECT_EQ(state(ch), nothing) << ch;
}

TEST(CloudDisplay, PublicPageAndLogoFindTheCompanyOnlyThroughAValidChannel) {
  Company co(true);
  install_pos(*co.app);
  CloudShop a = sign_up(co, "Ak Öý");
  {
    // Writes straight into that company's own database, found by its slug.
    Db d = open_connection(tenant_db_path(co.app->config(), a.slug));
    set_setting(d, "shop_name", "Ak Öý Market");
    add_logo(d, "0123456789ab");
  }
  TestClient screen(*co.app);
  auto page = screen.get("/display?ch=" + url_encode(a.channel));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Ak Öý Market"), std::string::npos);
  EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-primary"), "TMT");
  // The channel goes in as is; its slug and hex signature hold nothing the page escapes.
  EXPECT_NE(page.body.find("/display/logo?ch=" + a.channel + "&amp;v=0123456789ab"), std::string::npos);
  EXPECT_EQ(screen.get("/display/logo?ch=" + url_encode(a.channel)).status, 200);

  std::string tampered = a.channel;
  // Changes the third character from the end between 'a' and 'b'.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'a' ? 'b' : 'a';
  // An invalid channel still gets a 200 page, but with nothing of the company's: default heading,
  // USD with no secondary currency, and no logo.
  for (const std::string& ch : {tampered, std::string("shop")}) {
    page = screen.get("/display?ch=" + url_encode(ch));
    ASSERT_EQ(page.status, 200) << ch;
    EXPECT_EQ(page.body.find("Ak Öý Market"), std::string::npos) << ch;
    EXPECT_NE(page.body.find("<h1 class=\"disp-shop\">Quobanta</h1>"), std::string::npos) << ch;
    EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-primary"), "USD") << ch;
    EXPECT_EQ(attribute(page.body, "id=\"disp\"", "data-secondary"), "") << ch;
    EXPECT_EQ(page.body.find("/display/logo"), std::string::npos) << ch;
    EXPECT_EQ(screen.get("/display/logo?ch=" + url_encode(ch)).status, 404) << ch;
  }
}
