// The backdated cascade: a change of a party's chain re-derives its later sales and receipts, so
// the books kept live are the books a rebuild from scratch gives.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "party_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// Reads a document's number; the memos in the expected pairs are built from it.
std::string no_of(Db& db, const char* table, int64_t id) {
  return read_text(db, std::string("SELECT doc_no FROM ") + table + " WHERE id = ?", {id});
}

// Ledger row ids of one document in id order; reposted rows get new ids, so an unchanged list
// means the document was not touched.
std::vector<int64_t> gl_ids(Db& db, const char* table, int64_t id) {
  SQLite::Statement q(db, "SELECT id FROM gl_entry WHERE source_table = ? AND source_id = ? ORDER BY id");
  q.bind(1, std::string(table));
  q.bind(2, id);
  std::vector<int64_t> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
  return out;
}

TEST(Cascade, AReceiptEnteredWithAnEarlierDateTurnsALaterCreditSaleIntoAnAdvanceUsed) {
  Shop s;
  const int64_t aman = s.party("C1", "C", "Aman");
  // A credit sale with nothing paid: its whole total goes to the pair labelled AR.
  const int64_t sale = s.sell({.customer = aman, .date = "2025-03-10", .total = 100});
  const std::string sno = no_of(s.db, "sale", sale);
  expect_pairs(s.pairs("sale", sale), {{"1200", "4000", 100, sno + " AR"}});

  // The receipt is entered after the sale but dated five days before it, so the sale now follows
  // the receipt in the party's chain.
  const int64_t receipt = s.pay(aman, "in", 100, "2025-03-05");
  const std::string pno = no_of(s.db, "payment", receipt);
  // The receipt leaves the customer 100 in advance, so the later sale is re-derived to draw on the
  // advance instead of AR, and the receipt posts to the advance account.
  expect_pairs(s.pairs("sale", sale), {{"2100", "4000", 100, sno + " advance applied"}}, "sale after the receipt");
  expect_pairs(s.pairs("payment", receipt), {{"1000", "2100", 100, pno + " customer advance Aman"}});
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());

  // Voiding the receipt undoes both: the sale goes back to AR, the receipt has no pairs, and the
  // customer owes 100 again.
  s.void_payment(receipt);
  expect_pairs(s.pairs("sale", sale), {{"1200", "4000", 100, sno + " AR"}}, "sale after the void");
  EXPECT_TRUE(s.pairs("payment", receipt).empty());
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, aman), 100);
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());
}

TEST(Cascade, ACreditSalePaidLaterKeepsItsReceivable) {
  Shop s;
  const int64_t aman = s.party("C1", "C", "Aman");
  // The COGS pair posts with the sale and is not changed by the later receipt.
  const int64_t sale = s.sell({.customer = aman, .date = "2025-03-10", .total = 100, .cogs = 40});
  // Dated after the sale, the receipt clears AR and leaves the balance at 0.
  const int64_t receipt = s.pay(aman, "in", 100, "2025-03-15");
  const std::string sno = no_of(s.db, "sale", sale), pno = no_of(s.db, "payment", receipt);
  expect_pairs(s.pairs("sale", sale), {{"1200", "4000", 100, sno + " AR"}, {"5000", "1300", 40, sno + " COGS"}});
  expect_pairs(s.pairs("payment", receipt), {{"1000", "1200", 100, pno + " customer receipt Aman"}});
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, aman), 0);
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());
}

TEST(Cascade, ADocumentBackdatedIntoTheMiddleOfAHistoryReDerivesOnlyWhatFollowsIt) {
  Shop s;
  const int64_t aman = s.party("C1", "C", "Aman");
  const int64_t a = s.sell({.customer = aman, .date = "2025-03-01", .total = 100});
  const int64_t r1 = s.pay(aman, "in", 150, "2025-03-05");
  // Paid in full by its cash tender, this sale does not move the balance, which is why its rows
  // must survive the cascade below.
  const int64_t paid = s.sell({.customer = aman, .date = "2025-03-08", .total = 40, .tenders = {{"cash", 40, s.cash}}});
  const int64_t b = s.sell({.customer = aman, .date = "2025-03-09", .total = 80});
  const int64_t r2 = s.pay(aman, "in", 30, "2025-03-12");
  const std::string r1no = no_of(s.db, "payment", r1), bno = no_of(s.db, "sale", b), r2no = no_of(s.db, "payment", r2);
  // Before: 100, -50, 30, 0.
  expect_pairs(s.pairs("payment", r1), {{"1000", "1200", 100, r1no + " customer receipt Aman"},
                                        {"1000", "2100", 50, r1no + " customer advance Aman"}});
  expect_pairs(s.pairs("sale", b), {{"2100", "4000", 50, bno + " advance applied"}, {"1200", "4000", 30, bno + " AR"}});
  expect_pairs(s.pairs("payment", r2), {{"1000", "1200", 30, r2no + " customer receipt Aman"}});
  // Taken before the backdated sale, to prove later that these rows were not reposted.
  const auto a_rows = gl_ids(s.db, "sale", a), paid_rows = gl_ids(s.db, "sale", paid);

  // A credit sale of 60 entered for the 3rd: 100, 160, 10, 90, 60.
  const int64_t c = s.sell({.customer = aman, .date = "2025-03-03", .total = 60});
  expect_pairs(s.pairs("sale", c), {{"1200", "4000", 60, no_of(s.db, "sale", c) + " AR"}});
  // With 160 owed when r1 arrives, all 150 goes against AR and nothing is left for the advance.
  expect_pairs(s.pairs("payment", r1), {{"1000", "1200", 150, r1no + " customer receipt Aman"}}, "r1");
  // b finds no advance left (balance 10), so its whole 80 is AR; r2 still clears only AR.
  expect_pairs(s.pairs("sale", b), {{"1200", "4000", 80, bno + " AR"}}, "b");
  expect_pairs(s.pairs("payment", r2), {{"1000", "1200", 30, r2no + " customer receipt Aman"}}, "r2");
  // Documents before the change, and sales paid in full, are not touched at all.
  EXPECT_EQ(gl_ids(s.db, "sale", a), a_rows);
  EXPECT_EQ(gl_ids(s.db, "sale", paid), paid_rows);
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());
}

TEST(Cascade, TwoDocumentsOfOneDateFollowTheOrderTheyWereEntered) {
  // Receipt first: the 50 goes to advance and the sale of 100 uses it, owing the other 50. Sale
  // first: the sale is all AR and the receipt clears 50 of it.
  struct Case {
    bool receipt_first;
    std::vector<std::string> sale_pairs, receipt_pairs;  // debit/credit/amount
  } cases[] = {
      {true, {"2100/4000/50", "1200/4000/50"}, {"1000/2100/50"}},
      {false, {"1200/4000/100"}, {"1000/1200/50"}},
  };
  for (const auto& c : cases) {
    Shop s;
    const int64_t aman = s.party("C1", "C");
    int64_t sale = 0, receipt = 0;
    if (c.receipt_first) receipt = s.pay(aman, "in", 50, "2025-03-10");
    sale = s.sell({.customer = aman, .date = "2025-03-10", .total = 100});
    if (!c.receipt_first) receipt = s.pay(aman, "in", 50, "2025-03-10");
    // Re-deriving the whole history (from lost pairs) replays both in the same order.
    s.db.exec("DELETE FROM gl_entry");
    {
      // The rebuild runs inside a transaction that is committed before the pairs are read.
      Tx tx(s.db);
      rebuild_party_running_balance(s.db, s.scope, aman, "");
      tx.commit();
    }
    // Writes each pair as debit/credit/amount with the amount rounded to a whole number, matching
    // the case strings.
    auto text = [](const std::vector<Pair>& pairs) {
      std::vector<std::string> out;
      for (const auto& p : pairs) out.push_back(p.debit + "/" + p.credit + "/" + std::to_string(int(p.amount + 0.5)));
      return out;
    };
    EXPECT_EQ(text(s.pairs("sale", sale)), c.sale_pairs) << c.receipt_first;
    EXPECT_EQ(text(s.pairs("payment", receipt)), c.receipt_pairs) << c.receipt_first;
    EXPECT_EQ(s.books_text(), s.rebuilt_books_text()) << c.receipt_first;
  }
}

// The documents that do not post through the cascade still change the balance a both-type
// party's later sale sees; each change re-derives that sale.
TEST(Cascade, EveryChangeOfTheChainReDerivesLaterSales) {
  // Each case adds one document dated the 5th that is not a sale or a receipt, then checks how the
  // sale of 150 on the 10th splits.
  struct Case {
    const char* name;
    std::function<void(Shop&, int64_t)> change;        // dated the 5th
    std::vector<std::pair<std::string, double>> sale;  // debit code, amount against 4000
  } cases[] = {
      {"nothing", [](Shop&, int64_t) {}, {{"2100", 100}, {"1200", 50}}},
      {"purchase on credit",
       [](Shop& s, int64_t p) { s.purchase(p, 30, 0, "2025-03-05"); },
       {{"2100", 130}, {"1200", 20}}},
      {"purchase paid in full",
       [](Shop& s, int64_t p) { s.purchase(p, 30, 30, "2025-03-05"); },
       {{"2100", 100}, {"1200", 50}}},
      {"purchase return applied to the debt",
       [](Shop& s, int64_t p) { s.purchase_return(p, 40, "2025-03-05"); },
       {{"2100", 60}, {"1200", 90}}},
      {"supplier payment", [](Shop& s, int64_t p) { s.pay(p, "out", 100, "2025-03-05"); }, {{"1200", 150}}},
      {"opening balance", [](Shop& s, int64_t p) { s.opening(p, 30, "2025-03-05"); }, {{"2100", 70}, {"1200", 80}}},
  };
  // Worked: a credit purchase of 30 makes 130 owed, so 130 advance and 20 AR; a purchase paid in
  // full changes nothing; a return of 40 leaves 60; paying out 100 leaves nothing owed, so all 150
  // is AR; the opening of 30 leaves 70.
  for (const auto& c : cases) {
    Shop s;
    const int64_t both = s.party("B1", "B", "Gulshat");
    s.prior(both, -100, "2025-01-01");  // the shop owes this supplier-customer 100
    // With 100 owed to the party and nothing else, the sale takes 100 from the advance and 50 goes
    // to AR.
    const int64_t sale = s.sell({.customer = both, .date = "2025-03-10", .total = 150});
    // The change is entered after the sale although it is dated before it, which is what makes the
    // sale re-derive.
    c.change(s, both);
    const std::string no = no_of(s.db, "sale", sale);
    std::vector<Pair> expected;
    for (const auto& [debit, amount] : c.sale)
      expected.push_back({debit, "4000", amount, no + (debit == "2100" ? " advance applied" : " AR")});
    expect_pairs(s.pairs("sale", sale), expected, c.name);
    EXPECT_EQ(s.books_text(), s.rebuilt_books_text()) << c.name;
  }
}

// A party of supplier type only: its payment is not reposted when earlier documents are backdated
// in.
TEST(Cascade, ASupplierWithoutSalesOrReceiptsIsLeftAlone) {
  Shop s;
  const int64_t supplier = s.party("S1", "S", "Dayhan");
  s.purchase(supplier, 200, 0, "2025-03-01");
  const int64_t out = s.pay(supplier, "out", 100, "2025-03-10");
  s.pay(std::nullopt, "in", 5, "2025-03-11");  // later rows, so a re-post would show in new ids
  const auto rows = gl_ids(s.db, "payment", out);
  // The supplier payment has two ledger rows; their ids are compared after the backdated changes.
  ASSERT_EQ(rows.size(), 2u);
  // Both are dated before the payment, yet the payment keeps the same row ids.
  s.purchase(supplier, 50, 0, "2025-03-05");
  s.opening(supplier, 10, "2025-02-01");
  EXPECT_EQ(gl_ids(s.db, "payment", out), rows);
  // The balance still takes in the backdated purchase and opening.
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, supplier), -160);
}

TEST(Cascade, ReDerivedDocumentsKeepTheirOwnStore) {
  Shop s;
  const int64_t aman = s.party("C1", "C");
  // The first sale is entered while the current store is NORTH; the next names NORTH explicitly
  // while the current store is MAIN.
  s.scope.current_store = s.north_store;
  const int64_t north_sale = s.sell({.customer = aman, .date = "2025-03-10", .total = 100});
  s.scope.current_store = s.main_store;
  const int64_t north_paid = s.sell(
      {.customer = aman, .date = "2025-03-11", .total = 10, .tenders = {{"cash", 10, s.cash}}, .store = s.north_store});
  EXPECT_EQ(s.stores_of("sale", north_paid), std::vector<std::string>{"NORTH"});

  // Entered at MAIN and dated before the NORTH sale, the receipt makes that sale re-derive; its
  // rows keep NORTH and the receipt's rows are MAIN.
  const int64_t receipt = s.pay(aman, "in", 100, "2025-03-05");  // entered at the main store
  EXPECT_EQ(s.stores_of("sale", north_sale), std::vector<std::string>{"NORTH"});
  EXPECT_EQ(s.stores_of("payment", receipt), std::vector<std::string>{"MAIN"});
  // After the re-derivation the current store is still MAIN, as it was before the receipt.
  EXPECT_EQ(s.scope.current_store, s.main_store);
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());
}

TEST(Cascade, AFailingReplayRestoresTheCurrentStoreAndLeavesNothing) {
  Shop s;
  const int64_t aman = s.party("C1", "C");
  const int64_t sale = s.sell({.customer = aman, .date = "2025-03-10", .total = 100, .store = s.north_store});
  // A date that cannot be parsed is written straight into the sale, so replaying the chain from
  // the 5th fails on it.
  SQLite::Statement(s.db, "UPDATE sale SET doc_date = 'soon' WHERE id = " + std::to_string(sale)).exec();
  const auto before = s.books_text();
  // The failure comes out of pay as std::invalid_argument.
  EXPECT_THROW(s.pay(aman, "in", 100, "2025-03-05"), std::invalid_argument);
  // After the throw the current store is back to MAIN, the books equal the snapshot, and the
  // receipt itself was not kept.
  EXPECT_EQ(s.scope.current_store, s.main_store);
  EXPECT_EQ(s.books_text(), before);
  EXPECT_EQ(*query_int(s.db, "SELECT COUNT(*) FROM payment"), 0);
}

TEST(Cascade, RefusesAScopeTheConnectionDoesNotRead) {
  Shop s;
  const int64_t aman = s.party("C1", "C");
  s.sell({.customer = aman, .date = "2025-03-10", .total = 100, .store = s.north_store});
  // A scope that is not the one the connection reads; the rebuild refuses it with logic_error and
  // leaves its current store as set.
  DbScope stranger;
  stranger.current_store = s.main_store;
  Tx tx(s.db);
  EXPECT_THROW(rebuild_party_running_balance(s.db, stranger, aman, "2025-03-01"), std::logic_error);
  EXPECT_EQ(stranger.current_store, s.main_store);
  // A from-date not written year-month-day is refused with invalid_argument.
  EXPECT_THROW(replay_party_gl_from(s.db, s.scope, aman, "03/01/2025"), std::invalid_argument);
}

// A long mixed history, entered in no particular date order, with voids: after every step the
// books kept live equal the books rebuilt from the documents.
TEST(Cascade, LiveBooksEqualARebuildAfterEveryStepOfAMixedHistory) {
  Shop s;
  // Two currencies, with the USD rate changing in the middle of the month the documents fall in.
  s.books.currencies("TMT", "USD");
  s.books.rate("2025-01-01", "USD", 19.5);
  s.books.rate("2025-03-15", "USD", 20);
  const int64_t customer = s.party("C1", "C", "Aman");
  const int64_t both = s.party("B1", "B", "Gulshat");
  const int64_t supplier = s.party("S1", "S", "Dayhan");
  const int64_t parties[] = {customer, both, supplier};
  // A fixed seed makes the 60 steps the same on every run, so a failing step can be found again.
  std::mt19937 rng(20250310);
  // pick(n) gives a number from 0 to n - 1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto date = [&] {
    char buf[16];
    // Day 1 to 28 of March, so documents land before and after one another in no set order.
    std::snprintf(buf, sizeof buf, "2025-03-%02d", 1 + pick(28));
    return std::string(buf);
  };
  // Multiples of 5 from 5 to 200 plus 0, 0.25, 0.5 or 0.75; picks of 7 and 2 give 5 x 8 + 0.5 =
  // 40.5.
  auto amount = [&] { return 5.0 * (1 + pick(40)) + 0.25 * pick(4); };
  std::vector<int64_t> sales, payments;
  s.opening(both, 75, "2025-02-20");

  for (int step = 0; step < 60; ++step) {
    const int64_t party = parties[pick(3)];
    s.scope.current_store = pick(2) ? s.main_store : s.north_store;
    // Kinds 0-2 sale, 3-4 receipt, 5 supplier payment, 6 purchase, 7 void a sale, 8 void a
    // payment. A sale drawn for the supplier falls through to a receipt; a purchase drawn for the
    // plain customer, or a void with nothing to void, falls to the receipt without a party.
    const int kind = pick(9);
    std::string what;
    if (kind <= 2 && party != supplier) {
      SaleSpec spec{.customer = party, .date = date(), .total = amount(), .cogs = static_cast<double>(pick(30))};
      const int paid_kind = pick(4);  // on account, part paid, paid exactly, overpaid in two tenders
      // Part paid is a third in cash; overpaid is the full total in cash plus a further random
      // amount by bank.
      if (paid_kind == 1) spec.tenders = {{"cash", spec.total / 3, s.cash}};
      if (paid_kind == 2) spec.tenders = {{"card", spec.total, s.card}};
      if (paid_kind == 3) spec.tenders = {{"cash", spec.total, s.cash}, {"bank", amount(), s.bank}};
      if (pick(4) == 0) {
        // A mixed sale: half the total on a service line and half plus 10 on goods, with a
        // discount of 10.
        spec.lines = {{s.service, spec.total / 2}, {s.goods, spec.total / 2 + 10}};
        spec.discount = 10;
      }
      sales.push_back(s.sell(spec));
      what = "sale";
    } else if (kind <= 4) {
      payments.push_back(s.pay(party, "in", amount(), date(), pick(2) ? s.cash : s.bank));
      what = "receipt";
    } else if (kind == 5) {
      payments.push_back(s.pay(party, "out", amount(), date()));
      what = "supplier payment";
    } else if (kind == 6 && party != customer) {
      s.purchase(party, amount(), pick(2) ? 0 : 5, date());
      what = "purchase";
    } else if (kind == 7 && !sales.empty()) {
      const int64_t id = sales[pick(static_cast<int>(sales.size()))];
      // Only posted documents are voided; one drawn a second time is left as it is.
      if (load_sale_doc(s.db, id)->status == "posted") s.void_sale(id);
      what = "void sale";
    } else if (kind == 8 && !payments.empty()) {
      const int64_t id = payments[pick(static_cast<int>(payments.size()))];
      if (load_payment_doc(s.db, id)->status == "posted") s.void_payment(id);
      what = "void payment";
    } else {
      s.pay(std::nullopt, "in", amount(), date());
      what = "receipt without a party";
    }
    // ASSERT stops at the first step whose live books differ, naming the step and its kind.
    ASSERT_EQ(s.books_text(), s.rebuilt_books_text()) << "step " << step << ": " << what;
  }
  for (int64_t p : parties) {
    auto chain = s.chain(p);
    if (!chain.empty()) {
      // The last row of each party's chain carries in its third column the balance the view
      // reports.
      EXPECT_NEAR(std::stod(chain.back()[2]), s.view_balance(p), 1e-6);
    }
  }
  // The history did exercise the split both ways.
  EXPECT_GT(*query_int(s.db, "SELECT COUNT(*) FROM gl_entry WHERE coa_code = '2100' AND source_table = 'sale'"), 0);
  EXPECT_GT(*query_int(s.db, "SELECT COUNT(*) FROM gl_entry WHERE coa_code = '1200' AND source_table = 'payment'"), 0);
}

TEST(Cascade, ADocumentAtTheEndOfTheChainReDerivesOnlyItselfAndAnEarlierOneStillReDerivesTheDay) {
  Shop s;
  const int64_t aman = s.party("C1", "C", "Aman");
  std::vector<int64_t> sales;
  std::vector<std::vector<int64_t>> rows;
  for (int i = 0; i < 3; ++i) {
    // Three credit sales of 100 on the same day, with their row ids kept.
    sales.push_back(s.sell({.customer = aman, .date = "2025-03-10", .total = 100}));
    rows.push_back(gl_ids(s.db, "sale", sales.back()));
  }
  // Same day, entered last: the sales before it keep their pairs untouched.
  const int64_t last = s.sell({.customer = aman, .date = "2025-03-10", .total = 100});
  // A receipt of 500 that day, entered after all four sales: 400 clears their AR and 100 goes to
  // advance, leaving -100.
  const int64_t receipt = s.pay(aman, "in", 500, "2025-03-10");
  const std::string pno = no_of(s.db, "payment", receipt);
  expect_pairs(s.pairs("payment", receipt), {{"1000", "1200", 400, pno + " customer receipt Aman"},
                                             {"1000", "2100", 100, pno + " customer advance Aman"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gl_ids(s.db, "sale", sales[i]), rows[i]) << "sale " << i;
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, aman), -100);
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());

  // A receipt of the day before comes first in the chain: the whole day is re-derived.
  const int64_t early = s.pay(aman, "in", 50, "2025-03-09");
  const std::string first_no = no_of(s.db, "sale", sales[0]);
  // The receipt of 50 on the 9th now comes first: the first sale takes 50 of advance and owes 50,
  // the three after it are all AR, so 350 is owed when the 500 arrives and 150 goes to advance,
  // leaving -150.
  expect_pairs(s.pairs("sale", sales[0]),
               {{"2100", "4000", 50, first_no + " advance applied"}, {"1200", "4000", 50, first_no + " AR"}});
  expect_pairs(s.pairs("sale", last), {{"1200", "4000", 100, no_of(s.db, "sale", last) + " AR"}});
  expect_pairs(s.pairs("payment", receipt), {{"1000", "1200", 350, pno + " customer receipt Aman"},
                                             {"1000", "2100", 150, pno + " customer advance Aman"}});
  EXPECT_DOUBLE_EQ(customer_ar_balance_tmt(s.db, aman), -150);
  // The early receipt posts its own pairs as well.
  EXPECT_FALSE(s.pairs("payment", early).empty());
  EXPECT_EQ(s.books_text(), s.rebuilt_books_text());
}

}  // namespace
}  // namespace qb::test
