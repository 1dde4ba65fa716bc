// The balance sheet of a small company whose every figure is worked out by hand, its
// reconciliation with the ledger, the move of the prior-period adjustment into retained earnings
// and back, and the page in each language.
#include <cmath>

#include "money/money.h"
#include "purchasing/purchasing.h"
#include "reports/balance_sheet.h"
#include "reports_fixture.h"
#include "sales/sales.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// Fixture whose SetUp builds one March of books that every test in it starts from; sheet and recon
// open a fresh Db on each call, so they read whatever the test has committed by then.
class BalanceSheetTest : public ReportsTest {
 protected:
  // Ids of the rows SetUp creates, zero until SetUp has run; the tests use them to post further
  // documents for the same parties.
  int64_t tea = 0, customer = 0, leaver = 0, both = 0, supplier = 0, prepaid = 0, old_bank = 0;

  // March 2025, EUR at 20 TMT from 1 January:
  //   capital injection of 1,000 EUR into the till on 1 March: 20,000 TMT; shareholders A 0.6, B 0.4
  //   old bank account funded 700 (contra 9999), then retired while it still holds the money
  //   purchase 2 March: 10 tea at 50 on account from S-1 (payable 500)
  //   supplier payment 3 March: 100 to S-2, who has no bill yet (a prepayment)
  //   credit sales 5 March at 120 a tea (cost 50): 2 to C-1, 1 to C-X (then deactivated), 1 to B-1
  //   rent 300 and a dividend of 200 to A, both from the till, on 10 March
  void SetUp() override {
    // One rate of 20 TMT per unit from 1 January, so every March document converts at 20: the 1000
    // injected becomes 20,000 TMT and the sheet's 20,980 TMT of assets is 1,049 in the second
    // currency.
    currencies("EUR", {{"2025-01-01", 20.0}});
    Db d = db();
    // The shares of A and B are 0.6 and 0.4, so the 1000 injected splits 600 and 400;
    // capital_invested starts at 0, so after SetUp each holds exactly its part.
    insert_row(d, "shareholder", {{"code", "A"}, {"name", "Aýna"}, {"share_pct", 0.6}, {"capital_invested", 0.0}});
    insert_row(d, "shareholder", {{"code", "B"}, {"name", "Batyr"}, {"share_pct", 0.4}, {"capital_invested", 0.0}});
    tea = item("TEA", "Tea");
    customer = party("C-1", "C");
    leaver = party("C-X", "C");
    both = party("B-1", "B");
    supplier = party("S-1", "S");
    prepaid = party("S-2", "S");
    // The 700 goes in against the suspense account 9999; after the account is deactivated the
    // sheet still counts the money as bank and as a 700 opening adjustment.
    old_bank = account("OLD", "Old bank", "bank");
    fund(old_bank, 700, "2025-03-01");
    exec("UPDATE account SET active = 0 WHERE code = 'OLD'");

    // inject adds the fixture's cash account to the form; status 303 is the redirect given when
    // the post is accepted.
    EXPECT_EQ(inject({{"amount", "1000"}, {"currency", "USD"}, {"doc_date", "2025-03-01"}}).status, 303);
    {
      // The purchase and the bill payment are written through one scoped handle and one
      // transaction; the commit comes before the later fresh db() handles read them.
      Db s = scoped_db();
      Tx tx(s);
      // Ten teas at 50 on account: 500 payable to S-1 and 500 of stock at cost.
      create_purchase_in_tx(s, scope, std::nullopt,
                            {.supplier_id = supplier, .doc_date = "2025-03-02",
                             .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 10, .unit_cost = 50}}});
      // 100 paid out to S-2, which has no bill, so it stands as a supplier prepayment and also
      // lowers the ledger's payable account to 400.
      create_bill_payment_in_tx(s, scope, std::nullopt,
                                {.direction = "out", .party_id = prepaid, .account_id = cash, .amount_tmt = 100,
                                 .method = "", .doc_date = "2025-03-03", .ref = "", .notes = ""});
      tx.commit();
    }
    // Four teas in all at 120 on account: 480 receivable, their cost 4 × 50 = 200, and 6 × 50 =
    // 300 of stock left.
    credit_sale(customer, 2);
    credit_sale(leaver, 1);
    credit_sale(both, 1);
    // C-X is deactivated only after its sale, so its 120 is still counted as owed.
    exec("UPDATE party SET active = 0 WHERE code = 'C-X'");
    expense("6200", 300, "2025-03-10");
    // Cash after SetUp: 20,000 in, less the 100 prepayment, the 300 rent and this 200 dividend,
    // leaves 19,400.
    EXPECT_EQ(pay_dividend({{"shareholder_code", "A"}, {"amount_tmt", "200"}, {"doc_date", "2025-03-10"}}).status, 303);
  }

  // The single payment of method "credit" puts the sale on account, dated 5 March at 120 a tea.
  void credit_sale(int64_t who, double qty) {
    create_sale_tx(co.app->config(), scope,
                   {.customer_id = who, .default_wh_id = main_wh,
                    .lines = {{.item_id = tea, .qty = qty, .unit_price = 120}},
                    .payments = {{.method = "credit"}}, .doc_date = "2025-03-05"});
  }

  // Fields is taken by value, so appending the cash account leaves the caller's list as it was;
  // the script client is the one whose refusals the tests read as JSON.
  Result inject(Fields f) {
    f.emplace_back("account_id", std::to_string(cash));
    return script.post_form("/capital/save", f);
  }
  Result pay_dividend(Fields f) {
    f.emplace_back("account_id", std::to_string(cash));
    return script.post_form("/dividends/save", f);
  }

  // A new handle per call, so a sheet taken after a post sees it.
  BalanceSheet sheet(const std::string& as_of) {
    Db d = db();
    return balance_sheet_figures(d, as_of);
  }
  // Compares the sheet's subledger figures with the ledger's control accounts, one row per
  // account.
  Reconciliation recon(const BalanceSheet& f) {
    Db d = db();
    return gl_reconciliation(d, f);
  }
};

TEST_F(BalanceSheetTest, EveryFigureAsWorkedOutByHandAndTheSheetBalancesInBothCurrencies) {
  const BalanceSheet f = sheet("2025-03-31");
  EXPECT_DOUBLE_EQ(f.cur_fx, 20.0);
  // 20,000 injected less 100, 300 and 200 paid out of the till.
  EXPECT_NEAR(f.cash_tmt, 20000 - 100 - 300 - 200, 1e-6);
  EXPECT_NEAR(f.bank_tmt, 700, 1e-6) << "a retired account still holds its money";
  EXPECT_NEAR(f.ar_tmt, 240 + 120 + 120, 1e-6) << "a deactivated customer still owes";
  EXPECT_NEAR(f.inv_tmt, 6 * 50, 1e-6);
  EXPECT_NEAR(f.backorder_tmt, 0, 1e-9);
  EXPECT_NEAR(f.ap_tmt, 500, 1e-6);
  // Only S-2's 100 is a prepayment; B-1 owes 120 and so counts under receivables, not here.
  EXPECT_NEAR(f.sup_prepay_tmt, 100, 1e-6) << "the both-ways party that owes is a receivable only";
  EXPECT_NEAR(f.cust_advance_tmt, 0, 1e-9);
  EXPECT_NEAR(f.emp_advance_tmt, 0, 1e-9);
  EXPECT_NEAR(f.capital_usd, 1000, 1e-6);
  EXPECT_NEAR(f.capital_tmt, 20000, 1e-6);
  // Sales 480 less their cost 200, rent 300 and the dividend 200.
  EXPECT_NEAR(f.retained_tmt, -220, 1e-6);
  // Cash 19,400, bank 700, receivables 480, stock 300 and the prepayment 100 make 20,980; equity
  // is 20,000 capital, -220 retained and the 700 adjustment, 20,480, which with the 500 payable
  // balances it.
  EXPECT_NEAR(f.assets, 19400 + 700 + 480 + 300 + 100, 1e-6);
  EXPECT_NEAR(f.liabilities, 500, 1e-6);
  // What the 700 put in against the suspense left unexplained.
  EXPECT_NEAR(f.opening_adj_tmt, 700, 1e-6);
  EXPECT_NEAR(f.equity, f.assets - f.liabilities, 1e-6);
  EXPECT_NEAR(f.diff, 0, 1e-9);
  // Dividing each side by 20 gives 1,049 = 25 + 1,024, so the sheet balances in the second
  // currency too.
  EXPECT_NEAR(f.usd(f.assets), f.usd(f.liabilities) + f.usd(f.equity), 1e-9);
  EXPECT_NEAR(f.usd(f.capital_tmt), 1000, 1e-6);

  // The ledger's own figures balance in each currency, every row posted at 20.
  const LedgerFigures& g = f.gl;
  // 500 owed to S-1 less S-2's 100 prepayment.
  EXPECT_NEAR(g.ap.tmt, 400, 1e-6);  // the prepayment sits in 2000 as a debit
  EXPECT_NEAR(g.capital.tmt, 20000, 1e-6);
  EXPECT_NEAR(g.capital.usd, 1000, 1e-6);
  // Sales 480 less cost 200 and rent 300 gives -20; the dividend is not part of income.
  EXPECT_NEAR(g.net_income.tmt, 480 - 200 - 300, 1e-6);
  // The ledger's 20,880 of assets less the 400 payable equals 20,000 capital, -20 income and this
  // 500, so the difference is zero.
  EXPECT_NEAR(g.opening_loss.tmt, 700 - 200, 1e-6);
  EXPECT_NEAR(g.diff.tmt, 0, 1e-9);
  EXPECT_NEAR(g.diff.usd, 0, 1e-9);
  EXPECT_NEAR(g.cta_usd, 0, 1e-9);
}

// Each of the six control accounts must agree with its subledger, listed in this fixed order,
// which the tests below index into.
TEST_F(BalanceSheetTest, EveryControlAccountReconciles) {
  const Reconciliation r = recon(sheet("2025-03-31"));
  std::vector<std::string> labels;
  for (const auto& row : r.rows) {
    labels.push_back(row.label);
    EXPECT_NEAR(row.delta, 0, 1e-6) << row.label << ": subledger " << row.sub << ", ledger " << row.gl;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Cash (1000)", "Bank & card (1100)", "Accounts receivable (1200)",
                                               "Inventory at cost (1300)", "Accounts payable (2000)",
                                               "Shareholders' capital (3000)"}));
  // rows[4] is accounts payable: 500 owed less the 100 prepayment.
  EXPECT_NEAR(r.rows[4].sub, 400, 1e-6) << "payable less the prepayment 2000 carries";
  EXPECT_NEAR(r.suspense_9999, 700, 1e-6);
  // any_delta is true although every row's delta is zero, because the 700 still sits in suspense
  // account 9999.
  EXPECT_TRUE(r.any_delta) << "the suspense still holds 700";
}

// A party that both buys and supplies: its sale on account went to 1200 and its bill to 2000, so
// the two control accounts hold 120 and 200 of it while its net balance is 80 owed to it. Aging
// nets the two; the reconciliation follows the accounts.
TEST_F(BalanceSheetTest, ABothWaysPartyReconcilesWhereverItsDocumentsPutIt) {
  {
    // B-1 now also supplies four teas at 50, a 200 bill against its 120 sale.
    Db s = scoped_db();
    Tx tx(s);
    create_purchase_in_tx(s, scope, std::nullopt,
                          {.supplier_id = both, .doc_date = "2025-03-06",
                           .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 4, .unit_cost = 50}}});
    tx.commit();
  }
  const BalanceSheet f = sheet("2025-03-31");
  // B-1 drops out of the receivables: netted, it is owed 80, which joins the 500 payable.
  EXPECT_NEAR(f.ar_tmt, 240 + 120, 1e-6);
  EXPECT_NEAR(f.ap_tmt, 500 + 80, 1e-6);
  EXPECT_NEAR(f.diff, 0, 1e-9);
  const Reconciliation r = recon(f);
  // The accounts keep the gross figures: 1200 holds 240 + 120 + 120 = 480 and 2000 holds 500 + 200
  // - 100 = 600.
  EXPECT_NEAR(r.rows[2].sub, 480, 1e-6);
  EXPECT_NEAR(r.rows[4].sub, 600, 1e-6);
  for (const auto& row : r.rows) EXPECT_NEAR(row.delta, 0, 1e-6) << row.label;
}

// Capital is declared in the secondary currency: the sheet shows it at today's rate, but the
// reconciliation compares it in that currency, so a new rate alone is no difference.
TEST_F(BalanceSheetTest, ANewRateMovesCapitalOnTheSheetButNotInTheReconciliation) {
  Db d = db();
  // A new rate of 25 from 1 April; everything posted in March stays at 20.
  insert_row(d, "fx_rate", {{"effective_from", "2025-04-01"}, {"currency", "EUR"}, {"tmt_per_unit", 25.0}});
  const BalanceSheet f = sheet("2025-04-10");
  // The same 1000 of capital is shown as 1000 × 25 = 25,000 TMT on a 10 April sheet.
  EXPECT_NEAR(f.capital_tmt, 25000, 1e-6);
  EXPECT_NEAR(f.diff, 0, 1e-9);
  const Reconciliation r = recon(f);
  // Capital is the last reconciliation row; its secondary flag means sub and gl are compared in
  // the second currency, where both stay 1000.
  const ReconRow& capital = r.rows.back();
  EXPECT_TRUE(capital.secondary);
  EXPECT_NEAR(capital.sub, 1000, 1e-6);
  EXPECT_NEAR(capital.gl, 1000, 1e-6);
  EXPECT_NEAR(capital.delta, 0, 1e-9);
}

// Cash, receivables, payables and retained earnings follow the date; stock does not.
TEST_F(BalanceSheetTest, MoneyAndPartiesCountWhatIsDatedOnOrBeforeTheDate) {
  // 4 March: before the sales, rent and dividend; the stock is valued as it stands today.
  const BalanceSheet f = sheet("2025-03-04");
  // By 4 March only the injection and the 100 prepayment have moved the till.
  EXPECT_NEAR(f.cash_tmt, 20000 - 100, 1e-6);
  EXPECT_NEAR(f.ar_tmt, 0, 1e-9);
  // The six teas left today at 50, not the ten held on 4 March.
  EXPECT_NEAR(f.inv_tmt, 300, 1e-6);
  EXPECT_NEAR(f.retained_tmt, 0, 1e-9);
  // 28 February comes before every document, so cash, payables and prepayments are all zero.
  const BalanceSheet before = sheet("2025-02-28");
  EXPECT_NEAR(before.cash_tmt, 0, 1e-9);
  EXPECT_NEAR(before.ap_tmt, 0, 1e-9);
  EXPECT_NEAR(before.sup_prepay_tmt, 0, 1e-9);
  Db d = db();
  // 30 February is not a real date, so the figures are refused with invalid_argument.
  EXPECT_THROW(balance_sheet_figures(d, "2025-02-30"), std::invalid_argument);
}

TEST_F(BalanceSheetTest, RetainedEarningsOfTheDocuments) {
  Db d = db();
  // With no date every document counts: 480 - 200 - 300 - 200 = -220.
  EXPECT_NEAR(retained_earnings_tmt(d), -220, 1e-6);
  // Up to 5 March only the sales count: 480 less their cost 200 is 280.
  EXPECT_NEAR(retained_earnings_tmt(d, "2025-03-05"), 280, 1e-6);
}

// ---- Capital injections and dividends ------------------------------------------------------------

TEST_F(BalanceSheetTest, AnInjectionSpreadsOverTheShareholdersAndPostsOnePair) {
  // SetUp's injection is the only capital cash move: into cash, source_id 0, 20,000 TMT.
  const auto moves = rows("SELECT id, account_id, direction, amount_tmt, source_id, dated_at, notes FROM cash_move "
                          "WHERE source_table = 'capital'");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0][1], std::to_string(cash));
  EXPECT_EQ(moves[0][2], "in");
  EXPECT_EQ(moves[0][3], "20000.0");
  EXPECT_EQ(moves[0][4], "0");
  EXPECT_EQ(moves[0][6], "Capital injection");
  // One pair between accounts 1000 and 3000 for the whole 20,000, not one per shareholder.
  EXPECT_EQ(pairs("capital", std::stoll(moves[0][0])), (std::vector<Pair>{{"1000", "3000", 20000, "Capital injection"}}));
  // The parts are in the second currency: 1000 × 0.6 and 1000 × 0.4.
  EXPECT_EQ(rows("SELECT code, capital_invested FROM shareholder ORDER BY code"),
            (std::vector<std::vector<std::string>>{{"A", "600.0"}, {"B", "400.0"}}));
  const auto audit = audits("capital_inject");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0][1], "shareholder");
  EXPECT_EQ(audit[0][2], "0");
  EXPECT_EQ(audit[0][3], "20000.00 TMT = 1000.00 USD @ 20.0000 \u2192 A 600.00 USD; B 400.00 USD");
}

// primary is the TMT amount expected on the cash move; a_part and b_part are what A and B are
// credited in the second currency.
struct InjectionCase {
  const char* name;
  const char* amount;
  const char* currency;
  double primary;
  double a_part, b_part;
};
std::ostream& operator<<(std::ostream& os, const InjectionCase& c) { return os << c.name; }

class InjectionTest : public BalanceSheetTest, public ::testing::WithParamInterface<InjectionCase> {};

// The test resets capital_invested so each shareholder holds only this injection's part.
TEST_P(InjectionTest, PartsFollowTheShares) {
  const InjectionCase& c = GetParam();
  // Shares that add up to 0.9 still spread the whole amount.
  exec("UPDATE shareholder SET share_pct = 0.3 WHERE code = 'B'");
  exec("UPDATE shareholder SET capital_invested = 0");
  ASSERT_EQ(inject({{"amount", c.amount}, {"currency", c.currency}, {"doc_date", "2025-03-20"}}).status, 303);
  EXPECT_NEAR(number("SELECT amount_tmt FROM cash_move WHERE source_table = 'capital' ORDER BY id DESC LIMIT 1"),
              c.primary, 1e-6);
  EXPECT_NEAR(number("SELECT capital_invested FROM shareholder WHERE code = 'A'"), c.a_part, 1e-6);
  EXPECT_NEAR(number("SELECT capital_invested FROM shareholder WHERE code = 'B'"), c.b_part, 1e-6);
}

// 900 in the second currency is 18,000 TMT; 900 TMT is 45 at 20, split 30 and 15; the lowercase
// "tmt" is accepted.
const InjectionCase kInjections[] = {
    {"secondary", "900", "USD", 18000, 600, 300},
    {"primary", "900", "tmt", 900, 30, 15},
};
INSTANTIATE_TEST_SUITE_P(Currencies, InjectionTest, ::testing::ValuesIn(kInjections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BalanceSheetTest, WithoutASecondCurrencyAnInjectionConvertsAtOne) {
  // With the second-currency setting gone the rate used is 1.
  exec("DELETE FROM app_setting WHERE key = 'cur_secondary'");
  ASSERT_EQ(inject({{"amount", "300"}, {"currency", "USD"}, {"doc_date", "2025-03-20"}}).status, 303);
  // A already holds 600 from SetUp; 0.6 of 300 adds 180.
  EXPECT_NEAR(number("SELECT capital_invested FROM shareholder WHERE code = 'A'"), 600 + 180, 1e-6);
  EXPECT_NEAR(number("SELECT amount_tmt FROM cash_move WHERE source_table = 'capital' ORDER BY id DESC LIMIT 1"), 300,
              1e-6);
}

// SetUp's 200 dividend to A, then its void through the admin's delete.
TEST_F(BalanceSheetTest, ADividendPostsItsPaymentMoneyAndPairAndItsVoidUndoesThem) {
  const auto pm = rows("SELECT id, doc_no, shareholder_code, direction, coa_code, notes, method FROM payment "
                       "WHERE kind = 'dividend'");
  ASSERT_EQ(pm.size(), 1u);
  const int64_t id = std::stoll(pm[0][0]);
  const std::string no = pm[0][1];
  // The document number starts with DIV and the date of 10 March.
  EXPECT_EQ(no.substr(0, 13), "DIV-20250310-");
  EXPECT_EQ(pm[0][2], "A");
  EXPECT_EQ(pm[0][3], "out");
  EXPECT_EQ(pm[0][4], "null");
  EXPECT_EQ(pm[0][5], "Dividend Aýna");
  EXPECT_EQ(pm[0][6], "cash");
  EXPECT_EQ(rows("SELECT direction, amount_tmt, notes FROM cash_move WHERE source_table = 'payment' AND source_id = ?",
                 {pm[0][0]}),
            (std::vector<std::vector<std::string>>{{"out", "200.0", no}}));
  // One pair between retained earnings 3100 and cash 1000, its memo the document number and the
  // name.
  EXPECT_EQ(pairs("payment", id), (std::vector<Pair>{{"3100", "1000", 200, no + " dividend Aýna"}}));
  ASSERT_EQ(audits("dividend").size(), 1u);
  EXPECT_EQ(audits("dividend")[0][3], no);

  const Result voided = admin.post_form("/payments/" + pm[0][0] + "/delete", {});
  EXPECT_EQ(voided.status, 303);
  EXPECT_EQ(voided.location(), "/shareholders");
  // The void keeps the payment marked reversed but removes its pair and its cash move.
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm[0][0]), "reversed");
  EXPECT_TRUE(pairs("payment", id).empty());
  EXPECT_EQ(count("cash_move", "source_table = 'payment' AND source_id = " + pm[0][0]), 0);
  // Without the dividend, retained earnings go from -220 back to -20.
  EXPECT_NEAR(sheet("2025-03-31").retained_tmt, -20, 1e-6);
}

// status is the HTTP code expected and detail the JSON message; "{cash}" in detail stands for the
// cash account's name and code, filled in by the test.
struct Refusal {
  const char* name;
  const char* path;
  Fields fields;
  int status;
  const char* detail;
};
std::ostream& operator<<(std::ostream& os, const Refusal& c) { return os << c.name; }

class EquityRefusalTest : public BalanceSheetTest, public ::testing::WithParamInterface<Refusal> {};

// Books are locked through 28 February for every case; the snapshot of counts and capital taken
// before the post must be equal afterwards, so nothing was written.
TEST_P(EquityRefusalTest, RefusedWithItsReasonAndNothingWritten) {
  const Refusal& c = GetParam();
  lock_books("2025-02-28");
  // SetUp's dividend names shareholder A, so that reference is cleared before the shareholders are
  // deleted.
  if (std::string(c.name) == "no_shareholders") exec("UPDATE payment SET shareholder_code = NULL; DELETE FROM shareholder");
  if (std::string(c.name) == "shares_not_set") exec("UPDATE shareholder SET share_pct = 0");
  const auto before = rows("SELECT (SELECT COUNT(*) FROM payment), (SELECT COUNT(*) FROM cash_move), "
                           "(SELECT COUNT(*) FROM gl_entry), (SELECT TOTAL(capital_invested) FROM shareholder)");
  Fields f = c.fields;
  // The cash account is added only when the case gives none, so capital_account keeps its own id
  // 9999.
  if (std::none_of(f.begin(), f.end(), [](const auto& kv) { return kv.first == "account_id"; }))
    f.emplace_back("account_id", std::to_string(cash));
  const Result r = script.post_form(c.path, f);
  EXPECT_EQ(r.status, c.status) << r.body;
  std::string detail = c.detail;
  // Six is the length of "{cash}".
  if (auto at = detail.find("{cash}"); at != std::string::npos)
    detail.replace(at, 6, text("SELECT name FROM account WHERE code = 'CASH'") + " (CASH)");
  EXPECT_EQ(r.json_body().value("detail", ""), detail);
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM payment), (SELECT COUNT(*) FROM cash_move), "
                 "(SELECT COUNT(*) FROM gl_entry), (SELECT TOTAL(capital_invested) FROM shareholder)"),
            before);
}

// Bad input gets 400 while a date in the locked period gets 422; the overdraw limit is the 19,400
// left in cash.
const Refusal kRefusals[] = {
    {"capital_zero", "/capital/save", {{"amount", "0"}}, 400, "Amount must be positive"},
    {"capital_currency", "/capital/save", {{"amount", "10"}, {"currency", "EUR"}}, 400, "Currency must be USD or TMT"},
    {"no_shareholders", "/capital/save", {{"amount", "10"}}, 400, "No shareholders on file"},
    {"shares_not_set", "/capital/save", {{"amount", "10"}}, 400, "Shareholder share percentages are not set"},
    {"capital_account", "/capital/save", {{"amount", "10"}, {"account_id", "9999"}}, 400, "Account not found"},
    {"capital_closed_period", "/capital/save", {{"amount", "10"}, {"doc_date", "2025-02-28"}}, 422,
     "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
     "changed. An admin can move the lock date in Settings → Company."},
    {"dividend_zero", "/dividends/save", {{"shareholder_code", "A"}, {"amount_tmt", "-5"}}, 400,
     "Amount must be positive"},
    {"dividend_nobody", "/dividends/save", {{"shareholder_code", "Z"}, {"amount_tmt", "5"}}, 400,
     "Shareholder not found"},
    {"dividend_overdraw", "/dividends/save", {{"shareholder_code", "A"}, {"amount_tmt", "50000"}}, 400,
     "Cannot pay 50,000.00 TMT from {cash} — current balance is only 19,400.00 TMT. Receive money first or "
     "pick another account."},
    {"dividend_closed_period", "/dividends/save",
     {{"shareholder_code", "A"}, {"amount_tmt", "5"}, {"doc_date", "2025-02-28"}}, 422,
     "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
     "changed. An admin can move the lock date in Settings → Company."},
};
INSTANTIATE_TEST_SUITE_P(Cases, EquityRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Posted by the admin rather than the script, a refusal comes back as the form page with the
// reason and the values typed kept in it.
TEST_F(BalanceSheetTest, ARefusedFormShowsThePageAgainWithTheReasonAndWhatWasTyped) {
  const Result r = admin.post_form("/capital/save", {{"account_id", std::to_string(cash)}, {"amount", "12.5"},
                                                     {"currency", "EUR"}, {"notes", "second round"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Currency must be USD or TMT"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"12.5\""), std::string::npos);
  EXPECT_NE(r.body.find("value=\"second round\""), std::string::npos);
}

// Each post by the viewer is refused with 403, and SetUp's single dividend is still the only one.
TEST_F(BalanceSheetTest, OnlyTheAdministratorPostsEquity) {
  TestClient viewer = user("vera", "viewer", {}, true);
  EXPECT_EQ(viewer.post_form("/dividends/save", {{"shareholder_code", "A"}, {"amount_tmt", "5"},
                                                 {"account_id", std::to_string(cash)}}).status, 403);
  EXPECT_EQ(viewer.post_form("/capital/save", {{"amount", "5"}, {"account_id", std::to_string(cash)}}).status, 403);
  EXPECT_EQ(viewer.post_form("/reports/balance-sheet/reclassify", {}).status, 403);
  EXPECT_EQ(count("payment", "kind = 'dividend'"), 1);
}

// ---- The shareholders page ---------------------------------------------------------------------

TEST_F(BalanceSheetTest, ShareholdersPageTiesEachOwnersEquityToTheBooks) {
  // Retained earnings by the ledger: net income -20 plus the opening figures 500 (700 - 200) = 480
  // TMT, 24 EUR. A (0.6): capital 600 EUR = 12,000 TMT, share 288 TMT / 14.40 EUR.
  const std::string body = page(admin, "/shareholders");
  // The row of A is cut out up to its closing tag, so each cell is looked for in that row only.
  const auto at = body.find("data-code=\"A\"");
  ASSERT_NE(at, std::string::npos);
  const std::string row = body.substr(at, body.find("</tr>", at) - at);
  // Share 60.00, capital 600.00 and 12,000.00, share of retained 288.00, dividends 200.00, then
  // 12,000 + 288 = 12,288.00, which is 614.40 at 20.
  for (const char* cell : {"60.00", "600.00", "12,000.00", "288.00", "200.00", "12,288.00", "614.40"})
    EXPECT_NE(row.find(std::string(">") + cell + "<"), std::string::npos) << cell << " in " << row;
  EXPECT_NE(body.find("data-kind=\"dividend\""), std::string::npos);
  EXPECT_NE(body.find("data-kind=\"injection\""), std::string::npos);
  // The dividend of 10 March is listed above the injection of 1 March.
  EXPECT_LT(body.find("data-kind=\"dividend\""), body.find("data-kind=\"injection\"")) << "newest first";
  EXPECT_NE(body.find("id=\"sh-capital\""), std::string::npos);

  // A viewer holding the money and reports rights sees the owners but gets no forms; a manager is
  // refused with 403.
  TestClient viewer = user("vera", "viewer", {"money", "reports"});
  const std::string seen = page(viewer, "/shareholders");
  EXPECT_NE(seen.find("data-code=\"A\""), std::string::npos);
  EXPECT_EQ(seen.find("id=\"sh-capital\""), std::string::npos) << "no forms for a viewer";
  TestClient manager = user("mona", "manager");
  page(manager, "/shareholders", 403);
}

// ---- Reclassify and its reverse ------------------------------------------------------------------

// A loss before the books began: stock bought on account and gone without a sale leaves the
// payable and nothing to show for it.
class ReclassifyTest : public ReportsTest {
 protected:
  // Ten teas at 25 bought on account, 250 payable, and all ten sold on 3 March, so the sheet shows
  // an opening adjustment of -250.
  void SetUp() override {
    const int64_t tea = item("TEA", "Tea");
    const int64_t supplier = party("S-1", "S");
    Db s = scoped_db();
    Tx tx(s);
    create_purchase_in_tx(s, scope, std::nullopt,
                          {.supplier_id = supplier, .doc_date = "2025-03-02",
                           .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 10, .unit_cost = 25}}});
    tx.commit();
    sell(tea, main_wh, 10, "2025-03-03");
  }
  // The adjustment on the sheet as of today's date.
  double adjustment() {
    Db d = db();
    return balance_sheet_figures(d, today_date()).opening_adj_tmt;
  }
};

TEST_F(ReclassifyTest, MovesTheAdjustmentIntoRetainedEarningsAndBackWithOnePairEach) {
  // The ledger figures are kept from before the move to compare with after.
  ASSERT_NEAR(adjustment(), -250, 1e-6);
  Db d = db();
  const LedgerFigures gl_before = balance_sheet_figures(d, today_date()).gl;

  Result r = admin.post_form("/reports/balance-sheet/reclassify", {});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/reports/balance-sheet?reclassify=ok");
  // The move is stored as a setting and posted as one pair from 3100 to 3300 for 250.
  EXPECT_EQ(stored("prior_period_retained_adj_tmt"), "-250.0");
  EXPECT_EQ(pairs("reclassify", 0),
            (std::vector<Pair>{{"3100", "3300", 250, "Reclassify prior-period loss into Retained earnings"}}));
  const BalanceSheet after = balance_sheet_figures(d, today_date());
  EXPECT_NEAR(after.opening_adj_tmt, 0, 1e-9);
  EXPECT_NEAR(after.retained_tmt, -250, 1e-6);
  EXPECT_NEAR(after.gl.opening_loss.tmt, gl_before.opening_loss.tmt, 1e-9) << "3100 and 3300 sit in one group";
  EXPECT_EQ(audits("reclassify_prior_period"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(co.user_id("admin")), "app_setting", "0", "moved -250.00 TMT into retained earnings"}}));
  EXPECT_NE(page(admin, "/reports/balance-sheet?reclassify=ok").find("The prior-period adjustment was moved into retained earnings."),
            std::string::npos);

  // A second move with nothing left to move posts nothing and redirects with noop.
  r = admin.post_form("/reports/balance-sheet/reclassify", {});
  EXPECT_EQ(r.location(), "/reports/balance-sheet?reclassify=noop");
  EXPECT_EQ(pairs("reclassify", 0).size(), 1u);

  // The reverse sets the stored figure to 0 and posts the opposite pair, bringing the adjustment
  // back to -250.
  r = admin.post_form("/reports/balance-sheet/reverse-reclassify", {});
  EXPECT_EQ(r.location(), "/reports/balance-sheet?reclassify=reversed");
  EXPECT_EQ(stored("prior_period_retained_adj_tmt"), "0");
  EXPECT_EQ(pairs("reclassify", 0),
            (std::vector<Pair>{{"3100", "3300", 250, "Reclassify prior-period loss into Retained earnings"},
                               {"3300", "3100", 250, "Reverse prior-period reclassification"}}));
  EXPECT_NEAR(adjustment(), -250, 1e-6);
  EXPECT_EQ(audits("reverse_reclassify")[0][3], "reversed -250.00 TMT from retained earnings");
  // The two pairs cancel on each account.
  EXPECT_NEAR(number("SELECT TOTAL(debit_tmt) - TOTAL(credit_tmt) FROM gl_entry WHERE source_table = 'reclassify' "
                     "AND coa_code = '3100'"),
              0, 1e-9);

  // Reversing again when nothing is moved is also a noop.
  r = admin.post_form("/reports/balance-sheet/reverse-reclassify", {});
  EXPECT_EQ(r.location(), "/reports/balance-sheet?reclassify=noop");
}

TEST_F(ReclassifyTest, AGainMovesTheOtherWay) {
  // 400 in against the suspense: -250 + 400 = 150, so the pairs run from 3300 to 3100 and back the
  // other way.
  fund(cash, 400);  // 400 in against the suspense: the loss of 250 becomes a gain of 150
  ASSERT_NEAR(adjustment(), 150, 1e-6);
  EXPECT_EQ(admin.post_form("/reports/balance-sheet/reclassify", {}).status, 303);
  EXPECT_EQ(pairs("reclassify", 0),
            (std::vector<Pair>{{"3300", "3100", 150, "Reclassify prior-period gain into Retained earnings"}}));
  EXPECT_EQ(admin.post_form("/reports/balance-sheet/reverse-reclassify", {}).status, 303);
  EXPECT_EQ(pairs("reclassify", 0).back(), (Pair{"3100", "3300", 150, "Reverse prior-period reclassification"}));
}

// ---- The page ------------------------------------------------------------------------------------

struct LangCase {
  // Language code posted to the settings, and text the page must show in it.
  const char* lang;
  const char* title;
  const char* recon_label;
};
std::ostream& operator<<(std::ostream& os, const LangCase& c) { return os << c.lang; }

class BalanceSheetPageTest : public BalanceSheetTest, public ::testing::WithParamInterface<LangCase> {};

// The figures are the same in every language: 20,980 on each side, 1,049.00 in the second
// currency, and the admin's reclassify form.
TEST_P(BalanceSheetPageTest, ReadsInTheUsersLanguage) {
  const LangCase& c = GetParam();
  admin.post_form("/settings/lang", {{"lang", c.lang}});
  const std::string body = page(admin, "/reports/balance-sheet?as_of=2025-03-31");
  EXPECT_NE(body.find(c.title), std::string::npos);
  EXPECT_NE(body.find(c.recon_label), std::string::npos);
  EXPECT_NE(body.find("id=\"bs-assets\">20,980.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"bs-liab-eq\">20,980.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"bs-sup-prepay\">100.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"bs-opening-adj\">700.00<"), std::string::npos);
  EXPECT_NE(body.find("1,049.00"), std::string::npos) << "assets in EUR";
  EXPECT_NE(body.find("id=\"bs-reclassify\""), std::string::npos);
}

const LangCase kLangs[] = {
    {"tk", "Balans", "Bergiler (2000)"},
    {"ru", "Бухгалтерский баланс", "Кредиторская задолженность (2000)"},
    {"en", "Balance sheet", "Accounts payable (2000)"},
};
INSTANTIATE_TEST_SUITE_P(Languages, BalanceSheetPageTest, ::testing::ValuesIn(kLangs),
                         [](const auto& info) { return std::string(info.param.lang); });

// The page answers 400 with the message and keeps the bad date in its box.
TEST_F(BalanceSheetTest, ABadDateIsRefusedOnThePageAndKeptInTheBox) {
  const Result r = admin.get("/reports/balance-sheet?as_of=2025-02-30");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("as_of must be a date (YYYY-MM-DD)"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"2025-02-30\""), std::string::npos);
}

// page's last argument is the status expected: a viewer sees the sheet without the reclassify
// form, a manager may open it, a cashier gets 403.
TEST_F(BalanceSheetTest, WhoMayOpenThePage) {
  TestClient viewer = user("vera", "viewer");
  const std::string seen = page(viewer, "/reports/balance-sheet");
  EXPECT_EQ(seen.find("id=\"bs-reclassify\""), std::string::npos);
  TestClient manager = user("mona", "manager");
  page(manager, "/reports/balance-sheet");
  TestClient cashier = user("cem", "cashier");
  page(cashier, "/reports/balance-sheet", 403);
}

}  // namespace
}  // namespace qb::test
