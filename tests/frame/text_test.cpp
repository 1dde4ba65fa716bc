#include <gtest/gtest.h>

#include "frame/http.h"
#include "frame/text.h"

using namespace qb;

TEST(Text, UrlDecodingOfFormsAndPaths) {
  EXPECT_EQ(url_decode("a+b%20c%2Fd"), "a b c/d");
  EXPECT_EQ(url_decode("a+b", false), "a+b");
  EXPECT_EQ(url_decode("100%"), "100%");
  EXPECT_EQ(url_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(url_decode("%C3%BC"), "\xC3\xBC");
  auto p = parse_urlencoded("a=1&b=&c&a=2&name=T%C3%BCrkmen+S%C3%B6wda");
  EXPECT_EQ(p.count("a"), 2u);
  EXPECT_EQ(first_param(p, "b"), "");
  EXPECT_EQ(first_param(p, "c"), "");
  EXPECT_EQ(first_param(p, "name"), "Türkmen Söwda");
}

TEST(Text, InvalidUtf8IsReplacedNotDropped) {
  EXPECT_EQ(valid_utf8("ok \xC3\xBC"), "ok \xC3\xBC");
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("\xC3"), "\xEF\xBF\xBD");
}

TEST(Text, HtmlEscapeCoversAttributeQuotes) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}
