/*
 * Covers the text helpers: URL and form decoding, invalid UTF-8 repair, HTML escaping, case
 * folding for Turkmen, Russian and English, substring search on folded text, and counting code
 * points.
 */
#include <gtest/gtest.h>

#include "frame/http.h"
#include "frame/text.h"

using namespace qb;

TEST(Text, UrlDecodingOfFormsAndPaths) {
  EXPECT_EQ(url_decode("a+b%20c%2Fd"), "a b c/d");
  // With false, '+' stays as it is, as in a path; by default it becomes a space, as in form data.
  EXPECT_EQ(url_decode("a+b", false), "a+b");
  EXPECT_EQ(url_decode("100%"), "100%");
  // Bad or cut-off percent escapes are kept as literal text instead of being dropped.
  EXPECT_EQ(url_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(url_decode("%C3%BC"), "\xC3\xBC");
  auto p = parse_urlencoded("a=1&b=&c&a=2&name=T%C3%BCrkmen+S%C3%B6wda");
  // Repeated keys keep every value; "c" with no '=' and "b=" both give an empty value.
  EXPECT_EQ(p.count("a"), 2u);
  EXPECT_EQ(first_param(p, "b"), "");
  EXPECT_EQ(first_param(p, "c"), "");
  EXPECT_EQ(first_param(p, "name"), "Türkmen Söwda");
}

TEST(Text, InvalidUtf8IsReplacedNotDropped) {
  EXPECT_EQ(valid_utf8("ok \xC3\xBC"), "ok \xC3\xBC");
  // Each invalid byte becomes the three-byte UTF-8 replacement character EF BF BD, and the text
  // around it stays.
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("\xC3"), "\xEF\xBF\xBD");
}

TEST(Text, HtmlEscapeCoversAttributeQuotes) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Text, CaseFoldingCoversTurkmenRussianAndEnglish) {
  struct Case {
    const char* a;
    const char* b;
  } same[] = {
      {"ŞEKER", "şeker"}, {"ÇÖREK", "çörek"}, {"SÜÝT", "süýt"},  {"ŇÄŽ", "ňäž"},   {"Ýaşyl", "ÝAŞYL"},
      {"МОЛОКО", "молоко"}, {"Ёлка", "ёЛКА"}, {"Tea", "tEA"},     {"ORV-00001", "orv-00001"},
      {"s\xCC\xA7", "Ş"},  // a decomposed ş folds like the composed one
  };
  // Each pair must fold to the same string, covering Turkmen letters such as Ý, Ň and Ž, Cyrillic
  // Ё, and digits and hyphens, which are left as they are.
  for (const auto& c : same) EXPECT_EQ(fold_case(c.a), fold_case(c.b)) << c.a << " / " << c.b;
  EXPECT_EQ(fold_case("ŞEKER 1 kg"), "şeker 1 kg");
  EXPECT_NE(fold_case("şeker"), fold_case("seker"));  // letters are folded, not stripped of their marks
  EXPECT_EQ(fold_case("a\xFF" "B"), "a\xFF" "b");      // not UTF-8: the ASCII letters still fold
  EXPECT_TRUE(fold_contains("Täze ŞEKER 1 kg", "şeker"));
  EXPECT_TRUE(fold_contains("Молоко 3,2%", "МОЛОК"));
  // Folding only changes case, so a different vowel is not a match.
  EXPECT_FALSE(fold_contains("Молоко", "малак"));
}

TEST(Text, CodePointsCountCharactersNotBytes) {
  struct Case {
    const char* text;
    std::size_t n;
  } cases[] = {{"", 0}, {"abcd", 4}, {"şç", 2}, {"пароль", 6}, {"Ýüň€", 4}, {"a\xFF" "b", 3}, {"\xD0", 1}};
  for (const auto& c : cases) EXPECT_EQ(code_points(c.text), c.n) << c.text;
}
