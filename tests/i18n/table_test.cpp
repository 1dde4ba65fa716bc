// The built-in table file: complete, consistent across its three languages, and read strictly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "frame/text.h"
#include "i18n/i18n.h"
#include "i18n_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// The built-in languages, in the column order of the table file.
const char* LANGS[] = {"tk", "ru", "en"};

// Every key of the table, read back from the file itself (the loader keeps no key list).
std::vector<std::string> table_keys() {
  std::vector<std::string> keys;
  std::ifstream in(source_table());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line with no tab yields the whole line as its key, because find returns npos and substr
    // then takes everything. Blank lines and lines starting with # are skipped, as the loader
    // skips them.
    keys.push_back(line.substr(0, line.find('\t')));
  }
  return keys;
}

// The set of names inside single braces: a name used twice counts once, and "{}" yields an empty
// name.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{([^{}]*)\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Every tag in order of appearance, kept as a list so both order and count matter when languages
// are compared.
std::vector<std::string> tags(const std::string& text) {
  static const std::regex re(R"(<[^>]*>)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// Loads the table and its key list once for the whole suite; the static members are shared by
// every test in it.
class BuiltInTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    catalog = Catalog::load_table(source_table());
    keys = table_keys();
  }
  static inline std::shared_ptr<Catalog> catalog;
  static inline std::vector<std::string> keys;
};

}  // namespace

TEST_F(BuiltInTable, HoldsEveryFamilyWithItsNumberOfKeys) {
  // Minimum key count for each family, where a family is the text before the first dot of a key.
  const std::map<std::string, int> expected = {
      {"grp", 6},     {"nav", 33},    {"set", 52},    {"bk", 24},      {"cloud", 7},   {"jrn", 11},
      {"sync", 3},    {"api", 18},    {"usr", 45},    {"st", 29},      {"pos", 39},    {"receipt", 19},
      {"disp", 14},   {"treq", 42},   {"oimp", 27},   {"onb", 9},      {"cimp", 14},   {"wel", 6},
      {"hub", 9},     {"help", 9},    {"tb", 4},      {"sc", 8},       {"tr", 33},     {"wh", 12},
      {"stk", 10},    {"cnt", 29},    {"exp", 8},     {"btn", 23},     {"lbl", 57},    {"msg", 3},
      {"login", 8},   {"start", 9},   {"setup", 9},   {"dash", 31},    {"items", 13},  {"ie", 30},
      {"itm", 2},     {"parties", 11}, {"pd", 8},     {"rep", 47},     {"av", 1},      {"repl", 13},
      {"tobuy", 14},  {"agi", 8},     {"col", 2},     {"stmt", 8},     {"bs", 45},     {"pl", 13},
      {"ag", 6},      {"sr", 8},      {"purch", 27},  {"pimp", 23},    {"cash", 7},    {"acc", 8},
      {"pay", 24},    {"emp", 50},    {"audit", 16},  {"rep_exp", 21}, {"rep_gl", 33}, {"table", 1},
      {"sh", 25},     {"fx", 7},      {"cur", 7},     {"uom", 5},      {"import", 4},  {"payr", 23},
      {"flash", 29},  {"err", 5},     {"ret", 34},    {"bc", 6},       {"pcp", 11},    {"ord", 53},
      {"seed", 31},   {"input", 11},  {"pret", 15},    {"bimp", 19},   {"imp", 1},
      {"mob", 33}};
  std::map<std::string, int> found;
  // A lower-case letter first, then at least one dot-separated part of lower-case letters, digits
  // or underscores. For example nav.pos matches, while Nav.pos or a bare nav do not.
  static const std::regex key_shape(R"([a-z][a-z0-9_]*(\.[a-z0-9_]+)+)");
  for (const auto& k : keys) {
    EXPECT_TRUE(std::regex_match(k, key_shape)) << k;
    ++found[k.substr(0, k.find('.'))];
  }
  // Every listed family holds at least its listed keys; pages may add keys of their own to a family.
  for (const auto& [family, n] : expected) EXPECT_GE(found[family], n) << family;
  // Any family missing from expected fails, so a new family has to be listed there.
  for (const auto& [family, n] : found) EXPECT_TRUE(expected.count(family)) << "unknown family " << family;
  EXPECT_GE(keys.size(), 1308u);
  EXPECT_EQ(catalog->key_count(), keys.size());  // no key listed twice
}

TEST_F(BuiltInTable, EveryKeyHasThreeNonEmptyTrimmedTexts) {
  for (const auto& k : keys)
    for (const char* lang : LANGS) {
      // raw_text gives the stored text without fallback, or null when the key or language is
      // absent. An empty cell therefore shows up here instead of being masked by English.
      const std::string* text = catalog->raw_text(k, lang);
      ASSERT_NE(text, nullptr) << k << " " << lang;
      EXPECT_FALSE(text->empty()) << k << " " << lang;
      EXPECT_EQ(*text, trim(*text)) << k << " " << lang;
    }
}

TEST_F(BuiltInTable, PlaceholdersAndInlineHtmlAgreeAcrossLanguages) {
  int with_placeholders = 0;
  for (const auto& k : keys) {
    const std::string& en = *catalog->raw_text(k, "en");
    if (!placeholders(en).empty()) ++with_placeholders;
    for (const char* lang : LANGS) {
      const std::string& text = *catalog->raw_text(k, lang);
      // Each language is compared with English: the same placeholder names, the same tag sequence,
      // and as many { as }. The brace count catches a stray or doubled brace that the name set
      // would not show. English is also compared with itself.
      EXPECT_EQ(placeholders(text), placeholders(en)) << k << " " << lang << ": " << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'))
          << k << " " << lang;
      EXPECT_EQ(tags(text), tags(en)) << k << " " << lang << ": " << text;
      // Inline markup is limited to strong and em, opening and closing.
      for (const auto& tag : tags(text))
        EXPECT_TRUE(tag == "<strong>" || tag == "</strong>" || tag == "<em>" || tag == "</em>") << k << ": " << tag;
    }
  }
  EXPECT_GT(with_placeholders, 0);  // the check above would pass vacuously on a table without any
}

TEST_F(BuiltInTable, TextsServerCodeReliesOn) {
  struct Row { const char* key; const char* tk; const char* ru; const char* en; };
  // Texts that server code shows verbatim, pinned exactly in all three languages.
  const Row rows[] = {
      {"flash.sale_deleted", "Satuw pozuldy", "Продажа удалена", "Sale deleted"},
      {"flash.saved", "Ýatda saklandy", "Сохранено", "Saved"},
      {"sync.pushed", "{n} ýazgy HQ-a ugradyldy", "{n} записей отправлено в HQ", "{n} records pushed to HQ"},
      {"bk.restored", "Maglumatlar dikeldildi — gaýtadan giriň.", "Данные восстановлены — войдите снова.",
       "Data restored — please sign in again."},
      {"bk.bad_file", "Faýl nädogry ýa-da zaýalanan Quobanta nusgasy däl.",
       "Файл повреждён или это не резервная копия Quobanta.", "That file isn't a valid Quobanta backup."},
      {"usr.no_self_off", "Öz hasabyňyzy öçürip bilmeýärsiňiz", "Нельзя отключить свой аккаунт",
       "You can't deactivate your own account"},
      {"wh.del_in_use",
       "Bu ammar harytlarda ýa-da resminamalarda ulanylýar — pozup bolmaýar. Onuň ýerine hereketsizleşdiriň.",
       "Склад используется в товарах или документах — удалить нельзя. Вместо этого деактивируйте.",
       "This warehouse is used by stock or documents — it can't be deleted. Deactivate it instead."},
      {"cur.bad_second", "Walýuta kody we položitel hümmet giriziň (esasy walýutadan tapawutly).",
       "Укажите код валюты и положительный курс (отличный от основной валюты).",
       "Enter a currency code and a positive rate (different from the primary currency)."},
      {"set.logo_bad", "Surat okalmady — PNG ýa-da JPG ýükläň",
       "Не удалось прочитать изображение — загрузите PNG или JPG", "Could not read the image — upload a PNG or JPG"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(catalog->translate(r.key, "tk", nullptr), r.tk);
    EXPECT_EQ(catalog->translate(r.key, "ru", nullptr), r.ru);
    EXPECT_EQ(catalog->translate(r.key, "en", nullptr), r.en);
  }
}

TEST(TableFile, MalformedLinesStopTheLoadWithTheirLineNumber) {
  struct Case { const char* name; const char* body; const char* message; };
  const Case cases[] = {
      {"three fields", "# key\ttk\tru\ten\na.b\tx\ty\tz\nc.d\tx\ty\n", "line 3"},
      {"five fields", "a.b\tx\ty\tz\textra\n", "line 1"},
      {"key twice", "a.b\tx\ty\tz\n\na.b\tx\ty\tz\n", "line 3: key a.b listed twice"},
      {"empty key", "\tx\ty\tz\n", "line 1: bad key"},
      {"spaced key", "a.b \tx\ty\tz\n", "line 1: bad key"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path() / "translations.tsv", c.body);
    // If load_table returns, the case fails; only std::runtime_error is caught here, so another
    // exception type escapes the loop.
    try {
      Catalog::load_table(dir.path() / "translations.tsv");
      ADD_FAILURE() << c.name << " loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(TableFile, MissingFileIsAnError) {
  TempDir dir;
  // Loading a directory without translations.tsv throws.
  EXPECT_THROW(Catalog::load(dir.path()), std::runtime_error);
}

TEST(TableFile, ReadsCrLfCommentsBlankLinesAndEmptyTexts) {
  TempDir dir;
  // CRLF endings, a comment header, a blank line, an empty ru cell and a final line without a
  // newline.
  write_file(dir.path() / "translations.tsv", "# key\ttk\tru\ten\r\n\r\na.b\tA tk\t\tA en\r\nc.d\tC tk\tC ru\tC en");
  auto c = Catalog::load_table(dir.path() / "translations.tsv");
  EXPECT_EQ(c->key_count(), 2u);
  EXPECT_EQ(*c->raw_text("a.b", "en"), "A en");  // no stray \r
  // The empty cell is stored as an empty string, not as a missing text.
  EXPECT_EQ(*c->raw_text("a.b", "ru"), "");
  EXPECT_EQ(*c->raw_text("c.d", "en"), "C en");  // last line without a newline
  EXPECT_FALSE(c->has_key("# key"));
}
