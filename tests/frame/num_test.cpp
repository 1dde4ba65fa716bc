/*
 * Tests the number helpers. Rounding goes to cents or thousandths, half away from zero as the
 * decimal is typed. Money text has thousands separators, fixed text for messages has none, and a
 * filter formats only numeric strings. Parsing of numbers and integers is strict, and stored
 * numbers use the shortest text that reads back to the same value. One test reads its cases from a
 * JSON table in the source tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "frame/num.h"

using namespace qb;

TEST(Money, RoundsHalfAwayFromZeroAsTyped) {
  struct Case { double in; double out; };
  // Rounding follows the decimal as typed, not the binary value: 1.005 gives 1.01 and 1234567.895
  // gives 1234567.9. A tiny negative becomes positive zero so it never prints as -0.00.
  for (auto c : {Case{2.675, 2.68}, Case{1.005, 1.01}, Case{-2.675, -2.68}, Case{0.125, 0.13}, Case{10.0 / 3, 3.33},
                 Case{-0.001, 0.0}, Case{1234567.895, 1234567.9}}) {
    EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
  }
  EXPECT_FALSE(std::signbit(round2(-0.001)));
}

// The same table the browser's money.js is tested against: both sides must give these cents and texts.
TEST(Money, SharedTableOfHardCasesAgreesWithTheBrowser) {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/tests/fixtures/rounding_cases.json");
  ASSERT_TRUE(in) << "rounding_cases.json";
  const auto cases = nlohmann::json::parse(in);
  // Each case gives its value as factors multiplied in order, so the table reproduces the exact
  // floating-point products a caller would compute.
  auto product = [](const nlohmann::json& of) {
    double v = of.at(0).get<double>();
    for (std::size_t i = 1; i < of.size(); ++i) v *= of.at(i).get<double>();
    return v;
  };
  ASSERT_GT(cases.at("money").size(), 10u);
  for (const auto& c : cases.at("money")) {
    const double v = product(c.at("of"));
    EXPECT_EQ(round2(v), c.at("rounded").get<double>()) << c.at("of").dump();
    // A result equal to zero must not carry a sign bit.
    EXPECT_FALSE(std::signbit(round2(v)) && round2(v) == 0) << c.at("of").dump();
    EXPECT_EQ(format_money(v), c.at("text").get<std::string>()) << c.at("of").dump();
  }
  ASSERT_GT(cases.at("qty").size(), 5u);
  for (const auto& c : cases.at("qty")) {
    const double v = product(c.at("of"));
    EXPECT_EQ(round_qty(v), c.at("rounded").get<double>()) << c.at("of").dump();
    EXPECT_EQ(format_qty(v), c.at("text").get<std::string>()) << c.at("of").dump();
  }
}

TEST(Money, FixedTextForMessagesIsRoundedAndUngrouped) {
  struct Case { double in; int places; const char* out; };
  // The number of places is chosen per call: 0.3335 at three places gives 0.334, and 7 at zero
  // places has no decimal point.
  for (auto c : {Case{3 * 1.115, 2, "3.35"}, Case{1234.5, 2, "1234.50"}, Case{-0.004, 2, "0.00"},
                 Case{-2.675, 2, "-2.68"}, Case{0.3335, 3, "0.334"}, Case{7, 0, "7"}}) {
    EXPECT_EQ(fixed_text(c.in, c.places), c.out) << c.in;
  }
}

TEST(Money, FormatsWithThousandsAndTwoDecimals) {
  struct Case { double in; const char* out; };
  for (auto c : {Case{1234.5, "1,234.50"}, Case{0, "0.00"}, Case{-1234567.891, "-1,234,567.89"}, Case{999.999, "1,000.00"},
                 Case{100, "100.00"}, Case{-0.004, "0.00"}}) {
    EXPECT_EQ(format_money(c.in), c.out) << c.in;
  }
}

TEST(Money, FilterLeavesNonNumbersAlone) {
  // Blank text formats as zero, while text that is not a number, nan included, comes back
  // unchanged.
  EXPECT_EQ(money_filter("1234.5"), "1,234.50");
  EXPECT_EQ(money_filter(""), "0.00");
  EXPECT_EQ(money_filter("  "), "0.00");
  EXPECT_EQ(money_filter("n/a"), "n/a");
  EXPECT_EQ(money_filter("nan"), "nan");
}

TEST(Numbers, ParseRefusesNonFiniteHexAndGarbage) {
  // parse_number trims spaces and accepts a leading plus but refuses anything non-finite,
  // including 1e999, which overflows to infinity; parse_int refuses a decimal point.
  for (const char* bad : {"", " ", "nan", "NaN", "inf", "-inf", "infinity", "0x10", "1e999", "12abc", "1,5", "--1"}) {
    EXPECT_FALSE(parse_number(bad).has_value()) << bad;
  }
  EXPECT_DOUBLE_EQ(*parse_number(" 12.5 "), 12.5);
  EXPECT_DOUBLE_EQ(*parse_number("+3"), 3);
  EXPECT_DOUBLE_EQ(*parse_number("-0.25"), -0.25);
  EXPECT_DOUBLE_EQ(*parse_number("1e3"), 1000);
  EXPECT_FALSE(parse_int("12.0").has_value());
  EXPECT_EQ(*parse_int("42"), 42);
}

// number_text gives the shortest text that reads back to the same double and adds .0 to whole
// values, so stored text always reads as a real number.
TEST(Numbers, StoredTextIsShortestRoundTripWithWholeMarker) {
  struct Case { double in; const char* out; };
  for (auto c : {Case{20, "20.0"}, Case{0.1, "0.1"}, Case{19.85, "19.85"}, Case{-3, "-3.0"}, Case{0, "0.0"},
                 Case{1.0 / 3, "0.3333333333333333"}}) {
    EXPECT_EQ(number_text(c.in), c.out);
  }
}

// Quantities drop trailing zeros, and a tiny negative rounds to a plain 0 without a sign.
TEST(Numbers, QuantityDropsTrailingZeros) {
  EXPECT_EQ(format_qty(2), "2");
  EXPECT_EQ(format_qty(2.5), "2.5");
  EXPECT_EQ(format_qty(0.1250), "0.125");
  EXPECT_EQ(format_qty(-0.0001), "0");
}
