// Lookup: the fallback chain and named placeholders.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "i18n_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

std::shared_ptr<Catalog> small_table() {
  // The static directory lives for the whole process; each call rewrites the same file and loads a
  // fresh catalog from it.
  static TempDir dir;
  write_file(dir.path() / "translations.tsv",
             "# key\ttk\tru\ten\n"
             "k.full\tDoly\tПолный\tFull\n"
             "k.no_ru\tRus ýok\t\tNo Russian\n"
             "k.en_only\t\t\tEnglish only\n"
             "k.blank\t\t\t\n"
             "k.html\t<strong>{name}</strong> saklandy\t<strong>{name}</strong> сохранён\t<strong>{name}</strong> saved\n");
  return Catalog::load_table(dir.path() / "translations.tsv");
}

}  // namespace

TEST(Translate, FallsBackToEnglishThenToTheKey) {
  auto c = small_table();
  struct Case { const char* key; const char* lang; const char* expected; };
  // Lookup tries the requested language, then English, then the key itself. An empty text counts
  // as missing, and a language without a column, or an empty code, reads English.
  const Case cases[] = {
      {"k.full", "ru", "Полный"},
      {"k.full", "tk", "Doly"},
      {"k.no_ru", "ru", "No Russian"},     // empty Russian text
      {"k.no_ru", "tk", "Rus ýok"},
      {"k.en_only", "tk", "English only"},
      {"k.full", "de", "Full"},            // a language without texts
      {"k.full", "", "Full"},
      {"k.blank", "ru", "k.blank"},        // no usable text at all
      {"k.missing", "tk", "k.missing"},    // unknown key shows its name
      {"", "en", ""},
  };
  for (const auto& c2 : cases) EXPECT_EQ(c->translate(c2.key, c2.lang, nullptr), c2.expected) << c2.key << " " << c2.lang;
}

TEST(Translate, SyncPushedFromTheBuiltInTable) {
  auto c = Catalog::load_table(source_table());
  // other has no n, so substitution fails and the stored text comes back. With no values at all
  // the placeholder is left for the caller.
  json n3 = {{"n", 3}};
  json other = {{"count", 3}};
  EXPECT_EQ(c->translate("sync.pushed", "en", &n3), "3 records pushed to HQ");
  EXPECT_EQ(c->translate("sync.pushed", "ru", &n3), "3 записей отправлено в HQ");
  EXPECT_EQ(c->translate("sync.pushed", "en", &other), "{n} records pushed to HQ");
  EXPECT_EQ(c->translate("sync.pushed", "en", nullptr), "{n} records pushed to HQ");  // callers may fill {n} themselves
}

// translate HTML-escapes each value, writing ' as &#39; and " as &quot;, but keeps the stored
// strong tags. translate_plain inserts values as they are. Without values, {name} stays.
TEST(Translate, ValuesAreEscapedButTheStoredHtmlIsNot) {
  auto c = small_table();
  json v = {{"name", "<script>alert('x')</script> & \"co\""}};
  EXPECT_EQ(c->translate("k.html", "en", &v),
            "<strong>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;</strong> saved");
  EXPECT_EQ(c->translate_plain("k.html", "en", &v), "<strong><script>alert('x')</script> & \"co\"</strong> saved");
  EXPECT_EQ(c->translate("k.html", "ru", nullptr), "<strong>{name}</strong> сохранён");
}

TEST(Placeholders, FillOrLeaveTheTextAsStored) {
  struct Case { const char* text; json values; const char* expected; };  // expected null: substitution fails
  // Numbers print as given, true as "true" and null as empty, and doubled braces give one literal
  // brace. An unmatched brace, an empty name, a missing value or extra text after a name inside
  // the braces makes the call return false.
  const Case cases[] = {
      {"{n} records", {{"n", 3}}, "3 records"},
      {"{a} and {b}, {a} again", {{"a", "x"}, {"b", "y"}}, "x and y, x again"},
      {"{n} records", {{"n", 3}, {"unused", 1}}, "3 records"},      // extra values are ignored
      {"{amt} {ccy}", {{"amt", 2.5}, {"ccy", "USD"}}, "2.5 USD"},
      {"{ok} {none}", {{"ok", true}, {"none", nullptr}}, "true "},
      {"no braces", {{"n", 1}}, "no braces"},
      {"{{n}} is literal", {{"n", 1}}, "{n} is literal"},
      {"{v}", {{"v", "{n}"}, {"n", "twice"}}, "{n}"},                 // values are not substituted again
      {"{n} records", {{"count", 3}}, nullptr},                      // placeholder without a value
      {"{n records", {{"n", 3}}, nullptr},                           // unclosed
      {"n} records", {{"n", 3}}, nullptr},                           // stray closing brace
      {"}n}", {{"n", 3}}, nullptr},
      {"{} records", {{"n", 3}}, nullptr},                           // positional
      {"{n:>5}", {{"n", 3}}, nullptr},                               // format options are not supported
      {"{a{n}}", {{"n", 3}}, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    // out is compared only when the call returns true.
    bool ok = fill_placeholders(c.text, c.values, false, out);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(out, c.expected) << c.text;
    } else {
      EXPECT_FALSE(ok) << c.text << " gave " << out;
    }
  }
}

TEST(Placeholders, FailedSubstitutionReturnsTheStoredText) {
  TempDir dir;
  // The English text has an unclosed brace, so filling it fails and translate returns that text
  // unchanged, while tk fills normally. An empty object fails the tk text too, since n has no
  // value.
  write_file(dir.path() / "translations.tsv", "a.b\t{n} tk\t{n} ru\t{n} {en\n");
  auto c = Catalog::load_table(dir.path() / "translations.tsv");
  json v = {{"n", 1}};
  EXPECT_EQ(c->translate("a.b", "en", &v), "{n} {en");
  EXPECT_EQ(c->translate("a.b", "tk", &v), "1 tk");
  json empty = json::object();
  EXPECT_EQ(c->translate("a.b", "tk", &empty), "{n} tk");
}
