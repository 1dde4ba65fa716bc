/*
 * Tests posting to the books through the Books fixture and the posting calls. A pair writes one
 * debit and one credit row for the same amount, with a secondary-currency twin at the rate in
 * force on the pair's date. Refused pairs throw invalid_argument and write nothing, and post_gl
 * and clear_gl_for need the caller's open transaction. Further tests cover clearing one document's
 * rows, balanced multi-line sets, the money-account code for each account kind, and run_posting.
 * run_posting commits its body, rolls back on failure and turns refusals and constraint failures
 * into HTTP statuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sqlite3.h>

#include "ledger_fixture.h"

namespace qb::test {
namespace {

// A cash sale pair, 1000 debit against 4000 credit; the amount, date, id and table vary per case.
GlPair pair_of(double amount, const std::string& date = "2025-03-07", int64_t id = 7,
               const std::string& table = "sale") {
  return {.dated_at = date,
          .source_table = table,
          .source_id = id,
          .debit_coa = "1000",
          .credit_coa = "4000",
          .amount_tmt = amount,
          .memo = "S-20250307-0004 cash"};
}

TEST(LedgerPair, WritesOneDebitAndOneCreditOfTheSameAmount) {
  Books b;
  b.post(pair_of(125.5));
  auto rows = b.gl();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].coa_code, "1000");
  EXPECT_DOUBLE_EQ(rows[0].debit_tmt, 125.5);
  EXPECT_DOUBLE_EQ(rows[0].credit_tmt, 0);
  EXPECT_EQ(rows[1].coa_code, "4000");
  EXPECT_DOUBLE_EQ(rows[1].debit_tmt, 0);
  EXPECT_DOUBLE_EQ(rows[1].credit_tmt, 125.5);
  for (const auto& r : rows) {
    EXPECT_EQ(r.dated_at, "2025-03-07");
    EXPECT_EQ(r.source_table, "sale");
    EXPECT_EQ(r.source_id, 7);
    EXPECT_EQ(r.memo, "S-20250307-0004 cash");
    // One currency: the twin equals the primary amount.
    EXPECT_DOUBLE_EQ(r.debit_usd, r.debit_tmt);
    EXPECT_DOUBLE_EQ(r.credit_usd, r.credit_tmt);
  }
}

// EUR is 20 from January and 25 from February. So 100 gives a twin of 5 on 01-31, and 4 on 02-01
// and any later date. Before any rate exists it gives 100, as if the rate were 1.
TEST(LedgerPair, SecondaryTwinAtTheRateOfTheDocumentDate) {
  Books b;
  b.currencies("TMT", "EUR");
  b.rate("2025-01-01", "EUR", 20);
  b.rate("2025-02-01", "EUR", 25);
  struct Case {
    const char* date;
    double twin;
  } cases[] = {{"2025-01-31", 5}, {"2025-02-01", 4}, {"2024-12-31", 100}, {"2025-06-30", 4}};
  int64_t id = 1;
  for (const auto& c : cases) {
    b.post(pair_of(100, c.date, id));
    // Filtering on the source id reads only this case's two rows.
    auto rows = b.gl("source_id = " + std::to_string(id++));
    ASSERT_EQ(rows.size(), 2u) << c.date;
    EXPECT_DOUBLE_EQ(rows[0].debit_usd, c.twin) << c.date;
    EXPECT_DOUBLE_EQ(rows[0].credit_usd, 0) << c.date;
    EXPECT_DOUBLE_EQ(rows[1].credit_usd, c.twin) << c.date;
    EXPECT_DOUBLE_EQ(rows[1].debit_usd, 0) << c.date;
  }
}

// 10 at a rate of 3 is kept as 10/3, not cut to cents.
TEST(LedgerPair, TwinIsStoredUnrounded) {
  Books b;
  b.currencies("TMT", "USD");
  b.rate("2025-01-01", "USD", 3);
  b.post(pair_of(10));
  EXPECT_DOUBLE_EQ(b.gl()[0].debit_usd, 10.0 / 3.0);
}

// Amounts of ±5e-10 and 0 write nothing, and the negative one is not refused like -5 in the next
// test. 0.01 is above the tolerance and writes both rows.
TEST(LedgerPair, AmountsBelowTheZeroToleranceWriteNothing) {
  Books b;
  b.post(pair_of(0.0000000005));
  b.post(pair_of(-0.0000000005));
  b.post(pair_of(0));
  EXPECT_TRUE(b.gl().empty());
  b.post(pair_of(0.01));
  EXPECT_EQ(b.gl().size(), 2u);
}

// Besides bad amounts and dates, both codes must be present and must differ after trimming: "
// 1200" and "1200 " count as the same account. Each case commits and the books still end empty, so
// no refused pair wrote a row before throwing.
TEST(LedgerPair, RefusesWhatWouldCorruptTheBooks) {
  struct Case {
    const char* why;
    GlPair pair;
  } cases[] = {
      {"negative", pair_of(-5)},
      {"nan", pair_of(std::numeric_limits<double>::quiet_NaN())},
      {"infinite", pair_of(std::numeric_limits<double>::infinity())},
      {"bad date", pair_of(5, "2025-02-30")},
      {"no date", pair_of(5, "")},
      {"no debit", {.dated_at = "2025-03-07", .source_table = "sale", .source_id = 1, .debit_coa = "", .credit_coa = "4000", .amount_tmt = 5, .memo = ""}},
      {"no credit", {.dated_at = "2025-03-07", .source_table = "sale", .source_id = 1, .debit_coa = "1000", .credit_coa = "", .amount_tmt = 5, .memo = ""}},
      {"no source", pair_of(5, "2025-03-07", 1, "")},
      {"same account", {.dated_at = "2025-03-07", .source_table = "sale", .source_id = 1, .debit_coa = "1000", .credit_coa = "1000", .amount_tmt = 5, .memo = ""}},
      {"same account, spaced", {.dated_at = "2025-03-07", .source_table = "sale", .source_id = 1, .debit_coa = " 1200", .credit_coa = "1200 ", .amount_tmt = 5, .memo = ""}},
  };
  Books b;
  for (const auto& c : cases) {
    Db d = b.db();
    Tx tx(d);
    EXPECT_THROW(post_gl(d, c.pair), std::invalid_argument) << c.why;
    tx.commit();
  }
  EXPECT_TRUE(b.gl().empty());
}

// Spaces are trimmed and the month and day padded: " 2025-3-7 " is stored as 2025-03-07.
TEST(LedgerPair, DateIsStoredNormalised) {
  Books b;
  b.post(pair_of(5, " 2025-3-7 "));
  EXPECT_EQ(b.gl()[0].dated_at, "2025-03-07");
}

// With no transaction open, both calls throw logic_error and nothing is written.
TEST(LedgerPair, OnlyInsideTheDocumentsTransaction) {
  Books b;
  Db d = b.db();
  EXPECT_THROW(post_gl(d, pair_of(5)), std::logic_error);
  EXPECT_THROW(clear_gl_for(d, "sale", 7), std::logic_error);
  EXPECT_TRUE(b.gl().empty());
}

// The Tx is destroyed without a commit, so both pairs roll back.
TEST(LedgerPair, ARolledBackDocumentLeavesNoRows) {
  Books b;
  {
    Db d = b.db();
    Tx tx(d);
    post_gl(d, pair_of(40));
    post_gl(d, pair_of(60));
  }  // no commit
  EXPECT_TRUE(b.gl().empty());
}

// Only rows matching both table and id are removed: payment #7 and sale #8 stay, two rows each, in
// posting order.
TEST(ClearDocument, RemovesOnlyThatDocumentsRows) {
  Books b;
  b.post(pair_of(10, "2025-03-07", 7, "sale"));
  b.post(pair_of(20, "2025-03-07", 7, "payment"));
  b.post(pair_of(30, "2025-03-07", 8, "sale"));
  {
    Db d = b.db();
    Tx tx(d);
    clear_gl_for(d, "sale", 7);
    tx.commit();
  }
  auto rows = b.gl();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].source_table, "payment");
  EXPECT_EQ(rows[0].source_id, 7);
  EXPECT_EQ(rows[2].source_table, "sale");
  EXPECT_EQ(rows[2].source_id, 8);
}

// The debit of 100 on 9999 balances the credits of 70 and 30. At USD 20 the twins come to 5 on
// each side (3.5 + 1.5 for the credits), so the set also balances in the second currency.
TEST(BalancedSet, WritesLinesThatBalanceAsAWhole) {
  Books b;
  b.currencies("TMT", "USD");
  b.rate("2025-01-01", "USD", 20);
  {
    Db d = b.db();
    Tx tx(d);
    post_gl_balanced(d, "2025-03-07", "open_capital", 0,
                     {{"9999", 100, 0}, {"3000", 0, 70}, {"3100", 0, 30}, {"1000", 0, 0}}, "opening capital");
    tx.commit();
  }
  auto rows = b.gl();
  ASSERT_EQ(rows.size(), 3u);  // the empty line writes nothing
  double debit_usd = 0, credit_usd = 0;
  for (const auto& r : rows) {
    debit_usd += r.debit_usd;
    credit_usd += r.credit_usd;
    EXPECT_EQ(r.source_table, "open_capital");
    EXPECT_EQ(r.memo, "opening capital");
  }
  EXPECT_DOUBLE_EQ(debit_usd, 5);
  EXPECT_DOUBLE_EQ(credit_usd, 5);
}

// A set off by 0.01, a line with both sides, and negative amounts are each refused; the commit
// then finds nothing to keep.
TEST(BalancedSet, RefusesUnbalancedOrTwoSidedLines) {
  Books b;
  Db d = b.db();
  Tx tx(d);
  EXPECT_THROW(post_gl_balanced(d, "2025-03-07", "open_capital", 0, {{"9999", 100, 0}, {"3000", 0, 99.99}}),
               std::invalid_argument);
  EXPECT_THROW(post_gl_balanced(d, "2025-03-07", "open_capital", 0, {{"9999", 100, 100}}), std::invalid_argument);
  EXPECT_THROW(post_gl_balanced(d, "2025-03-07", "open_capital", 0, {{"9999", -100, 0}, {"3000", -100, 0}}),
               std::invalid_argument);
  tx.commit();
  EXPECT_TRUE(b.gl().empty());
}

// Cash and any unknown or empty kind map to 1000, and bank and card to 1100. "Bank " shows that
// the kind is trimmed and case-folded. Looked up by id, a missing account falls back to 1000.
TEST(CashCode, ByAccountKind) {
  struct Case {
    const char* kind;
    const char* code;
  } cases[] = {{"cash", "1000"}, {"bank", "1100"}, {"card", "1100"}, {"Bank ", "1100"},
               {"wallet", "1000"}, {"", "1000"}};
  for (const auto& c : cases) EXPECT_EQ(account_coa(c.kind), c.code) << c.kind;

  Books b;
  int64_t card = b.account("POS-1", "Card terminal", "card");
  Db d = b.db();
  EXPECT_EQ(account_coa_for(d, card), "1100");
  EXPECT_EQ(account_coa_for(d, 9999), "1000");
}

}  // namespace
}  // namespace qb::test

namespace qb::test {
namespace {

// run_posting returns the body's value and commits it. Each failing body first posts a pair, so
// the count still at 2 afterwards shows the rollback. An HttpError keeps its status and text, and
// constraint failures become 400 with SQLite's message.
TEST(PostingRoute, CommitsOnSuccessRollsBackAndReportsFailures) {
  Books b;
  Db d = b.db();
  std::string no = run_posting(d, [&] {
    post_gl(d, pair_of(10));
    return std::string("done");
  });
  EXPECT_EQ(no, "done");
  EXPECT_EQ(b.gl().size(), 2u);

  struct Case {
    std::function<void()> fail;
    int status;
    std::string text;
  } cases[] = {
      {[] { throw HttpError(422, "locked"); }, 422, "locked"},
      {[&] { d.exec("INSERT INTO coa(code, name) VALUES('U1', 'a'), ('U1', 'b')"); }, 400,
       "UNIQUE constraint failed: coa.code"},
      {[&] { d.exec("INSERT INTO gl_entry(coa_code) VALUES(NULL)"); }, 400, ""},
  };
  for (const auto& c : cases) {
    auto [status, text] = refusal([&] {
      run_posting(d, [&] {
        post_gl(d, pair_of(99, "2025-03-08", 8));
        c.fail();
      });
    });
    EXPECT_EQ(status, c.status);
    if (!c.text.empty()) EXPECT_EQ(text, c.text);
    else EXPECT_NE(text.find("NOT NULL constraint failed"), std::string::npos) << text;
  }
  EXPECT_EQ(b.gl().size(), 2u);  // nothing of the failed documents remains
  // The connection is back in autocommit mode, so no failed posting left a transaction open.
  EXPECT_TRUE(d.getHandle() && sqlite3_get_autocommit(d.getHandle()));
}

// A posting's refusals reach the user as 400; a fault in the code or a locked database is not the
// user's doing and goes on to the frame (500, errors.log).
TEST(RunPosting, OnlyRefusalsAndRefusedConstraintsBecome400) {
  Books b;
  Db d = b.db();
  auto status_of = [&](auto&& work) {
    try {
      run_posting(d, work);
    } catch (const HttpError& e) {
      return std::to_string(e.status);
    } catch (const SQLite::Exception& e) {
      return std::string("database: ") + e.getErrorStr();
    } catch (const std::exception& e) {
      return std::string("fault: ") + e.what();
    }
    return std::string("posted");
  };
  // A refusal keeps its own status, and a NOT NULL failure on coa.name becomes 400. An
  // invalid_argument thrown by code is not converted; it passes on as a fault.
  EXPECT_EQ(status_of([] { throw HttpError(409, "taken"); }), "409");
  EXPECT_EQ(status_of([&] { d.exec("INSERT INTO coa(code, name) VALUES('X1', NULL)"); }), "400");
  EXPECT_EQ(status_of([] { throw std::invalid_argument("bad pair"); }), "fault: bad pair");
  EXPECT_EQ(status_of([&] { post_gl(d, pair_of(5)); }), "posted");

  // Another writer holds the database: the posting waits out its busy time and fails as a fault.
  Db other = b.db();
  // The short busy time keeps the wait brief. The body is empty, so the lock error comes from
  // run_posting's own transaction handling and reaches the caller as a database exception, not as
  // 400.
  other.exec("BEGIN IMMEDIATE");
  d.exec("PRAGMA busy_timeout = 10");
  EXPECT_EQ(status_of([] {}), "database: database is locked");
  other.exec("ROLLBACK");
}

}  // namespace
}  // namespace qb::test
