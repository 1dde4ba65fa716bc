/*
 * Tests the ledger's date helpers. parse_date accepts only real calendar dates written
 * year-month-day with hyphens and returns them zero-padded. add_days steps across month ends, year
 * ends and leap days. today_date yields a string that parse_date returns unchanged.
 */
#include <gtest/gtest.h>

#include "ledger/ledger.h"

namespace qb {
namespace {

// Leap years follow the century rule: 2000-02-29 is accepted and 1900-02-29 is refused.
// Surrounding spaces and unpadded parts are accepted, but a three-digit month, year zero, a time
// suffix or other separators are refused.
TEST(Dates, ParseAcceptsCalendarDatesAndNormalises) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"2025-03-07", "2025-03-07"},   {" 2025-3-7 ", "2025-03-07"}, {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},   {"2025-02-29", nullptr},      {"1900-02-29", nullptr},
      {"2025-04-31", nullptr},        {"2025-13-01", nullptr},      {"2025-00-10", nullptr},
      {"2025-01-00", nullptr},        {"0000-01-01", nullptr},      {"25-03-07", nullptr},
      {"2025/03/07", nullptr},        {"07.03.2025", nullptr},      {"2025-03-07T10:00", nullptr},
      {"2025-03-07-1", nullptr},      {"2025-+3-07", nullptr},      {"", nullptr},
      {"2025-003-07", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_date(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      // The wrongly accepted value is printed so a failure shows what the parser made of the
      // input.
      EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
    }
  }
}

TEST(Dates, AddDaysCrossesMonthsYearsAndLeapDays) {
  EXPECT_EQ(add_days("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(add_days("2025-02-28", 1), "2025-03-01");
  EXPECT_EQ(add_days("2025-12-31", 1), "2026-01-01");
  EXPECT_EQ(add_days("2025-03-01", -1), "2025-02-28");
  EXPECT_EQ(add_days("2025-03-07", 0), "2025-03-07");
  EXPECT_EQ(add_days("2024-03-01", 365), "2025-03-01");
  // An impossible starting date throws instead of rolling over into March.
  EXPECT_THROW(add_days("2025-02-30", 1), std::invalid_argument);
}

TEST(Dates, TodayIsAValidDate) {
  std::string today = today_date();
  EXPECT_EQ(parse_date(today).value_or(""), today);
}

}  // namespace
}  // namespace qb
