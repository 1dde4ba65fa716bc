/*
 * Tests cash balances and the overdraw guard. account_balance_tmt is money in minus money out for
 * one account. ensure_can_pay refuses, with a 400, a payment the balance cannot cover and words
 * the message in the primary currency. accounts_for_picker lists active accounts with their
 * balances. refusal runs a callable and returns the status and text of any refusal, with status 0
 * when nothing is thrown.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ledger_fixture.h"

namespace qb::test {
namespace {

// For the till, 150 − 49.5 + 0.25 = 100.75. The safe's 1000 is not counted, and an id with no
// account gives 0.
TEST(AccountBalance, MoneyInMinusMoneyOut) {
  Books b;
  int64_t till = b.account("CASH-1", "Main till", "cash");
  int64_t other = b.account("CASH-2", "Safe", "cash");
  Db d = b.db();
  EXPECT_DOUBLE_EQ(account_balance_tmt(d, till), 0);
  b.move(till, "in", 150);
  b.move(till, "out", 49.5);
  b.move(till, "in", 0.25);
  b.move(other, "in", 1000);
  EXPECT_DOUBLE_EQ(account_balance_tmt(d, till), 100.75);
  EXPECT_DOUBLE_EQ(account_balance_tmt(d, 4242), 0);
}

// Against a balance of 100, anything up to 100.009 passes while 100.02 is refused, so less than a
// cent of overdraw is allowed. A zero payment passes.
TEST(Overdraw, ToleranceOfOneCent) {
  Books b;
  b.currencies("TMT", "");
  int64_t till = b.account("CASH-1", "Main till", "cash");
  b.move(till, "in", 100);
  struct Case {
    double amount;
    bool passes;
  } cases[] = {{100, true}, {100.005, true}, {100.009, true}, {100.02, false}, {5000, false}, {0, true}};
  Db d = b.db();
  // ensure_can_pay must run inside a transaction, as ReadsInsideTheTransactionOnly shows.
  Tx tx(d);
  for (const auto& c : cases) {
    auto [status, text] = refusal([&] { ensure_can_pay(d, till, c.amount); });
    EXPECT_EQ(status, c.passes ? 0 : 400) << c.amount;
  }
  auto [status, text] = refusal([&] { ensure_can_pay(d, till, 100.02); });
  // Both amounts are shown to two decimals, and the account is named as "name (code)".
  EXPECT_EQ(text,
            "Cannot pay 100.02 TMT from Main till (CASH-1) — current balance is only 100.00 TMT. Receive money first "
            "or pick another account.");
}

// With RUB as primary, the amounts carry RUB and thousands separators: 2000 becomes "2,000.00" and
// 1234.5 becomes "1,234.50".
TEST(Overdraw, MessageNamesThePrimaryCurrencyAndFormatsThousands) {
  Books b;
  b.currencies("RUB", "AED");
  int64_t bank = b.account("BANK-1", "City bank", "bank");
  b.move(bank, "in", 1234.5);
  Db d = b.db();
  Tx tx(d);
  auto [status, text] = refusal([&] { ensure_can_pay(d, bank, 2000); });
  EXPECT_EQ(status, 400);
  EXPECT_EQ(text,
            "Cannot pay 2,000.00 RUB from City bank (BANK-1) — current balance is only 1,234.50 RUB. Receive money "
            "first or pick another account.");
}

// An unknown account is named "#77" in the message. NaN and infinity are refused as "amount must
// be a number".
TEST(Overdraw, UnknownAccountAndNonNumbers) {
  Books b;
  Db d = b.db();
  Tx tx(d);
  auto [status, text] = refusal([&] { ensure_can_pay(d, 77, 1); });
  EXPECT_EQ(status, 400);
  EXPECT_NE(text.find(" from #77 — "), std::string::npos) << text;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto [s, t] = refusal([&] { ensure_can_pay(d, 77, bad); });
    EXPECT_EQ(s, 400);
    EXPECT_EQ(t, "amount must be a number");
  }
}

// Called outside a transaction, it throws logic_error instead of giving a refusal.
TEST(Overdraw, ReadsInsideTheTransactionOnly) {
  Books b;
  int64_t till = b.account("CASH-1", "Main till", "cash");
  Db d = b.db();
  EXPECT_THROW(ensure_can_pay(d, till, 1), std::logic_error);
}

// Only active accounts are listed, ordered by kind and then by code. The closed CASH-0 is left out
// despite its 999 in.
TEST(Picker, ActiveAccountsByKindThenCodeWithBalances) {
  Books b;
  Db d0 = b.db();
  // Clearing the table leaves exactly the accounts made below.
  d0.exec("DELETE FROM account");  // whatever the seed left
  int64_t bank2 = b.account("BANK-2", "Second bank", "bank");
  int64_t cash2 = b.account("CASH-2", "Safe", "cash");
  int64_t card = b.account("CARD-1", "Terminal", "card");
  int64_t cash1 = b.account("CASH-1", "Main till", "cash");
  int64_t closed = b.account("CASH-0", "Old till", "cash", false);
  int64_t bank1 = b.account("BANK-1", "City bank", "bank");
  b.move(cash1, "in", 300);
  b.move(cash1, "out", 120.25);
  b.move(bank2, "in", 50);
  b.move(closed, "in", 999);
  Db d = b.db();
  auto list = accounts_for_picker(d);
  std::vector<int64_t> ids;
  for (const auto& a : list) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{bank1, bank2, card, cash1, cash2}));
  // CASH-1 lands at index 3, after BANK-1, BANK-2 and CARD-1, with 300 − 120.25 = 179.75.
  EXPECT_DOUBLE_EQ(list[3].balance_tmt, 179.75);
  EXPECT_DOUBLE_EQ(list[1].balance_tmt, 50);
  EXPECT_DOUBLE_EQ(list[0].balance_tmt, 0);
  EXPECT_EQ(list[3].code, "CASH-1");
  EXPECT_EQ(list[3].name, "Main till");
  EXPECT_EQ(list[3].kind, "cash");
  EXPECT_EQ(list[3].currency, "USD");
  // Every listed balance must match account_balance_tmt for the same account.
  for (const auto& a : list) EXPECT_DOUBLE_EQ(a.balance_tmt, account_balance_tmt(d, a.id)) << a.code;

  // The JSON form keeps the same order and gives each account its id, code, name, kind, currency
  // and balance.
  json j = accounts_for_picker_json(d);
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[3], (json{{"id", cash1}, {"code", "CASH-1"}, {"name", "Main till"}, {"kind", "cash"},
                        {"currency", "USD"}, {"balance_tmt", 179.75}}));
}

}  // namespace
}  // namespace qb::test
