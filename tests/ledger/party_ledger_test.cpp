// The party ledger: rows, the running-balance chain, balances before a document, opening balances.
#include <gtest/gtest.h>

#include <limits>

#include "party_fixture.h"

namespace qb::test {
namespace {

using Chain = std::vector<std::vector<std::string>>;

// Balance is debits minus credits, run in chain order. For the first party: 03-01 +5 gives 5;
// 03-05 credit 30 gives -25; the sale of the 10th, +100, gives 75; the payment of the 10th, credit
// 20, gives 55. The other party's 1000 on the 6th stays out of this chain.
TEST(PartyChain, BalancesRunInDateThenInsertionOrder) {
  Shop s;
  const int64_t aman = s.party("C1", "C"), other = s.party("C2", "C");
  {
    Tx tx(s.db);
    // Entered out of date order; two rows share the 10th.
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .source_id = 1,
                             .debit_tmt = 100});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-05", .source_table = "payment", .source_id = 1,
                             .credit_tmt = 30});
    insert_ledger_row(s.db, {.party_id = other, .dated_at = "2025-03-06", .source_table = "sale", .source_id = 7,
                             .debit_tmt = 1000});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "payment", .source_id = 2,
                             .credit_tmt = 20});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-01", .source_table = "open_bal", .source_id = 0,
                             .debit_tmt = 5});
    // Rebuilds are per party, so each chain is repaired on its own, here from its earliest date.
    rebuild_party_running_balance(s.db, s.scope, aman, "2025-03-01");
    rebuild_party_running_balance(s.db, s.scope, other, "2025-03-06");
    tx.commit();
  }
  EXPECT_EQ(s.chain(aman), (Chain{{"5.000000", "0.000000", "5.000000", "open_bal"},
                                  {"0.000000", "30.000000", "-25.000000", "payment"},
                                  {"100.000000", "0.000000", "75.000000", "sale"},
                                  {"0.000000", "20.000000", "55.000000", "payment"}}));
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, aman), 55);
  EXPECT_DOUBLE_EQ(s.view_balance(aman), 55);
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, other), 1000);
  // A party with no rows reads 0.
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, s.party("C3", "C")), 0);

  // A stale chain (a writer's row inserted with 0, or worse) is put right by the next repair.
  s.db.exec("UPDATE ledger SET balance_tmt = 999");
  {
    Tx tx(s.db);
    // The rebuild starts from the 10th, yet the test expects the first row back at 5 as well, so
    // the repair must also reach rows dated before the date it is given.
    rebuild_party_running_balance(s.db, s.scope, aman, "2025-03-10");
    tx.commit();
  }
  EXPECT_EQ(s.chain(aman)[3][2], "55.000000");
  EXPECT_EQ(s.chain(aman)[0][2], "5.000000");
}

// The balance before a document sums the party's rows that precede the document's first row in
// chain order. With these rows, the sale on the 10th sees 5 - 30 = -25, and the payment of the
// 10th also counts the sale: -25 + 100 = 75.
TEST(PartyChain, BalanceBeforeADocumentSeesOnlyWhatPrecedesItsFirstRow) {
  Shop s;
  const int64_t aman = s.party("C1", "C"), other = s.party("C2", "C");
  {
    Tx tx(s.db);
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .source_id = 1,
                             .debit_tmt = 100});
    insert_ledger_row(s.db, {.party_id = other, .dated_at = "2025-03-04", .source_table = "sale", .source_id = 9,
                             .debit_tmt = 500});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-05", .source_table = "payment", .source_id = 1,
                             .credit_tmt = 30});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "payment", .source_id = 2,
                             .credit_tmt = 20});
    insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-01", .source_table = "open_bal", .source_id = 0,
                             .debit_tmt = 5});
    rebuild_party_running_balance(s.db, s.scope, aman, "2025-03-01");
    rebuild_party_running_balance(s.db, s.scope, other, "2025-03-01");
    tx.commit();
  }
  struct Case {
    int64_t party;
    const char* table;
    int64_t id;
    double before;
  } cases[] = {
      {aman, "open_bal", 0, 0},    // nothing precedes the first row
      {aman, "payment", 1, 5},     // an earlier date, whatever the insertion order
      {aman, "sale", 1, -25},      // the 5th precedes it; the later-inserted row of its own date does not
      {aman, "payment", 2, 75},    // same date, inserted after the sale
      {aman, "sale", 99, 0},       // no row for the document
      {aman, "sale", 9, 0},        // another party's document
      {other, "sale", 9, 0},
  };
  // Each case reads against the same committed rows, so the order of the cases does not matter.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ledger_balance_before(s.db, c.party, c.table, c.id), c.before) << c.table << " " << c.id;
}

// Each malformed row throws invalid_argument before anything is written. An unknown party id gets
// past those checks and is refused by the database instead, as an SQLite exception.
TEST(PartyChain, RowsThatWouldCorruptTheChainAreRefused) {
  Shop s;
  const int64_t aman = s.party("C1", "C");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    LedgerRow row;
  } cases[] = {
      {"unknown source", {.party_id = aman, .dated_at = "2025-03-10", .source_table = "expense", .debit_tmt = 5}},
      {"bad date", {.party_id = aman, .dated_at = "10.03.2025", .source_table = "sale", .debit_tmt = 5}},
      {"negative", {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .debit_tmt = -5}},
      {"not a number", {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .credit_tmt = nan}},
      {"both sides", {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .debit_tmt = 5,
                      .credit_tmt = 5}},
  };
  Tx tx(s.db);
  for (const auto& c : cases) EXPECT_THROW(insert_ledger_row(s.db, c.row), std::invalid_argument) << c.what;
  EXPECT_THROW(insert_ledger_row(s.db, {.party_id = 4242, .dated_at = "2025-03-10", .source_table = "sale",
                                        .debit_tmt = 5}),
               SQLite::Exception);
  // Inside the open transaction, none of the refused rows was written.
  EXPECT_EQ(*query_int(s.db, "SELECT COUNT(*) FROM ledger"), 0);
  tx.commit();
  // Outside a transaction a half-written document could be left behind.
  EXPECT_THROW(insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale",
                                        .debit_tmt = 5}),
               std::logic_error);
  // The rebuild demands a transaction just as the insert does.
  EXPECT_THROW(rebuild_party_running_balance(s.db, s.scope, aman, "2025-03-10"), std::logic_error);
}

// The delete returns one entry per party, each with the date of its removed row; the test expects
// them in the order the rows were written, so the caller can rebuild each chain from there.
TEST(PartyChain, DeletingADocumentsRowsNamesThePartiesToRepair) {
  Shop s;
  const int64_t aman = s.party("C1", "C"), bahar = s.party("C2", "C");
  // This transaction is never committed; everything here rolls back when the test ends.
  Tx tx(s.db);
  insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-10", .source_table = "sale", .source_id = 3,
                           .debit_tmt = 10});
  insert_ledger_row(s.db, {.party_id = bahar, .dated_at = "2025-03-08", .source_table = "sale", .source_id = 3,
                           .debit_tmt = 10});
  insert_ledger_row(s.db, {.party_id = aman, .dated_at = "2025-03-09", .source_table = "payment", .source_id = 3,
                           .credit_tmt = 10});
  auto changed = delete_ledger_rows(s.db, "sale", 3);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].party_id, aman);
  EXPECT_EQ(changed[0].dated_at, "2025-03-10");
  EXPECT_EQ(changed[1].party_id, bahar);
  EXPECT_EQ(changed[1].dated_at, "2025-03-08");
  // The payment that shares the id keeps its row.
  EXPECT_EQ(*query_int(s.db, "SELECT COUNT(*) FROM ledger WHERE source_table = 'payment'"), 1);
  EXPECT_EQ(*query_int(s.db, "SELECT COUNT(*) FROM ledger WHERE source_table = 'sale'"), 0);
}

// C and B parties open on the debit side and S parties on the credit side, whatever the sign: -300
// for S gives credit 300 and balance -300. The test expects 0.0005 and 0.001 to write nothing and
// to return false.
TEST(OpeningBalance, TheTypeDecidesTheSideAndTheSignIsIgnored) {
  Shop s;
  struct Case {
    const char* type;
    double amount;
    bool written;
    double debit, credit, balance;
    const char* notes;
  } cases[] = {
      {"C", 500, true, 500, 0, 500, "Opening AR balance"},
      {"C", -500, true, 500, 0, 500, "Opening AR balance"},
      {"B", 200, true, 200, 0, 200, "Opening AR balance"},
      {"S", 500, true, 0, 500, -500, "Opening AP balance"},
      {"S", -300, true, 0, 300, -300, "Opening AP balance"},
      {"C", 0.0005, false, 0, 0, 0, ""},
      {"S", 0.001, false, 0, 0, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh party per case means the query finds at most that case's own opening row.
    const int64_t p = s.party("P" + std::to_string(++n), c.type);
    Tx tx(s.db);
    // Each opening commits on its own before its row is read back.
    EXPECT_EQ(write_opening_balance(s.db, s.scope, p, c.amount, "2025-01-15"), c.written) << c.type << c.amount;
    tx.commit();
    SQLite::Statement q(s.db,
                        "SELECT debit_tmt, credit_tmt, balance_tmt, notes, source_id, dated_at FROM ledger "
                        "WHERE party_id = ? AND source_table = 'open_bal'");
    q.bind(1, p);
    if (!c.written) {
      EXPECT_FALSE(q.executeStep()) << c.type << c.amount;
      continue;
    }
    ASSERT_TRUE(q.executeStep());
    EXPECT_DOUBLE_EQ(q.getColumn(0).getDouble(), c.debit) << c.type << c.amount;
    EXPECT_DOUBLE_EQ(q.getColumn(1).getDouble(), c.credit) << c.type << c.amount;
    EXPECT_DOUBLE_EQ(q.getColumn(2).getDouble(), c.balance) << c.type << c.amount;
    EXPECT_EQ(q.getColumn(3).getString(), c.notes);
    EXPECT_EQ(q.getColumn(4).getInt64(), 0);
    EXPECT_EQ(q.getColumn(5).getString(), "2025-01-15");
  }
  // An unknown party and an unparseable date are both refused with invalid_argument; this
  // transaction is left uncommitted.
  Tx tx(s.db);
  EXPECT_THROW(write_opening_balance(s.db, s.scope, 4242, 10, "2025-01-15"), std::invalid_argument);
  EXPECT_THROW(write_opening_balance(s.db, s.scope, s.party("PX", "C"), 10, "someday"), std::invalid_argument);
}

// The opening is dated before the sale already on the chain, so it sorts first and the sale's
// balance moves from 100 to 140.
TEST(OpeningBalance, AddedToAPartyWithHistoryRepairsTheWholeChain) {
  Shop s;
  const int64_t aman = s.party("C1", "C");
  s.sell({.customer = aman, .date = "2025-03-10", .total = 100});
  s.opening(aman, 40, "2025-02-01");
  EXPECT_EQ(s.chain(aman), (Chain{{"40.000000", "0.000000", "40.000000", "open_bal"},
                                  {"100.000000", "0.000000", "140.000000", "sale"}}));
}

}  // namespace
}  // namespace qb::test
