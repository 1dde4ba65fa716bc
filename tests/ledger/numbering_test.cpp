/*
 * Tests next_doc_no, which forms PREFIX-YYYYMMDD-NNNN numbers by stepping past the highest number
 * already stored for the same table, prefix and day. It also tests assert_period_open, which
 * refuses dates on or before the books_locked_before setting. The number helper only asks for a
 * number inside a Tx and never inserts one, so tests add journal rows through Books to move a
 * count on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "ledger_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// The Tx is needed because next_doc_no throws outside a transaction. It is never committed, so it
// is rolled back on return.
std::string number(Books& b, const std::string& table, const std::string& prefix, const std::string& date) {
  Db d = b.db();
  Tx tx(d);
  return next_doc_no(d, table, prefix, date);
}

// Counters are kept per table, prefix and day: 2025-03-06's 0009 leaves 2025-03-07 at 0002.
TEST(DocumentNumbers, FirstOfTheDayAndSeparateCounters) {
  Books b;
  EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-07"), "JE-20250307-0001");
  b.journal("JE-20250307-0001");
  b.journal("JE-20250306-0009", "2025-03-06");  // another day
  EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-07"), "JE-20250307-0002");
  EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-08"), "JE-20250308-0001");
  // Another table and another prefix count on their own.
  EXPECT_EQ(number(b, "sale", "S", "2025-03-07"), "S-20250307-0001");
  EXPECT_EQ(number(b, "journal_entry", "JX", "2025-03-07"), "JX-20250307-0001");
}

TEST(DocumentNumbers, PaymentsAndExpensesShareATableButNotACounter) {
  Books b;
  int64_t cash = b.account("CASH-1", "Main till", "cash");
  // The payment row is inserted in the same transaction that took its number, so the next call
  // already sees it.
  auto insert = [&](const std::string& prefix, const std::string& kind) {
    Db d = b.db();
    Tx tx(d);
    std::string no = next_doc_no(d, "payment", prefix, "2025-03-07");
    insert_row(d, "payment",
               {{"doc_no", no},
                {"account_id", cash},
                {"direction", "out"},
                {"kind", kind},
                {"doc_date", "2025-03-07"},
                {"amount_tmt", 10},
                {"method", "cash"}});
    tx.commit();
    return no;
  };
  EXPECT_EQ(insert("PAY", "bill"), "PAY-20250307-0001");
  EXPECT_EQ(insert("EXP", "expense"), "EXP-20250307-0001");
  EXPECT_EQ(insert("PAY", "bill"), "PAY-20250307-0002");
}

// The next number is the highest remaining number plus one. Removing 0002 leaves 0003 as the top,
// giving 0004. Removing 0003 leaves 0002, so 0003 is issued again.
TEST(DocumentNumbers, GapsAfterDeletedRows) {
  struct Case {
    const char* removed;
    const char* next;
  } cases[] = {{"JE-20250307-0002", "JE-20250307-0004"},  // a hole below the top stays a hole
               {"JE-20250307-0003", "JE-20250307-0003"},  // the top number comes back
               {"JE-20250307-0001", "JE-20250307-0004"}};
  for (const auto& c : cases) {
    Books b;
    for (const char* no : {"JE-20250307-0001", "JE-20250307-0002", "JE-20250307-0003"}) b.journal(no);
    b.remove_journal(c.removed);
    EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-07"), c.next) << "without " << c.removed;
  }
}

// Past 9999 the number widens to five digits. 10000 then counts as the highest, so the next is
// 10001.
TEST(DocumentNumbers, PastNineThousandNineHundredNinetyNine) {
  Books b;
  b.journal("JE-20250307-9998");
  b.journal("JE-20250307-9999");
  std::vector<std::string> issued;
  for (int i = 0; i < 3; ++i) {
    issued.push_back(number(b, "journal_entry", "JE", "2025-03-07"));
    b.journal(issued.back());
  }
  EXPECT_EQ(issued, (std::vector<std::string>{"JE-20250307-10000", "JE-20250307-10001", "JE-20250307-10002"}));
}

// Only tails of pure digits on exactly this prefix and day are counted. "IMPORT-7", "0002B", an
// empty tail and the longer date part are ignored, leaving 0002 as the top.
TEST(DocumentNumbers, ForeignNumbersOfTheDayDoNotResetTheCount) {
  Books b;
  for (const char* no : {"JE-20250307-0001", "JE-20250307-0002", "JE-20250307-IMPORT-7", "JE-20250307-0002B",
                         "JE-20250307-", "JE-202503070-0099"})
    b.journal(no);
  EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-07"), "JE-20250307-0003");
}

// An unpadded "7" still counts as 7, and the next number is padded back to four digits as 0008.
TEST(DocumentNumbers, UnpaddedOrLongerNumbersAreStillSeenAndSteppedPast) {
  Books b;
  b.journal("JE-20250307-7");
  EXPECT_EQ(number(b, "journal_entry", "JE", "2025-03-07"), "JE-20250307-0008");
}

// A table outside the known document tables, or a prefix that is not short and made only of
// upper-case letters, throws invalid_argument. A bad date gives a 400 refusal with a fixed
// message.
TEST(DocumentNumbers, RefusesUnknownTablesPrefixesAndDates) {
  Books b;
  Db d = b.db();
  Tx tx(d);
  EXPECT_THROW(next_doc_no(d, "app_user", "U", "2025-03-07"), std::invalid_argument);
  EXPECT_THROW(next_doc_no(d, "sale; DROP TABLE sale", "S", "2025-03-07"), std::invalid_argument);
  for (const char* prefix : {"", "s", "S_", "S-1", "S%", "TOOLONGPREFIX"})
    EXPECT_THROW(next_doc_no(d, "sale", prefix, "2025-03-07"), std::invalid_argument) << prefix;
  for (const char* date : {"", "2025-02-30", "20250307", "2025-03-07 10:00"}) {
    auto [status, text] = refusal([&] { next_doc_no(d, "sale", "S", date); });
    EXPECT_EQ(status, 400) << date;
    EXPECT_EQ(text, "document date must be YYYY-MM-DD") << date;
  }
}

// Outside a transaction next_doc_no throws logic_error.
TEST(DocumentNumbers, OnlyInsideATransaction) {
  Books b;
  Db d = b.db();
  EXPECT_THROW(next_doc_no(d, "sale", "S", "2025-03-07"), std::logic_error);
}

// Two writers numbering the same day at once: the immediate lock makes the second wait for the
// first one's row, so every number is issued exactly once and none is skipped.
TEST(DocumentNumbers, TwoConnectionsNumberingAtOnce) {
  // Each writer uses its own connection and runs 60 rounds of number, yield, insert and commit, so
  // the two interleave on the same day.
  Books b;
  constexpr int kPerWriter = 60;
  std::vector<std::string> issued[2];
  std::string failure[2];
  auto writer = [&](int w) {
    try {
      Db d = b.db();
      for (int i = 0; i < kPerWriter; ++i) {
        Tx tx(d);
        std::string no = next_doc_no(d, "journal_entry", "JE", "2025-03-07");
        std::this_thread::yield();  // widen the window between reading and inserting
        SQLite::Statement q(d, "INSERT INTO journal_entry(doc_no, doc_date) VALUES(?, '2025-03-07')");
        q.bind(1, no);
        q.exec();
        tx.commit();
        issued[w].push_back(no);
      }
    } catch (const std::exception& e) {
      // Any error, such as a busy database, is kept so the assertions below can report it.
      failure[w] = e.what();
    }
  };
  std::thread t0(writer, 0), t1(writer, 1);
  t0.join();
  t1.join();
  ASSERT_EQ(failure[0], "");
  ASSERT_EQ(failure[1], "");
  std::set<std::string> all(issued[0].begin(), issued[0].end());
  all.insert(issued[1].begin(), issued[1].end());
  // 120 distinct numbers means none was issued twice.
  ASSERT_EQ(all.size(), 2u * kPerWriter);
  char last[32];
  // With 120 distinct four-digit numbers running from 0001 to 0120, every number in that range was
  // issued.
  std::snprintf(last, sizeof last, "JE-20250307-%04d", 2 * kPerWriter);
  EXPECT_EQ(*all.begin(), "JE-20250307-0001");
  EXPECT_EQ(*all.rbegin(), last);
}

// The lock date is itself closed (422), and the day after it is open. Unpadded dates are read as
// dates, and an empty date is not refused.
TEST(PeriodLock, TheLockDateItselfIsClosedTheDayAfterOpen) {
  Books b;
  b.set("books_locked_before", "2025-03-31");
  const std::string closed =
      "Books are closed through 2025-03-31 — documents dated on or before that day can no longer be added or "
      "changed. An admin can move the lock date in Settings → Company.";
  struct Case {
    const char* date;
    int status;
  } cases[] = {{"2025-03-31", 422}, {"2025-03-15", 422}, {"2024-12-31", 422}, {"2025-04-01", 0},
               {"2025-4-1", 0},     {"2025-3-31", 422},  {"", 0}};
  Db d = b.db();
  for (const auto& c : cases) {
    auto [status, text] = refusal([&] { assert_period_open(d, c.date); });
    EXPECT_EQ(status, c.status) << c.date;
    if (c.status) {
      EXPECT_EQ(text, closed) << c.date;
    }
  }
}

// next_doc_no applies the lock first, so a closed date gets a 422 instead of a number.
TEST(PeriodLock, NumberingAppliesTheLock) {
  Books b;
  b.set("books_locked_before", "2025-03-31");
  auto [status, text] = refusal([&] { number(b, "sale", "S", "2025-03-31"); });
  EXPECT_EQ(status, 422);
  EXPECT_EQ(number(b, "sale", "S", "2025-04-01"), "S-20250401-0001");
}

// An empty or blank lock setting means no lock: every date is open, and books_locked_before
// returns no date.
TEST(PeriodLock, OpenWithoutALockDate) {
  for (const char* lock : {"", "  "}) {
    Books b;
    b.set("books_locked_before", lock);
    Db d = b.db();
    EXPECT_NO_THROW(assert_period_open(d, "1999-01-01"));
    EXPECT_FALSE(books_locked_before(d));
  }
}

}  // namespace
}  // namespace qb::test
