// The replays: one sale's, bill payment's or journal entry's pairs from its stored rows.
#include <gtest/gtest.h>

#include "party_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// Reads a document's number so expected memos can be built; the table name is always one of the
// tests' own literals.
std::string doc_no_of(Db& db, const char* table, int64_t id) {
  return read_text(db, std::string("SELECT doc_no FROM ") + table + " WHERE id = ?", {id});
}

// Expected pairs with the memo's document number left out.
struct P {
  const char* debit;
  const char* credit;
  double amount;
  const char* memo_tail;
};
// Prefixes each tail with the document number, so a tail of " payment" becomes the number followed
// by " payment".
std::vector<Pair> with_no(const std::string& no, const std::vector<P>& pairs) {
  std::vector<Pair> out;
  for (const auto& p : pairs) out.push_back({p.debit, p.credit, p.amount, no + p.memo_tail});
  return out;
}

// A positive prior means the customer owes; a negative one means an advance. Tender money goes in
// order to the sale total, then to what is owed, and any rest is held on 2100. Example: owing 30,
// with cash 110 and card 40 on a total of 100. Cash 100 goes to revenue, cash 10 and card 20 go to
// 1200, and the card's last 20 goes to 2100. The party's row nets to a credit of 50, so 30 - 50 =
// -20.
TEST(SaleReplay, TheSplitDependsOnWhatTheCustomerOwedBefore) {
  Shop s;
  struct Case {
    const char* name;
    double prior;  // balance before the sale
    double total;
    std::vector<std::pair<std::string, double>> tenders;  // cash / card
    double cogs;
    std::vector<P> pairs;
    std::vector<std::string> ledger_row;  // debit, credit, balance; empty: no row
  } cases[] = {
      {"paid exactly", 0, 100, {{"cash", 100}}, 62.5,
       {{"1000", "4000", 100, " payment"}, {"5000", "1300", 62.5, " COGS"}}, {}},
      {"overpaid while owing 30", 30, 100, {{"cash", 150}}, 0,
       {{"1000", "4000", 100, " payment"},
        {"1000", "1200", 30, " overpay applied to AR"},
        {"1000", "2100", 20, " advance from overpay"}},
       {"0.000000", "50.000000", "-20.000000"}},
      {"on account with an advance of 40", -40, 100, {}, 0,
       {{"2100", "4000", 40, " advance applied"}, {"1200", "4000", 60, " AR"}},
       {"100.000000", "0.000000", "60.000000"}},
      {"advance covers the whole sale", -150, 100, {}, 0, {{"2100", "4000", 100, " advance applied"}},
       {"100.000000", "0.000000", "-50.000000"}},
      {"two tenders beyond the total", 0, 100, {{"cash", 60}, {"card", 60}}, 0,
       {{"1000", "4000", 60, " payment"},
        {"1100", "4000", 40, " payment"},
        {"1100", "2100", 20, " advance from overpay"}},
       {"0.000000", "20.000000", "-20.000000"}},
      {"part paid, rest receivable", 0, 100, {{"cash", 30}}, 0,
       {{"1000", "4000", 30, " payment"}, {"1200", "4000", 70, " AR"}}, {"70.000000", "0.000000", "70.000000"}},
      {"owing 30, two tenders beyond the total", 30, 100, {{"cash", 110}, {"card", 40}}, 0,
       {{"1000", "4000", 100, " payment"},
        {"1000", "1200", 10, " overpay applied to AR"},
        {"1100", "1200", 20, " overpay applied to AR"},
        {"1100", "2100", 20, " advance from overpay"}},
       {"0.000000", "50.000000", "-20.000000"}},
      {"owing more than the overpayment", 80, 50, {{"card", 70}}, 0,
       {{"1100", "4000", 50, " payment"}, {"1100", "1200", 20, " overpay applied to AR"}},
       {"0.000000", "20.000000", "60.000000"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const int64_t customer = s.party("C" + std::to_string(++n), "C");
    // A prior row is written only when non-zero, which is why an empty ledger_row expects a chain
    // of 1 or 0 rows.
    if (c.prior != 0) s.prior(customer, c.prior);
    SaleSpec spec{.customer = customer, .total = c.total, .cogs = c.cogs};
    for (const auto& [kind, amount] : c.tenders)
      spec.tenders.push_back({kind, amount, kind == "cash" ? s.cash : s.card});
    const int64_t sale = s.sell(spec);
    expect_pairs(s.pairs("sale", sale), with_no(doc_no_of(s.db, "sale", sale), c.pairs), c.name);
    auto chain = s.chain(customer);
    // An empty ledger_row means the sale nets to nothing for the party, as when it is paid
    // exactly, so it adds no row.
    if (c.ledger_row.empty()) {
      EXPECT_EQ(chain.size(), c.prior != 0 ? 1u : 0u) << c.name;
    } else {
      ASSERT_FALSE(chain.empty()) << c.name;
      // Only the last row, the sale's, is checked. Its sides are the net of total and paid: 100 on
      // account gives debit 100, and 150 paid gives credit 50.
      EXPECT_EQ(chain.back(), (std::vector<std::string>{c.ledger_row[0], c.ledger_row[1], c.ledger_row[2], "sale"}))
          << c.name;
    }
  }
}

// Service 40 and goods 80 make 120, and the discount of 20 leaves 100. The service line keeps its
// share after discount, 40 × 100 / 120 ≈ 33.33, moved from 4000 to 4500, so the two revenue codes
// still sum to 100. The check scales by 1000 and rounds in SQL because query_int yields an
// integer.
TEST(SaleReplay, ServiceShareCarriesItsPartOfTheDiscount) {
  Shop s;
  const int64_t customer = s.party("C1", "C");
  const int64_t sale = s.sell({.customer = customer,
                               .lines = {{s.service, 40}, {s.goods, 80}},
                               .discount = 20,
                               .tenders = {{"cash", 100, s.cash}},
                               .cogs = 50});
  const std::string no = doc_no_of(s.db, "sale", sale);
  expect_pairs(s.pairs("sale", sale), with_no(no, {{"1000", "4000", 100, " payment"},
                                                   {"4000", "4500", 40.0 * 100.0 / 120.0, " service revenue"},
                                                   {"5000", "1300", 50, " COGS"}}));
  // Revenue on 4000 and 4500 together is the sale total.
  EXPECT_NEAR(*query_int(s.db, "SELECT ROUND(SUM(credit_tmt - debit_tmt) * 1000) FROM gl_entry WHERE coa_code IN "
                               "('4000', '4500')") / 1000.0,
              100, 1e-9);
}

// The sale is written with sale_rows and replayed by hand, so the account can be removed in
// between. Of the five tenders, only bank 100 brings money. The credit tender is on account even
// though it names the till; one tender has no account, one is zero, and one names the account
// deleted below. paid is forced to 100 to match.
TEST(SaleReplay, TendersThatBringNoMoneyInAreSkipped) {
  Shop s;
  const int64_t customer = s.party("C1", "C");
  const int64_t gone = s.books.account("OLD", "Closed till", "cash");
  int64_t sale = 0;
  {
    Tx tx(s.db);
    sale = s.sale_rows({.customer = customer,
                        .total = 100,
                        .tenders = {{"credit", 50, s.cash},  // on account, though it names an account
                                    {"cash", 30, std::nullopt},
                                    {"cash", 0, s.cash},
                                    {"cash", 20, gone},
                                    {"bank", 100, s.bank}},
                        .paid = 100});
    tx.commit();
  }
  // Foreign keys are off only long enough to delete an account that a stored tender still points
  // at.
  s.db.exec("PRAGMA foreign_keys = OFF");
  SQLite::Statement(s.db, "DELETE FROM account WHERE code = 'OLD'").exec();
  s.db.exec("PRAGMA foreign_keys = ON");
  Tx tx(s.db);
  // The sale was never posted, so this replay's pairs are its only ones.
  replay_sale_gl(s.db, *load_sale_doc(s.db, sale));
  tx.commit();
  expect_pairs(s.pairs("sale", sale), with_no(doc_no_of(s.db, "sale", sale), {{"1100", "4000", 100, " payment"}}));
}

// A receipt pays down a positive balance first and holds any rest on 2100. A zero or negative
// balance, or no party at all, sends everything to 2100. The party's type plays no part: a
// supplier owing 25 is handled as a customer receipt. Payments out go to 2000 from the money
// account whatever the balance.
TEST(PaymentReplay, ReceiptsPayDownWhatIsOwedAndHoldTheRest) {
  Shop s;
  struct Case {
    const char* name;
    const char* type;  // empty: no party
    double prior;
    const char* direction;
    double amount;
    const char* account;
    std::vector<P> pairs;
  } cases[] = {
      {"owing 30 pays 50", "C", 30, "in", 50, "cash",
       {{"1000", "1200", 30, " customer receipt Aman C1"}, {"1000", "2100", 20, " customer advance Aman C1"}}},
      {"owing 80 pays 50 by card", "C", 80, "in", 50, "card", {{"1100", "1200", 50, " customer receipt Aman C2"}}},
      {"holding an advance", "C", -10, "in", 50, "cash", {{"1000", "2100", 50, " customer advance Aman C3"}}},
      {"a supplier's type does not matter", "S", 25, "in", 25, "cash",
       {{"1000", "1200", 25, " customer receipt Aman C4"}}},
      {"no party", "", 0, "in", 50, "cash", {{"1000", "2100", 50, " customer advance"}}},
      {"supplier payment from the bank", "S", -500, "out", 70, "bank",
       {{"2000", "1100", 70, " supplier payment Aman C6"}}},
      {"supplier payment to a party in debt to us", "B", 500, "out", 70, "cash",
       {{"2000", "1000", 70, " supplier payment Aman C7"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    std::optional<int64_t> party;
    // An empty type means no party, and the memo then carries no name.
    if (*c.type) {
      // The name carries two trailing spaces; the expected memos end without them.
      party = s.party("C" + std::to_string(n), c.type, "Aman C" + std::to_string(n) + "  ");
      if (c.prior != 0) s.prior(*party, c.prior);
    }
    const std::string kind = c.account;
    // The money side's code follows the account: cash gives 1000, bank and card give 1100.
    const int64_t account = kind == "cash" ? s.cash : kind == "bank" ? s.bank : s.card;
    const int64_t pay = s.pay(party, c.direction, c.amount, "2025-03-10", account);
    expect_pairs(s.pairs("payment", pay), with_no(doc_no_of(s.db, "payment", pay), c.pairs), c.name);
  }
}

// A name passed to the replay is used in the memo instead of the party's own. An account id with
// no account row falls back to cash, as shown below. This transaction is never committed.
TEST(PaymentReplay, NameGivenAmountsBelowZeroToleranceAndMissingAccounts) {
  Shop s;
  const int64_t aman = s.party("C1", "C", "Aman");
  Tx tx(s.db);
  BillPaymentDoc p{.id = 41, .doc_no = "PAY-20250310-0041", .doc_date = "2025-03-10", .party_id = aman,
                   .account_id = 4242, .direction = "in", .amount_tmt = 12};
  replay_payment_bill_gl(s.db, p, std::string("Aman Ltd"));
  // The account is gone: the money side falls back to cash.
  expect_pairs(s.pairs("payment", 41), {{"1000", "2100", 12, "PAY-20250310-0041 customer advance Aman Ltd"}});

  // Below the zero tolerance, nothing is posted.
  p.id = 42;
  p.amount_tmt = 0.0000000005;
  replay_payment_bill_gl(s.db, p);
  EXPECT_TRUE(s.pairs("payment", 42).empty());

  struct Refusal {
    const char* what;
    BillPaymentDoc doc;
  } refusals[] = {
      {"expense", {.id = 43, .doc_no = "EXP-1", .doc_date = "2025-03-10", .account_id = s.cash, .direction = "out",
                   .amount_tmt = 5, .kind = "expense"}},
      {"voided", {.id = 44, .doc_no = "PAY-2", .doc_date = "2025-03-10", .account_id = s.cash, .direction = "in",
                  .amount_tmt = 5, .status = "reversed"}},
      {"sideways", {.id = 45, .doc_no = "PAY-3", .doc_date = "2025-03-10", .account_id = s.cash, .direction = "up",
                    .amount_tmt = 5}},
  };
  // An expense, a reversed payment and a direction other than in or out are each refused with
  // invalid_argument.
  for (const auto& r : refusals) EXPECT_THROW(replay_payment_bill_gl(s.db, r.doc), std::invalid_argument) << r.what;
  // Neither the tiny amount nor any refused document left a book row.
  EXPECT_EQ(*query_int(s.db, "SELECT COUNT(*) FROM gl_entry WHERE source_id >= 42"), 0);
}

struct JournalLine {
  const char* code;
  double debit, credit;
};

// Inserts a journal entry dated 2025-03-07 with its lines in the given order, the order the
// pairing test relies on. A nullopt memo is bound as NULL. It opens no transaction, so the tests
// call it inside theirs.
int64_t journal(Shop& s, const std::string& no, std::optional<std::string> memo,
                const std::vector<JournalLine>& lines) {
  SQLite::Statement q(s.db, "INSERT INTO journal_entry(doc_no, doc_date, memo) VALUES(?, '2025-03-07', ?)");
  q.bind(1, no);
  if (memo) q.bind(2, *memo);
  else q.bind(2);
  q.exec();
  const int64_t id = s.db.getLastInsertRowid();
  for (const auto& l : lines) {
    SQLite::Statement li(s.db,
                         "INSERT INTO journal_line(journal_id, coa_code, debit_tmt, credit_tmt) VALUES(?, ?, ?, ?)");
    li.bind(1, id);
    li.bind(2, l.code);
    li.bind(3, l.debit);
    li.bind(4, l.credit);
    li.exec();
  }
  return id;
}

// Debits and credits are walked in line order, and each pair takes the smaller of the two
// remainders. In the many-to-many case, 6200's 300 meets 1000's 450 for 300. Then 6300's 200 meets
// 1000's last 150, and then 1100's 50. A leftover with no partner, 30 in the unbalanced case, is
// not posted, and zero or near-zero lines are passed over.
TEST(JournalReplay, DebitLinesArePairedWithCreditLinesInLineOrder) {
  Shop s;
  struct Case {
    const char* name;
    std::vector<JournalLine> lines;
    std::vector<P> pairs;
  } cases[] = {
      {"many to many",
       {{"6200", 300, 0}, {"1000", 0, 450}, {"6300", 200, 0}, {"1100", 0, 50}},
       {{"6200", "1000", 300, " rent"}, {"6300", "1000", 150, " rent"}, {"6300", "1100", 50, " rent"}}},
      {"one debit, two credits", {{"6200", 100, 0}, {"1000", 0, 60}, {"1100", 0, 40}},
       {{"6200", "1000", 60, " rent"}, {"6200", "1100", 40, " rent"}}},
      {"unbalanced leftover is not posted", {{"6200", 100, 0}, {"1000", 0, 70}}, {{"6200", "1000", 70, " rent"}}},
      {"lines of no amount are passed over",
       {{"6200", 0, 0}, {"6300", 25, 0}, {"1000", 0, 0.0000000001}, {"1100", 0, 25}},
       {{"6300", "1100", 25, " rent"}}},
  };
  int n = 0;
  Tx tx(s.db);
  for (const auto& c : cases) {
    // Each case gets its own number so its memos can be told apart; all the cases share one
    // uncommitted transaction.
    const std::string no = "JE-20250307-000" + std::to_string(++n);
    const int64_t id = journal(s, no, "rent", c.lines);
    replay_journal_gl(s.db, *load_journal_doc(s.db, id));
    expect_pairs(s.pairs("journal", id), with_no(no, c.pairs), c.name);
  }
}

// A NULL or blank memo becomes "journal entry". A long memo is cut at a character boundary so that
// the number, the space and the memo fit in 120 characters: 17 + 103 two-byte characters, or 223
// bytes.
TEST(JournalReplay, MemoDefaultsAndIsCutToWholeCharacters) {
  Shop s;
  Tx tx(s.db);
  const int64_t plain = journal(s, "JE-20250307-0001", std::nullopt, {{"6200", 10, 0}, {"1000", 0, 10}});
  const int64_t blank = journal(s, "JE-20250307-0002", "  ", {{"6200", 10, 0}, {"1000", 0, 10}});
  std::string long_memo;
  for (int i = 0; i < 200; ++i) long_memo += "Ж";  // two bytes each
  const int64_t cyrillic = journal(s, "JE-20250307-0003", long_memo, {{"6200", 10, 0}, {"1000", 0, 10}});
  for (int64_t id : {plain, blank, cyrillic}) replay_journal_gl(s.db, *load_journal_doc(s.db, id));
  EXPECT_EQ(s.pairs("journal", plain)[0].memo, "JE-20250307-0001 journal entry");
  EXPECT_EQ(s.pairs("journal", blank)[0].memo, "JE-20250307-0002 journal entry");
  const std::string head = "JE-20250307-0003 ";  // 17 characters
  std::string expected = head;
  for (int i = 0; i < 120 - 17; ++i) expected += "Ж";
  EXPECT_EQ(s.pairs("journal", cyrillic)[0].memo, expected);
}

// The status is changed only in the loaded copy, so the refusal comes from the document passed in,
// not from the stored row. After the commit no transaction is open and the replay throws
// logic_error. sale_rows posted nothing, so the sale still has no pairs.
TEST(Replays, RefuseVoidedDocumentsAndRunOnlyInsideATransaction) {
  Shop s;
  const int64_t customer = s.party("C1", "C");
  Tx tx(s.db);
  const int64_t sale = s.sale_rows({.customer = customer, .total = 10, .tenders = {{"cash", 10, s.cash}}});
  auto doc = *load_sale_doc(s.db, sale);
  doc.status = "reversed";
  EXPECT_THROW(replay_sale_gl(s.db, doc), std::invalid_argument);
  EXPECT_THROW(replay_journal_gl(s.db, {.id = 1, .doc_no = "JE-1", .doc_date = "2025-03-07", .status = "reversed"}),
               std::invalid_argument);
  tx.commit();
  EXPECT_THROW(replay_sale_gl(s.db, *load_sale_doc(s.db, sale)), std::logic_error);
  EXPECT_TRUE(s.pairs("sale", sale).empty());
}

}  // namespace
}  // namespace qb::test
