// The catalog installed in the application: pages in each language, the switcher, overlays, template globals.
#include <gtest/gtest.h>

#include <regex>

#include "i18n/i18n.h"
#include "i18n_fixture.h"
#include "support/test_client.h"

using namespace qb;
using namespace qb::test;

namespace {

// Each paragraph has an id so element() can pull it out. coa_name gets either "code|name" or a
// bare code, account_kind gets a kind, and t gets a table key. evil carries markup and a mustache
// tag, to show what is escaped and whether output is read as a template again.
const char* PROBE = R"(<p id="c1">{{#coa_name}}{{code}}|{{name}}{{/coa_name}}</p>
<p id="c2">{{#coa_name}} {{other}} | {{evil}} {{/coa_name}}</p>
<p id="c3">{{#coa_name}}{{other}}{{/coa_name}}</p>
<p id="c4">{{#coa_name}}6400{{/coa_name}}</p>
<p id="k1">{{#account_kind}}{{kind}}{{/account_kind}}</p>
<p id="k2">{{#account_kind}}{{evil}}{{/account_kind}}</p>
<p id="h">{{#t}}help.pos_desc{{/t}}</p>
)";

using Overlays = std::vector<std::pair<std::string, std::string>>;

// An application over a temp bundle: the real table, layout and error page, a probe page and chosen overlays.
struct I18nApp {
  // Temporary bundle holding the templates folder and any overlays; data is the application's data
  // directory.
  TempBundle bundle;
  TempDir data;
  std::unique_ptr<App> app;

  // Overlays are written before App is constructed and before install_i18n runs, because the
  // catalog is loaded from the bundle at that point. Partials and the error page are linked from
  // the source tree so real pages render beside the probe page.
  explicit I18nApp(const Overlays& overlays = {}) {
    auto src = std::filesystem::path(QB_SOURCE_DIR) / "templates";
    std::filesystem::create_directories(bundle.path() / "templates");
    std::filesystem::create_directory_symlink(src / "partials", bundle.path() / "templates" / "partials");
    std::filesystem::create_symlink(src / "error.html", bundle.path() / "templates" / "error.html");
    write_file(bundle.path() / "templates" / "probe.html", PROBE);
    for (const auto& [file, text] : overlays) bundle.overlay(file, text);

    Config cfg = make_config(data.path());
    cfg.bundle_dir = bundle.path();
    app = std::make_unique<App>(cfg);
    // Attaches the catalog to this app; the ServerCode test shows the free translate functions
    // then read it.
    install_i18n(*app);
    app->router().get("/probe", [](Context& c) {
      return c.render("probe.html", {{"code", "1200"},
                                     {"name", "Our receivables"},
                                     {"other", "2100"},
                                     {"evil", "<b>{{user}}</b> & co"},
                                     {"kind", "Bank"}});
    });
  }
};

// Reference texts from the built-in table alone, loaded once per process and shared by every call.
// Page checks therefore compare against the table rather than against literals.
std::string text_of(const std::string& key, const std::string& lang) {
  static auto table = Catalog::load_table(source_table());
  return table->translate(key, lang, nullptr);
}

std::string element(const std::string& body, const std::string& id) {
  std::smatch m;
  // [\s\S]*? spans newlines and stops at the first </p>. A missing id returns a marker string, so
  // the failure message names it.
  std::regex re("<p id=\"" + id + "\">([\\s\\S]*?)</p>");
  return std::regex_search(body, m, re) ? m[1].str() : "<missing " + id + ">";
}

bool active_button(const std::string& body, const std::string& code) {
  // The button's value must come before its class inside one tag, since [^>]* cannot cross a
  // closing bracket. The primary class marks the current language.
  return std::regex_search(body, std::regex("value=\"" + code + "\"[^>]*class=\"btn btn-primary\""));
}

}  // namespace

TEST(Pages, ErrorPageReadsInTheChosenLanguage) {
  I18nApp a;
  for (const char* lang : {"tk", "ru", "en"}) {
    // A fresh client for each language, so the choice posted in one pass does not carry into the
    // next.
    TestClient c(*a.app);
    ASSERT_EQ(c.post_form("/settings/lang", {{"lang", lang}}).status, 303);
    auto r = c.get("/nope");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find(std::string("<html lang=\"") + lang + "\">"), std::string::npos) << lang;
    for (const char* key : {"err.not_found", "btn.go_back", "btn.home"})
      EXPECT_NE(r.body.find(text_of(key, lang)), std::string::npos) << lang << " " << key;
    EXPECT_TRUE(active_button(r.body, lang)) << lang;
    EXPECT_EQ(r.body.find("err.not_found"), std::string::npos);  // no key shown as its name
  }
  // The three texts really differ, so the checks above told the languages apart.
  EXPECT_NE(text_of("err.not_found", "tk"), text_of("err.not_found", "en"));
  EXPECT_NE(text_of("err.not_found", "ru"), text_of("err.not_found", "en"));
}

TEST(Pages, SwitcherRefusesLanguagesWithoutAnOverlay) {
  I18nApp a;
  // The client built with false gets the refusal as a JSON body whose detail lists the allowed
  // codes. The browser client's error page offers no uz button.
  TestClient c(*a.app, false);
  auto r = c.post_form("/settings/lang", {{"lang", "uz"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "lang must be one of ['tk', 'ru', 'en']");
  TestClient browser(*a.app);
  EXPECT_EQ(browser.get("/nope").body.find("value=\"uz\""), std::string::npos);
}

TEST(Pages, AnOverlayAddsItsLanguageToTheSwitcher) {
  // fr.json holds an array, not an object, so only uz is added. The uz page shows its own text for
  // err.not_found and English for btn.go_back, which uz.json lacks. The switch's 303 leads back to
  // the Referer.
  I18nApp a(Overlays{{"uz.json", R"({"err.not_found": "Topilmadi", "uz.only": "Faqat"})"}, {"fr.json", "[]"}});
  TestClient c(*a.app);
  auto before = c.get("/nope");
  EXPECT_NE(before.body.find(R"(value="uz" title="Oʻzbekcha")"), std::string::npos);
  EXPECT_EQ(before.body.find("value=\"fr\""), std::string::npos);

  auto sw = c.post_form("/settings/lang", {{"lang", "uz"}}, {{"Referer", "/nope"}});
  EXPECT_EQ(sw.status, 303);
  EXPECT_EQ(sw.location(), "/nope");
  auto r = c.get("/nope");
  EXPECT_NE(r.body.find("<html lang=\"uz\">"), std::string::npos);
  EXPECT_NE(r.body.find("Topilmadi"), std::string::npos);
  EXPECT_NE(r.body.find(text_of("btn.go_back", "en")), std::string::npos);  // not in uz.json: English
  EXPECT_TRUE(active_button(r.body, "uz"));

  // The refusal now lists uz after the built-ins, and fr is still refused.
  TestClient json_client(*a.app, false);
  EXPECT_EQ(json_client.post_form("/settings/lang", {{"lang", "fr"}}).json_body()["detail"],
            "lang must be one of ['tk', 'ru', 'en', 'uz']");
}

TEST(Pages, RightToLeftOnlyForArabicAndPersian) {
  I18nApp a(Overlays{{"ar.json", R"({"err.not_found": "غير موجود"})"}, {"fa.json", R"({"err.not_found": "پیدا نشد"})"}});
  struct Case { const char* lang; bool rtl; };
  // Only the Arabic and Persian overlays turn the page to dir="rtl" with the right-to-left
  // stylesheet; the built-ins stay left-to-right.
  for (const Case& k : {Case{"ar", true}, Case{"fa", true}, Case{"en", false}, Case{"tk", false}}) {
    TestClient c(*a.app);
    c.post_form("/settings/lang", {{"lang", k.lang}});
    auto body = c.get("/nope").body;
    EXPECT_EQ(body.find("dir=\"rtl\"") != std::string::npos, k.rtl) << k.lang;
    EXPECT_EQ(body.find("bootstrap.rtl.min.css") != std::string::npos, k.rtl) << k.lang;
  }
}

// The same Accept-Language header gives German only when de.json is loaded; without it the page is
// served in tk.
TEST(Pages, AcceptLanguagePicksOverlayLanguagesOnlyWhenLoaded) {
  I18nApp without;
  I18nApp with(Overlays{{"de.json", R"({"err.not_found": "Nicht gefunden"})"}});
  TestClient a(*without.app), b(*with.app);
  EXPECT_NE(a.get("/nope", {{"Accept-Language", "de-DE,de;q=0.9"}}).body.find("<html lang=\"tk\">"),
            std::string::npos);
  auto r = b.get("/nope", {{"Accept-Language", "de-DE,de;q=0.9"}});
  EXPECT_NE(r.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(r.body.find("Nicht gefunden"), std::string::npos);
}

TEST(Pages, AccountNamesAndKindsInTemplates) {
  I18nApp a;
  struct Case { const char* lang; const char* id; std::string expected; };
  // With a code and a name, c1 shows the catalog's account name in place of the stored one. c2
  // shows the stored name escaped, with its braces left unread. A bare code shows its catalog name
  // (c4) or itself (c3). Kinds come out lower case in tk and translated in ru.
  const Case cases[] = {
      {"ru", "c1", "Дебиторская задолженность"},
      {"en", "c1", "Accounts receivable"},
      {"ru", "c2", "&lt;b&gt;{{user}}&lt;/b&gt; &amp; co"},  // stored names stay escaped and are not re-read
      {"ru", "c3", "2100"},
      {"en", "c4", "Transport &amp; logistics"},
      {"tk", "k1", "bank"},
      {"ru", "k1", "банк"},
      {"en", "k2", "&lt;b&gt;{{user}}&lt;/b&gt; &amp; co"},
      {"en", "h", text_of("help.pos_desc", "en")},  // inline HTML of a stored text is kept
  };
  for (const auto& k : cases) {
    TestClient c(*a.app);
    c.post_form("/settings/lang", {{"lang", k.lang}});
    auto r = c.get("/probe");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(element(r.body, k.id), k.expected) << k.lang << " " << k.id;
  }
  // Proves the h case really carried inline HTML, so its equality check showed markup kept rather
  // than escaped.
  EXPECT_NE(text_of("help.pos_desc", "en").find("<strong>"), std::string::npos);
}

// The free functions read the catalog installed by the I18nApp built here. translate escapes the
// value of {n} and translate_plain does not. A key only the uz overlay has shows its name in tk.
TEST(ServerCode, FunctionsUseTheInstalledCatalog) {
  I18nApp a(Overlays{{"uz.json", R"({"uz.only": "Faqat {n}"})"}});
  EXPECT_EQ(translate("uz.only", "uz", {{"n", "<1>"}}), "Faqat &lt;1&gt;");
  EXPECT_EQ(translate_plain("uz.only", "uz", {{"n", "<1>"}}), "Faqat <1>");
  EXPECT_EQ(translate("uz.only", "tk"), "uz.only");
  EXPECT_EQ(translate("flash.sale_deleted", "ru"), "Продажа удалена");
  EXPECT_TRUE(a.app->translator().is_known("uz"));
}
