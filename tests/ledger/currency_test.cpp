/*
 * Tests the ledger's currency helpers: cleaning a currency code, reading the primary and secondary
 * currency settings, and finding the secondary currency's rate for a date. Each test builds a
 * fresh Books company database and writes settings or fx_rate rows through its helpers. It then
 * opens a Db handle and reads the values back through the functions under test.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ledger_fixture.h"

namespace qb::test {
namespace {

// A code is trimmed and upper-cased, and anything past eight letters is cut off ("abcdefghij"
// becomes "ABCDEFGH"). A single letter, an inner space or any non-letter gives no code at all.
TEST(CurrencyCode, TrimmedUpperCasedAndCut) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" aed ", "AED"}, {"usd", "USD"}, {"UsDt", "USDT"}, {"abcdefghij", "ABCDEFGH"},
               {"", nullptr},    {" ", nullptr}, {"x", nullptr},    {"US D", nullptr},
               {"<b>", nullptr}, {"EU-R", nullptr}};
  for (const auto& c : cases) {
    auto got = clean_currency_code(c.in);
    if (c.out) EXPECT_EQ(got.value_or("<none>"), c.out) << c.in;
    else EXPECT_FALSE(got) << c.in;
  }
}

// An unset or empty primary falls back to "TMT". The secondary is dropped when it is empty or
// when, once cleaned, it equals the primary (" rub" against "RUB").
TEST(CurrencyConfig, SettingsReadTrimmedWithDefaults) {
  struct Case {
    const char* primary;    // null: unset
    const char* secondary;  // null: unset
    std::string want_primary;
    std::optional<std::string> want_secondary;
  } cases[] = {
      {nullptr, nullptr, "TMT", std::nullopt},
      {"RUB", "AED", "RUB", "AED"},
      {" rub ", " aed", "RUB", "AED"},
      {"USD", "", "USD", std::nullopt},
      {"RUB", "rub", "RUB", std::nullopt},  // same as the primary: no secondary
      {"", "EUR", "TMT", "EUR"},
  };
  for (const auto& c : cases) {
    Books b;
    // A null field leaves the setting unwritten, which is a different case from writing an empty
    // string.
    if (c.primary) b.set("cur_primary", c.primary);
    if (c.secondary) b.set("cur_secondary", c.secondary);
    Db d = b.db();
    CurrencyConfig cfg = currency_config(d);
    EXPECT_EQ(cfg.primary, c.want_primary);
    EXPECT_EQ(cfg.secondary, c.want_secondary) << (c.secondary ? c.secondary : "<unset>");
  }
}

// The rate used is the newest effective_from on or before the date, taken only from rows of the
// secondary currency. Before the first such row the rate is 1.0.
TEST(SecondaryRate, NewestRateNotAfterTheDate) {
  Books b;
  b.currencies("TMT", "EUR");
  b.rate("2025-01-01", "EUR", 20);
  b.rate("2025-02-01", "EUR", 25);
  b.rate("2025-01-15", "USD", 19.5);  // another currency's rate is never read
  Db d = b.db();
  // On 2025-01-31 the February row is not yet in force, so the January rate of 20 applies.
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-01-31"), 20);
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-02-01"), 25);
  // The boundary is inclusive: a rate is already in force on its own effective_from day.
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-01-01"), 20);
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2024-12-31"), 1.0);
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-2-1"), 25);  // read as a date, not as text
  // With no date given the lookup uses today, which is later than both rows.
  EXPECT_DOUBLE_EQ(secondary_rate(d), 25);             // today is after both
}

// Whether the secondary is empty or the same currency as the primary after trimming and case
// folding, the rate is 1.0 even though matching rows exist.
TEST(SecondaryRate, OneWithoutASecondaryCurrency) {
  for (const char* secondary : {"", "TMT", " tmt "}) {
    Books b;
    b.currencies("TMT", secondary);
    b.rate("2025-01-01", "TMT", 20);
    b.rate("2025-01-01", "USD", 19);
    Db d = b.db();
    EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-03-01"), 1.0) << "'" << secondary << "'";
  }
}

// Rates of zero, below zero or infinite are passed over, so on 2025-04-15 the newest usable row is
// January's 19.5.
TEST(SecondaryRate, DamagedRowsAreSkipped) {
  Books b;
  b.currencies("TMT", "USD");
  b.rate("2025-01-01", "USD", 19.5);
  b.rate("2025-02-01", "USD", 0);
  b.rate("2025-03-01", "USD", -3);
  b.rate("2025-04-01", "USD", std::numeric_limits<double>::infinity());
  Db d = b.db();
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-04-15"), 19.5);
}

}  // namespace
}  // namespace qb::test
