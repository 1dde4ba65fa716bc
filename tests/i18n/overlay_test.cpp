// Overlay files in i18n_locales: which ones add a language, and what they add.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "i18n_fixture.h"

using namespace qb;
using namespace qb::test;

// With no overlay folder the catalog holds exactly the built-in languages, in the order tk, ru,
// en. Each entry of languages() carries a code, a name, a short label and an rtl flag. The key
// floor of 1308 is the same one the table test checks.
TEST(Overlays, NoFolderMeansTheThreeBuiltInLanguages) {
  TempBundle b;
  auto c = Catalog::load(b.path());
  EXPECT_EQ(c->codes(), (std::vector<std::string>{"tk", "ru", "en"}));
  EXPECT_EQ(c->languages()[1], (json{{"code", "ru"}, {"name", "Русский"}, {"short", "RU"}, {"rtl", false}}));
  EXPECT_GE(c->key_count(), 1308u);
}

TEST(Overlays, OnlyKnownNonEmptyObjectsAddALanguage) {
  // Each case writes one file into a fresh bundle, and added says whether the catalog ends up with
  // a fourth language. A numeric value still counts because the object is non-empty. A leading
  // byte-order mark is skipped. The file name must be a known lower-case code with exactly the
  // .json ending.
  struct Case { const char* file; const char* text; bool added; };
  const Case cases[] = {
      {"uz.json", R"({"nav.pos": "Kassa"})", true},
      {"de.json", R"({"nav.pos": 5})", true},  // no usable text, still a non-empty object
      {"fr.json", R"(["nav.pos", "Caisse"])", false},
      {"fr.json", "{}", false},
      {"fr.json", R"("Caisse")", false},
      {"fr.json", R"({"nav.pos": "Caisse",)", false},  // broken
      {"fr.json", "\xEF\xBB\xBF{\"nav.pos\": \"Caisse\"}", true},  // byte-order mark
      {"xx.json", R"({"nav.pos": "X"})", false},  // not a known overlay language
      {"UZ.json", R"({"nav.pos": "X"})", false},  // codes are lower case
      {"uz.json.bak", R"({"nav.pos": "X"})", false},
      {"uz.txt", R"({"nav.pos": "X"})", false},
  };
  for (const auto& c : cases) {
    // A new bundle for each case, so an overlay from one case never adds to the next.
    TempBundle b;
    b.overlay(c.file, c.text);
    auto cat = Catalog::load(b.path());
    EXPECT_EQ(cat->codes().size(), c.added ? 4u : 3u) << c.file << " " << c.text;
  }
}

// Files named after built-in languages are ignored whole: their texts change nothing and their
// extra keys are not added.
TEST(Overlays, BuiltInLanguagesAreNeverTakenFromFiles) {
  TempBundle b;
  b.overlay("tk.json", R"({"nav.pos": "Üýtgedilen", "only.tk": "x"})");
  b.overlay("en.json", R"({"nav.pos": "Changed"})");
  auto c = Catalog::load(b.path());
  // The table loaded on its own is the reference for what the built-in texts are.
  auto plain = Catalog::load_table(source_table());
  EXPECT_EQ(c->codes(), (std::vector<std::string>{"tk", "ru", "en"}));
  EXPECT_EQ(c->translate("nav.pos", "tk", nullptr), plain->translate("nav.pos", "tk", nullptr));
  EXPECT_EQ(c->translate("nav.pos", "en", nullptr), plain->translate("nav.pos", "en", nullptr));
  EXPECT_FALSE(c->has_key("only.tk"));
}

TEST(Overlays, TextsOfAnOverlayLanguage) {
  TempBundle b;
  // An overlay text is used only when it is a non-empty string. An empty string, a non-string
  // value or an absent key falls to the English text. A key found only in the overlay is unknown
  // to the other languages, so they show its name.
  b.overlay("uz.json", R"({"nav.pos": "Kassa", "uz.only": "Faqat oʻzbekcha", "nav.items": "", "nav.help": [1]})");
  auto c = Catalog::load(b.path());
  auto plain = Catalog::load_table(source_table());
  struct Case { const char* key; const char* lang; std::string expected; };
  const Case cases[] = {
      {"nav.pos", "uz", "Kassa"},
      {"uz.only", "uz", "Faqat oʻzbekcha"},
      {"uz.only", "tk", "uz.only"},  // a key only the overlay has shows its name to everyone else
      {"uz.only", "ru", "uz.only"},
      {"uz.only", "en", "uz.only"},
      {"nav.pos", "ru", plain->translate("nav.pos", "ru", nullptr)},
      {"nav.items", "uz", plain->translate("nav.items", "en", nullptr)},    // empty overlay text
      {"nav.help", "uz", plain->translate("nav.help", "en", nullptr)},      // non-text value ignored
      {"nav.backoffice", "uz", plain->translate("nav.backoffice", "en", nullptr)},  // not in the overlay
  };
  for (const auto& x : cases) EXPECT_EQ(c->translate(x.key, x.lang, nullptr), x.expected) << x.key << " " << x.lang;
}

// Overlay languages follow the built-ins sorted by file name (ar, fa, uz), whatever order the
// files were written in. kk.json is not JSON, so kk is neither listed nor known. Arabic and
// Persian carry rtl true.
TEST(Overlays, LanguagesFollowTheBuiltInsInFileNameOrderWithTheirFlags) {
  TempBundle b;
  b.overlay("uz.json", R"({"nav.pos": "Kassa"})");
  b.overlay("fa.json", R"({"nav.pos": "صندوق"})");
  b.overlay("ar.json", R"({"nav.pos": "الصندوق"})");
  b.overlay("kk.json", "not json");
  auto c = Catalog::load(b.path());
  EXPECT_EQ(c->codes(), (std::vector<std::string>{"tk", "ru", "en", "ar", "fa", "uz"}));
  json langs = c->languages();
  EXPECT_EQ(langs[3], (json{{"code", "ar"}, {"name", "العربية"}, {"short", "AR"}, {"rtl", true}}));
  EXPECT_EQ(langs[4]["rtl"], true);
  EXPECT_EQ(langs[5], (json{{"code", "uz"}, {"name", "Oʻzbekcha"}, {"short", "UZ"}, {"rtl", false}}));
  EXPECT_TRUE(c->is_known("ar"));
  EXPECT_FALSE(c->is_known("kk"));
  EXPECT_EQ(c->translate("nav.pos", "ar", nullptr), "الصندوق");
}
