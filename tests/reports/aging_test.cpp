// Party aging: first-in first-out matching of payments against charges, the age buckets, the
// open receivable items, and the account statement's opening and closing balances.
#include <cmath>

#include "reports_fixture.h"

namespace qb::test {
namespace {

struct AgingCase {
  const char* name;
  const char* type;  // the party's type
  AgingSide side;
  std::vector<Row> rows;  // in the order they were entered
  const char* as_of;
  std::vector<OpenItem> open;  // left open, oldest first
  double b0_30, b31_60, b61_90, b91_plus;
  int oldest_days;
};

std::ostream& operator<<(std::ostream& os, const AgingCase& c) { return os << c.name; }

class AgingTest : public ReportsTest, public ::testing::WithParamInterface<AgingCase> {};

const AgingCase kAgingCases[] = {
    // Billed 100 on 1 March and 50 on 1 April, paid 120 on 15 April: March is closed, 30 of
    // April stays open, 39 days old on 10 May.
    {"payment_pays_oldest_charge_first", "C", AgingSide::receivable,
     {{"2025-03-01", 100, 0}, {"2025-04-01", 50, 0}, {"2025-04-15", 0, 120}}, "2025-05-10",
     {{"2025-04-01", 30}}, 0, 30, 0, 0, 39},
    // 200 paid in advance waits as carried credit: it pays the 150 of 5 March and 50 of the 100 of 20 March.
    {"prepayment_absorbed_by_later_charges", "C", AgingSide::receivable,
     {{"2025-03-01", 0, 200}, {"2025-03-05", 150, 0}, {"2025-03-20", 100, 0}}, "2025-03-31",
     {{"2025-03-20", 50}}, 50, 0, 0, 0, 11},
    // One charge in each bucket, on the edges: 30, 31, 60, 61, 90 and 91 days old.
    {"bucket_edges", "C", AgingSide::receivable,
     {{"2025-03-02", 1, 0}, {"2025-03-03", 2, 0}, {"2025-04-01", 4, 0}, {"2025-04-02", 8, 0},
      {"2025-05-01", 16, 0}, {"2025-05-02", 32, 0}},
     "2025-06-01",
     {{"2025-03-02", 1}, {"2025-03-03", 2}, {"2025-04-01", 4}, {"2025-04-02", 8}, {"2025-05-01", 16}, {"2025-05-02", 32}},
     32, 16 + 8, 4 + 2, 1, 91},
    // A charge entered later with an earlier date is matched in date order, not entry order.
    {"backdated_charge_is_older", "C", AgingSide::receivable,
     {{"2025-03-10", 0, 30}, {"2025-03-10", 100, 0}, {"2025-02-01", 50, 0}}, "2025-03-10",
     {{"2025-02-01", 20}, {"2025-03-10", 100}}, 100, 20, 0, 0, 37},
    // Payments beyond the charges leave nothing open; the rest is carried, not negative.
    {"overpaid_customer_ages_to_zero", "C", AgingSide::receivable,
     {{"2025-03-01", 100, 0}, {"2025-03-02", 0, 150}}, "2025-03-31", {}, 0, 0, 0, 0, 0},
    // Rows after the aging date are not read.
    {"later_rows_ignored", "C", AgingSide::receivable,
     {{"2025-03-01", 100, 0}, {"2025-04-02", 0, 100}}, "2025-04-01", {{"2025-03-01", 100}}, 0, 100, 0, 0, 31},
    // Payables: a credit is what the shop owes, a debit pays it.
    {"payable_mirror", "S", AgingSide::payable,
     {{"2025-03-01", 0, 100}, {"2025-04-01", 0, 50}, {"2025-04-15", 120, 0}}, "2025-05-10",
     {{"2025-04-01", 30}}, 0, 30, 0, 0, 39},
    // A supplier paid more than was owed (ledger balance positive) owes the shop: nothing payable.
    {"prepaid_supplier_ages_to_zero", "S", AgingSide::payable,
     {{"2025-03-01", 500, 0}, {"2025-03-05", 0, 300}}, "2025-03-31", {}, 0, 0, 0, 0, 0},
};

TEST_P(AgingTest, MatchesFirstInFirstOut) {
  const AgingCase& c = GetParam();
  const int64_t p = party("P-1", c.type);
  ledger(p, c.rows);
  Db d = db();
  const AgingBuckets b = aging_for_party(d, p, c.side, c.as_of);
  EXPECT_NEAR(b.d0_30, c.b0_30, 1e-9);
  EXPECT_NEAR(b.d31_60, c.b31_60, 1e-9);
  EXPECT_NEAR(b.d61_90, c.b61_90, 1e-9);
  EXPECT_NEAR(b.d91_plus, c.b91_plus, 1e-9);
  EXPECT_NEAR(b.total, c.b0_30 + c.b31_60 + c.b61_90 + c.b91_plus, 1e-9);
  EXPECT_EQ(b.oldest_days, c.oldest_days);
  if (c.side == AgingSide::receivable) {
    const auto open = open_ar_items(d, p, c.as_of);
    ASSERT_EQ(open.size(), c.open.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
      EXPECT_EQ(open[i].date, c.open[i].date) << i;
      EXPECT_NEAR(open[i].amount, c.open[i].amount, 1e-9) << i;
    }
  }
  // The one-pass aging of every party gives the same figures.
  for (const auto& pa : aging_for_parties(d, c.side, c.as_of))
    if (pa.id == p) EXPECT_NEAR(pa.aging.total, b.total, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgingTest, ::testing::ValuesIn(kAgingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportsTest, AgingOfAPartyWithoutRowsIsZeroAndABadDateIsRefused) {
  const int64_t p = party("C-1", "C");
  Db d = db();
  EXPECT_EQ(aging_for_party(d, p, AgingSide::receivable, "2025-03-01").total, 0);
  EXPECT_TRUE(open_ar_items(d, p, "2025-03-01").empty());
  EXPECT_THROW(aging_for_party(d, p, AgingSide::receivable, "2025-02-30"), std::invalid_argument);
  EXPECT_EQ(aging_side("AR"), AgingSide::receivable);
  EXPECT_EQ(aging_side("AP"), AgingSide::payable);
  EXPECT_EQ(aging_side("ar"), AgingSide::payable);
}

// ---- Statement ---------------------------------------------------------------------------------

struct StatementCase {
  const char* name;
  const char* start;
  const char* end;
  double opening, closing;
  std::vector<std::string> dates;  // the rows listed
};

class StatementTest : public ReportsTest, public ::testing::WithParamInterface<StatementCase> {};

// Charged 100 on 15 January, paid 40 on 10 February, charged 70 and paid 30 on 5 March.
const StatementCase kStatementCases[] = {
    {"period_inside", "2025-02-01", "2025-02-28", 100, 60, {"2025-02-10"}},
    {"bounds_inclusive", "2025-02-10", "2025-03-05", 100, 100, {"2025-02-10", "2025-03-05", "2025-03-05"}},
    {"empty_period_after", "2025-04-01", "2025-04-30", 100, 100, {}},
    {"empty_period_between", "2025-01-20", "2025-02-05", 100, 100, {}},
    {"before_everything", "2024-01-01", "2024-12-31", 0, 0, {}},
    {"from_the_start", "2025-01-01", "2025-01-15", 0, 100, {"2025-01-15"}},
};

TEST_P(StatementTest, OpeningAndClosingBalances) {
  const StatementCase& c = GetParam();
  const int64_t p = party("C-1", "C");
  ledger(p, {{"2025-01-15", 100, 0}, {"2025-02-10", 0, 40}, {"2025-03-05", 70, 0}, {"2025-03-05", 0, 30}});
  Db d = db();
  const Statement s = party_statement(d, p, c.start, c.end);
  EXPECT_NEAR(s.opening, c.opening, 1e-9);
  EXPECT_NEAR(s.closing, c.closing, 1e-9);
  std::vector<std::string> dates;
  for (const auto& r : s.rows) dates.push_back(r.dated_at);
  EXPECT_EQ(dates, c.dates);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementTest, ::testing::ValuesIn(kStatementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatementDefaults, StartsAYearBeforeAndLeapDayFallsBackToThe28th) {
  EXPECT_EQ(statement_default_start("2025-03-07"), "2024-03-07");
  EXPECT_EQ(statement_default_start("2024-02-29"), "2023-02-28");
  EXPECT_EQ(statement_default_start("2025-02-28"), "2024-02-28");
}

}  // namespace
}  // namespace qb::test
