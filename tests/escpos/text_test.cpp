/*
 * Checks how receipt text becomes printer bytes. transliterate first replaces letters and
 * typography the code pages lack. encode then maps the remaining UTF-8 text into a one-byte table,
 * using '?' for anything unmapped. The formatting and layout helpers build amounts and fixed-width
 * lines. The code-page tables are compared byte by byte with the C library's iconv through the
 * shared helpers; bytes are compared as hex so a mismatch shows which byte differs, and widths
 * count UTF-8 characters, not bytes.
 */
#include "escpos/text.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace qb::escpos {
namespace {

using test::hex;
using test::iconv_from;
using test::to_hex;

// Every upper-half byte of both tables, checked against the C library's converter: a wrong
// entry would print a wrong letter on every receipt that uses it.
TEST(CodePages, AgreeWithTheSystemConverterOnEveryByte) {
  // kept counts how many of the 128 upper-half bytes should reach the comparison: CP866 loses two
  // to transliteration, CP437 nine.
  struct Page {
    CodePage page;
    const char* iconv_name;
    int kept;  // bytes whose letter is not transliterated away first
  };
  for (Page p : {Page{CodePage::cp866, "CP866", 126}, Page{CodePage::cp437, "CP437", 119}}) {
    int checked = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
      // iconv_from decodes the one byte in the named charset to UTF-8, and every upper-half byte
      // of both charsets must decode to something.
      std::string ch = iconv_from(p.iconv_name, static_cast<unsigned char>(b));
      ASSERT_FALSE(ch.empty()) << p.iconv_name << " byte " << b;
      if (transliterate(ch) != ch) continue;  // replaced before encoding (middle dot, numero sign)
      EXPECT_EQ(to_hex(encode(ch, p.page)), to_hex(std::string(1, static_cast<char>(b))))
          << p.iconv_name << " " << ch;
      ++checked;
    }
    // If transliteration began replacing one more letter, checked would fall below kept, so the
    // skip above cannot silently leave a table entry untested.
    EXPECT_EQ(checked, p.kept) << p.iconv_name;
  }
}

TEST(CodePages, RussianTextInCp866) {
  // The numero sign arrives as the two letters No because transliteration runs before the table
  // lookup.
  EXPECT_EQ(to_hex(encode("Привет, Ёжик №1", CodePage::cp866)),
            to_hex(hex("8F E0 A8 A2 A5 E2") + ", " + hex("F0 A6 A8 AA") + " No1"));
}

// Each unmapped character gives one '?' however many bytes it had: the four-byte emoji gives one,
// a stray 0xFF byte gives one, and a lead byte cut off at the end of the string gives one.
TEST(CodePages, CharactersTheTableLacksBecomeQuestionMarks) {
  struct Case {
    const char* text;
    CodePage page;
    std::string bytes;
  } cases[] = {
      {"é", CodePage::cp866, "?"},
      {"é", CodePage::cp437, hex("82")},
      {"Жук", CodePage::cp437, "???"},
      {"€5", CodePage::cp866, "?5"},
      {"ok 😀", CodePage::cp437, "ok ?"},     // one character, one mark
      {"a\xff" "b", CodePage::cp437, "a?b"},  // broken UTF-8
      {"\xd0", CodePage::cp866, "?"},         // cut in the middle of a letter
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(encode(c.text, c.page)), to_hex(c.bytes)) << c.text;
}

TEST(Transliteration, TurkmenLettersAndTypography) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Aýna", "Ayna"},
      {"Gaýtargy, Arzanladyş, işleýär", "Gaytargy, Arzanladys, isleyar"},
      {"ÄäÖöÜüÇçŇňŞşŽžÝýĞğıİðÐþÞ", "AaOoUuCcNnSsZzYyGgiIdDtT"},
      {"a—b–c·d", "a-b-c-d"},
      {"’q‘ “w”", "'q' \"w\""},
      {"Wait…", "Wait..."},
      {"№ 5", "No 5"},
      {"Чек Ýol", "Чек Yol"},  // Cyrillic is left for the code page
  };
  for (const auto& c : cases) EXPECT_EQ(transliterate(c.in), c.out) << c.in;
}

// A name from the catalogue or the API must not carry printer commands into the stream.
TEST(Transliteration, ControlCharactersCannotReachThePrinter) {
  std::string name = std::string("Tea") + "\x1b\x70\x00\x19\xfa" + "\x1d\x56\x42" + "\x00" + "x";
  std::string out = encode(name, CodePage::cp437);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x1d'), std::string::npos);
  EXPECT_EQ(out.find('\x00'), std::string::npos);
  // Newline, tab and carriage return each become a single space, so the words on either side stay
  // apart.
  EXPECT_EQ(to_hex(encode("two\nlines\tand\r", CodePage::cp866)), to_hex("two lines and "));
  EXPECT_EQ(encode("a\xc2\x85" "b", CodePage::cp437), "a?b");  // C1 control (NEL)
}

TEST(Money, ThousandsAndTwoDecimalsRoundedAsWritten) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0.00"},          {1234.5, "1,234.50"},        {1250, "1,250.00"},
      {100, "100.00"},      {123456, "123,456.00"},      {1e6, "1,000,000.00"},
      {2.675, "2.68"},      {999.995, "1,000.00"},       {0.005, "0.01"},
      {-0.004, "0.00"},     {-1234567.891, "-1,234,567.89"}, {-0.005, "-0.01"},
      {33.5, "33.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.v), c.text) << c.v;
}

// The expected texts are what printf's %g gives with six significant digits, except that negative
// zero prints as plain 0.
TEST(Qty, SixSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2"},          {0.125, "0.125"},         {1.5, "1.5"},      {1.0 / 3, "0.333333"},
      {1234567, "1.23457e+06"}, {100000, "100000"}, {0, "0"},          {-0.0, "0"},
      {-2.5, "-2.5"},      {0.0001, "0.0001"},       {0.00001, "1e-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(qty(c.v), c.text) << c.v;
}

TEST(Layout, ColumnsByPaperWidth) {
  EXPECT_EQ(columns_for(58), 32);
  EXPECT_EQ(columns_for(80), 48);
  EXPECT_EQ(columns_for(72), 48);
  EXPECT_EQ(columns_for(0), 48);
  EXPECT_EQ(rule(32), std::string(32, '-'));
}

TEST(Layout, RowsCountCharactersAndNeverCutTheAmount) {
  struct Case {
    std::string left, right;
    int columns;
    std::string line;
  } cases[] = {
      {"Cashier", "Aýna", 32, "Cashier" + std::string(21, ' ') + "Aýna"},
      {std::string(40, 'x'), "1,250.00", 32, std::string(23, 'x') + " 1,250.00"},
      {"Покупатель", "Иван Петров", 32, "Покупатель           Иван Петров"},
      {"Total", std::string(40, '9'), 32, std::string(40, '9')},     // longer than the paper
      {"Total", std::string(31, '9'), 32, " " + std::string(31, '9')},  // left gives way entirely
      {"Wait…", "1", 8, "Wait…  1"},                                // widths before transliteration
      {"", "", 4, "    "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(c.left, c.right, c.columns), c.line) << c.left << " | " << c.right;
  }
  EXPECT_EQ(char_count(row("Cashier", "Aýna", 32)), 32u);
}

TEST(Layout, CutCountsCharactersNotBytes) {
  // The three letters of Молоко are six bytes, so a cut by bytes would keep only half of them.
  EXPECT_EQ(cut_chars("Молоко", 3), "Мол");
  EXPECT_EQ(cut_chars("Çaý", 10), "Çaý");
  EXPECT_EQ(char_count("Çaý gök"), 7u);
  EXPECT_TRUE(has_cyrillic("tea шт"));
  EXPECT_FALSE(has_cyrillic("Çaý gök"));
}

}  // namespace
}  // namespace qb::escpos
