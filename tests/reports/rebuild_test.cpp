// The ledger rebuild: what it derives from each kind of source, the opening journals, the gate's
// three refusals (the old ledger kept each time), and the administrator's route.
#include <cmath>

#include "frame/dates.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "reports/rebuild.h"
#include "reports_fixture.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

// Adds helpers that read gl_entry back as comparable strings, so each test can check a rebuild by
// its per-account balances, by the rows of one source tag, or by every stored row, ids included.
class RebuildTest : public ReportsTest {
 protected:
  // Rebuilds and gates in one transaction, committed when `keep`; the refusal's text, or "".
  std::string rebuild(bool keep = true, RebuildCounts* counts = nullptr) {
    Db d = scoped_db();
    // The Tx lives inside the try, so it is gone before the catch returns. Only an explicit commit
    // keeps the rebuilt rows; the refusal tests compare ledger_rows() before and after to show the
    // old ledger stays in place.
    try {
      Tx tx(d);
      RebuildCounts n = rebuild_gl_from_sources(d, scope);
      // The gate runs after the rebuild and inside the same transaction. A refusal comes out as an
      // HttpError, and its detail_text() is the message the tests compare.
      assert_gl_rebuild_sound(d);
      // Counts are reported only when the gate passes, because a throw skips this line and leaves
      // *counts as it was.
      if (counts) *counts = n;
      if (keep) tx.commit();
    } catch (const HttpError& e) {
      return e.detail_text();
    }
    // An empty string means the rebuild passed the gate.
    return "";
  }
  // Each account's (debit - credit) per currency, to the cent, over the whole ledger.
  Lines balances() {
    Lines out;
    // TOTAL gives 0.0 rather than NULL for an account with no amounts in a column. The HAVING
    // drops accounts whose TMT and USD balances are both within 0.004 of zero. For example, 9999
    // debited 60 and credited 60 yields no line, so the expected lists name only accounts that end
    // non-zero.
    for (const auto& r : rows("SELECT coa_code, printf('%.2f', TOTAL(debit_tmt) - TOTAL(credit_tmt)), "
                              "printf('%.2f', TOTAL(debit_usd) - TOTAL(credit_usd)) FROM gl_entry GROUP BY coa_code "
                              "HAVING abs(TOTAL(debit_tmt) - TOTAL(credit_tmt)) > 0.004 OR "
                              "abs(TOTAL(debit_usd) - TOTAL(credit_usd)) > 0.004 ORDER BY coa_code"))
      out.push_back(r[0] + " " + r[1] + " / " + r[2]);
    return out;
  }
  // Every ledger row as stored, ids included: what a refused rebuild must leave untouched.
  std::vector<std::vector<std::string>> ledger_rows() { return rows("SELECT * FROM gl_entry ORDER BY id"); }
  // The rows of one source tag as "coa debit credit" (primary, to the cent), in posting order.
  Lines tagged(const std::string& tag) {
    Lines out;
    // ORDER BY id follows the order the rebuild inserted the rows, so debit/credit pairs appear as
    // consecutive lines.
    for (const auto& r : rows("SELECT coa_code, printf('%.2f', debit_tmt), printf('%.2f', credit_tmt) FROM gl_entry "
                              "WHERE source_table = ? ORDER BY id",
                              {tag}))
      out.push_back(r[0] + " " + r[1] + " " + r[2]);
    return out;
  }
  // Party code S-1 of kind "S", the supplier used by the purchase and opening-balance tests.
  int64_t supplier() { return party("S-1", "S", "Supplier one"); }
};

// ---- The route ---------------------------------------------------------------------------------

TEST_F(RebuildTest, EmptyCompanyRebuildsToNothingAndSaysSo) {
  // Precondition: a fresh company has no ledger rows, so the rebuild has nothing to replace.
  ASSERT_EQ(count("gl_entry"), 0);
  auto r = admin.post_form("/reports/gl/rebuild", {});
  ASSERT_EQ(r.status, 303) << r.body;
  // The query string carries four counts joined by underscores; RouteCountsWhatItRepostedAndAudits
  // shows the first is sales and the last is ledger rows.
  EXPECT_EQ(r.location(), "/reports/gl?rebuilt=0_0_0_0");
  EXPECT_EQ(count("gl_entry"), 0);
  const auto a = audits("gl_rebuild");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0][1], "gl_entry");
  EXPECT_EQ(a[0][2], "0");
  // The audit detail records each source count, the rows written, and the debit and credit totals
  // with their difference.
  EXPECT_EQ(a[0][3], "sales=0 purchases=0 payments=0 sret=0 pret=0 rows=0 DR=0.00 CR=0.00 diff=0.00");
  const std::string body = page(admin, r.location());
  EXPECT_NE(body.find("GL rebuilt — 0 sales, 0 purchases, 0 payments → 0 rows."), std::string::npos);
}

TEST_F(RebuildTest, RouteCountsWhatItRepostedAndAudits) {
  const int64_t it = item("IT-1", "Widget");
  stock(it, main_wh, 10, 5.0);
  fund(cash, 1000);
  sale(it, main_wh, 2, 12.0, "2025-03-10");
  sale(it, main_wh, 1, 12.0, "2025-03-11");
  auto r = admin.post_form("/reports/gl/rebuild", {});
  ASSERT_EQ(r.status, 303) << r.body;
  const int64_t rows = count("gl_entry");
  // The row count is read back after the route ran, so the test checks only that the redirect
  // reports what was actually written.
  EXPECT_EQ(r.location(), "/reports/gl?rebuilt=2_0_0_" + std::to_string(rows));
  const auto a = audits("gl_rebuild");
  ASSERT_EQ(a.size(), 1u);
  // rfind(prefix, 0) == 0 is a prefix test. The DR and CR totals depend on the sale amounts, so
  // only the counts and a zero diff are pinned.
  EXPECT_EQ(a[0][3].rfind("sales=2 purchases=0 payments=0 sret=0 pret=0 rows=" + std::to_string(rows) + " DR=", 0), 0u)
      << a[0][3];
  EXPECT_NE(a[0][3].find(" diff=0.00"), std::string::npos) << a[0][3];
}

TEST_F(RebuildTest, OnlyTheAdministratorMayRebuild) {
  fund(cash, 100);
  const auto before = ledger_rows();
  // Each role gets the reports, money and sales permissions and is still refused with 403, so
  // permissions alone do not open the rebuild.
  for (const char* role : {"manager", "cashier", "viewer"}) {
    TestClient c = user(std::string("u_") + role, role, {"reports", "money", "sales"}, true);
    auto r = c.post_form("/reports/gl/rebuild", {});
    EXPECT_EQ(r.status, 403) << role << ": " << r.body;
  }
  // The comparison covers ids as well, so even a delete and re-insert of identical rows would fail
  // it.
  EXPECT_EQ(ledger_rows(), before);
  EXPECT_TRUE(audits("gl_rebuild").empty());
}

TEST_F(RebuildTest, SyncedLedgerIsRefusedAndKept) {
  fund(cash, 100);
  // Marking a single row as synced is enough for the whole rebuild to be refused.
  exec("UPDATE gl_entry SET sync_uid = 'hq-1' WHERE id = (SELECT MIN(id) FROM gl_entry)");
  const auto before = ledger_rows();
  // The script client gets the refusal as JSON, with the message under "detail".
  auto r = script.post_form("/reports/gl/rebuild", {});
  ASSERT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], GL_REBUILD_SYNCED);
  EXPECT_EQ(ledger_rows(), before);
  EXPECT_TRUE(audits("gl_rebuild").empty());
  exec("UPDATE gl_entry SET sync_uid = NULL");  // the books check after the test reads them as any
}

// A refusal on the page: the ledger page again, status 400, the reason in the reader's language.
TEST_F(RebuildTest, RefusalIsShownOnTheLedgerPageInTheReadersLanguage) {
  fund(cash, 100);
  // Cash that moved without its ledger pair: the kept reclassification rows are not enough.
  exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) "
       "VALUES(" + std::to_string(cash) + ", 'in', 0.02, 'transfer', 0, '2025-03-02')");
  // The extra 0.02 in the cash subledger has no ledger row, so cash reads 100.02 against a GL of
  // 100.00; Δ is subledger minus GL.
  auto r = admin.post_form("/reports/gl/rebuild", {});
  ASSERT_EQ(r.status, 400);
  // A refusal renders the ledger page with its error box and the rebuild form, not a separate
  // error page.
  EXPECT_NE(r.body.find("id=\"form-error\""), std::string::npos);
  // In the HTML body the apostrophe is escaped as &#39;.
  EXPECT_NE(r.body.find("Rebuild rejected — control accounts don&#39;t match subledgers: Cash (1000) subledger 100.02 vs "
                        "GL 100.00 (Δ0.02)"),
            std::string::npos)
      << r.body.substr(0, 3000);
  EXPECT_NE(r.body.find("id=\"gl-rebuild-form\""), std::string::npos);
  // The language choice sticks to the admin session, so the same refusal comes back in Russian.
  admin.post_form("/settings/lang", {{"lang", "ru"}});
  r = admin.post_form("/reports/gl/rebuild", {});
  ASSERT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Перестроение отклонено — контрольные счета не сходятся с субсчетами: Касса (1000): субсчёт "
                        "100.02, главная книга 100.00 (Δ0.02)"),
            std::string::npos);
  // Removes the unpaired movement so cash and its ledger agree again when the test ends.
  exec("DELETE FROM cash_move WHERE source_table = 'transfer'");
}

// ---- The gate ----------------------------------------------------------------------------------

// Each corruption survives the rebuild (reclassification rows are kept, cash movements are the
// subledger) and is refused with its message; the old ledger stays as it was, row for row.
TEST_F(RebuildTest, GateRefusesACorruptedLedgerAndKeepsTheOldOne) {
  // After funding, both currencies total 150 on each side; the expected messages below are
  // measured from that baseline.
  fund(cash, 100);
  fund(bank, 50);
  struct Case {
    const char* name;
    std::vector<std::string> corrupt, repair;
    std::string message;
  };
  const std::string c = std::to_string(cash), b = std::to_string(bank);
  // Each case holds the statements that corrupt the books, the statements that undo them, and the
  // exact refusal message. The first adds an unbalanced 12.5 debit (162.50 vs 150.00). The second
  // balances TMT at 7 each but not USD (7.25 vs 7). The third moves cash +0.02 and bank −3 without
  // ledger rows.
  const std::vector<Case> cases = {
      {"primary out of balance",
       {"INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, source_id) "
        "VALUES('2025-03-05', '3100', 12.5, 0, 12.5, 0, 'reclassify', 0)"},
       {"DELETE FROM gl_entry WHERE source_table = 'reclassify'"},
       "GL out of balance (TMT): debit 162.50 != credit 150.00"},
      {"secondary out of balance",
       {"INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, source_id) "
        "VALUES('2025-03-05', '3100', 7, 0, 7.25, 0, 'reclassify', 0), "
        "('2025-03-05', '3300', 0, 7, 0, 7, 'reclassify', 0)"},
       {"DELETE FROM gl_entry WHERE source_table = 'reclassify'"},
       "GL out of balance (USD): debit 157.25 != credit 157.00"},
      {"control accounts",
       {"INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" + c +
            ", 'in', 0.02, 'transfer', 0, '2025-03-02')",
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" + b +
            ", 'out', 3, 'transfer', 0, '2025-03-02')"},
       {"DELETE FROM cash_move WHERE source_table = 'transfer'"},
       "Rebuild rejected — control accounts don't match subledgers: Cash (1000) subledger 100.02 vs GL 100.00 "
       "(Δ0.02); Bank & card (1100) subledger 47.00 vs GL 50.00 (Δ-3.00)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Only one corruption is active at a time, so each message names one fault.
    for (const auto& sql : k.corrupt) exec(sql);
    const auto before = ledger_rows();
    // The direct call and the route that follows must both refuse with the same text and leave the
    // rows identical.
    EXPECT_EQ(rebuild(), k.message);
    EXPECT_EQ(ledger_rows(), before);
    auto r = script.post_form("/reports/gl/rebuild", {});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json_body()["detail"], k.message);
    EXPECT_EQ(ledger_rows(), before);
    // Undoing the corruption before the next case keeps the cases independent of each other.
    for (const auto& sql : k.repair) exec(sql);
  }
  // Refused rebuilds write no audit row.
  EXPECT_TRUE(audits("gl_rebuild").empty());
  // With every corruption undone, the same ledger passes the gate.
  EXPECT_EQ(rebuild(), "");
}

// Half a cent is within the gate's tolerance; two cents are not.
TEST_F(RebuildTest, GateToleratesLessThanACent) {
  fund(cash, 100);
  // 0.005 lies under the gate's tolerance, so cash 100.005 against GL 100.00 is accepted.
  exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" +
       std::to_string(cash) + ", 'in', 0.005, 'transfer', 0, '2025-03-02')");
  // keep = false leaves the rebuild uncommitted, so the second call starts from the same ledger.
  EXPECT_EQ(rebuild(false), "");
  exec("UPDATE cash_move SET amount_tmt = 0.02 WHERE source_table = 'transfer'");
  EXPECT_NE(rebuild(false).find("Cash (1000) subledger 100.02 vs GL 100.00 (Δ0.02)"), std::string::npos);
  exec("DELETE FROM cash_move WHERE source_table = 'transfer'");
}

// ---- What is derived -----------------------------------------------------------------------------

TEST_F(RebuildTest, PurchasesPostWhatWasPaidAndWhatIsOwed) {
  const int64_t s = supplier();
  fund(cash, 500);
  Db d = scoped_db();
  StoredDoc over, bill;
  {
    Tx tx(d);
    // Paid beyond the total: the excess is owed back by the supplier, not stock.
    over = insert_stored_purchase(d, scope, {.supplier = s, .date = "2025-03-03", .total = 100, .paid = 100.5});
    // A bill charged to rent, nothing paid.
    bill = insert_stored_purchase(d, scope, {.supplier = s, .date = "2025-03-04", .total = 80});
    tx.commit();
  }
  // The pay account and the 100.5 cash movement make the cash subledger agree with the 100.5
  // credited to 1000; without them the gate would refuse.
  exec("UPDATE purchase SET pay_account_id = " + std::to_string(cash) + " WHERE id = " + std::to_string(over.id));
  exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" +
       std::to_string(cash) + ", 'out', 100.5, 'purchase', " + std::to_string(over.id) + ", '2025-03-03')");
  // With a cost account set, the bill debits 6200 instead of stock, and being unpaid it is
  // credited in full to 2000.
  exec("UPDATE purchase SET cost_coa = '6200' WHERE id = " + std::to_string(bill.id));
  {
    // The stock of the first purchase, so the inventory agrees with its lots.
    const int64_t it = item("IT-1", "Widget");
    Tx tx(d);
    // 10 units at 10 TMT come to the 100 that the purchase debits to 1300, so the inventory
    // control account matches its lots.
    create_lot(d, {.item_id = it, .warehouse_id = main_wh, .qty = 10, .unit_cost_tmt = 10, .unit_cost_usd = 0.5,
                   .fx_rate = 20, .supplier_id = s, .purchase_id = over.id, .received_at = "2025-03-03"});
    tx.commit();
  }
  RebuildCounts n;
  ASSERT_EQ(rebuild(true, &n), "");
  EXPECT_EQ(n.purchases, 2);
  EXPECT_EQ(tagged("purchase"), (Lines{"1300 100.00 0.00", "1000 0.00 100.00", "2000 0.50 0.00", "1000 0.00 0.50",
                                       "6200 80.00 0.00", "2000 0.00 80.00"}));
}

TEST_F(RebuildTest, PaymentsOfEveryKind) {
  fund(cash, 5000);
  Db d = db();
  const int64_t emp = insert_row(d, "employee", {{"code", "E-1"}, {"full_name", "Jeren Ata"}});
  // Expense payments carry no employee; an empty coa is stored as NULL, which the rebuild posts to
  // 6900.
  auto pay = [&](const std::string& kind, const std::string& direction, double amount, double settled,
                 const std::string& coa) {
    return insert_row(d, "payment",
                      {{"doc_no", "PAY-" + kind + std::to_string(amount)}, {"account_id", cash}, {"direction", direction},
                       {"kind", kind}, {"doc_date", "2025-03-06"}, {"amount_tmt", amount}, {"method", "cash"},
                       {"employee_id", kind == "expense" ? Value() : Value(emp)},
                       {"coa_code", coa.empty() ? Value() : Value(coa)}, {"settled_advance_tmt", settled},
                       {"status", "posted"}});
  };
  // Records the cash leg of a payment so that the credits to 1000 match the cash subledger. For
  // salary this is 700, the 1000 less the 300 advance it settles.
  auto out = [&](int64_t id, double amount) {
    exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" +
         std::to_string(cash) + ", 'out', " + std::to_string(amount) + ", 'payment', " + std::to_string(id) +
         ", '2025-03-06')");
  };
  out(pay("advance", "out", 300, 0, ""), 300);
  out(pay("salary", "out", 1000, 300, ""), 700);
  out(pay("expense", "out", 45, 0, ""), 45);
  out(pay("bonus", "out", 20, 0, ""), 20);
  // The transfer is among the five counted but writes no rows under the "payment" tag.
  pay("transfer", "out", 15, 0, "");
  pay("bonus", "out", 0, 0, "");  // nothing paid: skipped, not counted
  RebuildCounts n;
  ASSERT_EQ(rebuild(true, &n), "");
  EXPECT_EQ(n.payments, 5);
  EXPECT_EQ(tagged("payment"), (Lines{"1250 300.00 0.00", "1000 0.00 300.00",  // advance to staff
                                      "6100 700.00 0.00", "1000 0.00 700.00",  // salary: the cash part
                                      "6100 300.00 0.00", "1250 0.00 300.00",  // and the advance it settled
                                      "6900 45.00 0.00", "1000 0.00 45.00",    // expense without a code
                                      "6150 20.00 0.00", "1000 0.00 20.00"}));
  // The memo is the doc number, the kind and the employee's name. std::to_string(20.0) makes the
  // doc number end in "20.000000".
  EXPECT_EQ(text("SELECT memo FROM gl_entry WHERE coa_code = '6150'"), "PAY-bonus20.000000 bonus Jeren Ata");
}

// ---- Opening balances ----------------------------------------------------------------------------

TEST_F(RebuildTest, OpeningPartiesCloseIntoRetainedEarnings) {
  const int64_t c = party("C-1", "C", "Customer one"), s = supplier();
  {
    Db d = scoped_db();
    Tx tx(d);
    write_opening_balance(d, scope, c, 100, "2025-01-01");
    write_opening_balance(d, scope, s, 40, "2025-01-01");
    tx.commit();
  }
  ASSERT_EQ(rebuild(), "");
  // The customer's 100 debits 1200 against 9999; the supplier's 40 credits 2000 against 9999,
  // leaving 9999 net credit 60.
  EXPECT_EQ(tagged("open_bal"), (Lines{"1200 100.00 0.00", "9999 0.00 100.00", "9999 40.00 0.00", "2000 0.00 40.00"}));
  // S = 60, no capital declared: 9999 debited 60, 3100 credited 60; 3000's share is zero: no row.
  EXPECT_EQ(tagged("open_capital"), (Lines{"9999 60.00 0.00", "3100 0.00 60.00"}));
  // 9999 is absent because the capital journal brings it to zero.
  EXPECT_EQ(balances(), (Lines{"1200 100.00 / 100.00", "2000 -40.00 / -40.00", "3100 -60.00 / -60.00"}));
}

TEST_F(RebuildTest, SeedStockPostsWhatWasLoadedNotWhatIsLeft) {
  const int64_t it = item("IT-1", "Widget");
  const int64_t lot = stock(it, main_wh, 10, 5.0, "2025-02-01");
  sale(it, main_wh, 8, 9.0, "2025-03-10");
  ASSERT_EQ(rebuild(), "");
  // The seed row is tagged open_bal_lot and dated at the lot's receipt. It carries the 10 × 5.0 =
  // 50 loaded, not the 2 × 5.0 = 10 left after the sale.
  EXPECT_EQ(rows("SELECT printf('%.2f', debit_tmt), dated_at FROM gl_entry WHERE source_table = 'open_bal_lot' AND "
                 "source_id = ? AND coa_code = '1300'",
                 {std::to_string(lot)}),
            (TextRows{{"50.00", "2025-02-01"}}));
  // The sale's cost took 40 out again: 1300 holds what the lot has left.
  EXPECT_EQ(number("SELECT TOTAL(debit_tmt) - TOTAL(credit_tmt) FROM gl_entry WHERE coa_code = '1300'"), 10.0);
}

// The opening date follows the company's own secondary currency, whatever its code.
TEST_F(RebuildTest, DeclaredCapitalIsValuedAtTheSecondaryRateOfTheOpeningDate) {
  // EUR rates start on 2025-01-10 (21.5) and 2025-02-01 (22.0). The earlier USD rate neither moves
  // the opening date nor the value.
  currencies("EUR", {{"2025-01-10", 21.5}, {"2025-02-01", 22.0}});
  exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2024-06-01', 'USD', 19.0)");
  {
    Db d = db();
    insert_row(d, "shareholder", {{"code", "SH-A"}, {"name", "Owner A"}, {"share_pct", 1.0},
                                  {"capital_invested", 500.0}, {"currency", "EUR"}});
  }
  // 500 EUR × 21.5 = 10750.00 TMT, debited to 3100 and credited to 3000. The secondary columns
  // hold the 500 unconverted.
  ASSERT_EQ(rebuild(), "");
  EXPECT_EQ(rows("SELECT dated_at, coa_code, printf('%.2f', debit_tmt), printf('%.2f', credit_tmt), "
                 "printf('%.2f', debit_usd), printf('%.2f', credit_usd) FROM gl_entry ORDER BY id"),
            (TextRows{{"2025-01-10", "3100", "10750.00", "0.00", "500.00", "0.00"},
                      {"2025-01-10", "3000", "0.00", "10750.00", "0.00", "500.00"}}));
}

// Cash counted in at go-live by the workbook import, and a cash adjustment, against the suspense.
TEST_F(RebuildTest, OpeningCashAndAdjustmentsPostAgainstTheSuspense) {
  Db d = db();
  // Go-live cash is tagged open_bal in cash_move, yet its ledger rows come out under "adjustment"
  // with the movement's id as source_id and the memo "Opening cash".
  const int64_t m1 = insert_row(d, "cash_move", {{"account_id", cash}, {"direction", "in"}, {"amount_tmt", 250.0},
                                                 {"source_table", "open_bal"}, {"source_id", 0}, {"dated_at", "2025-01-01"}});
  // The bank fee's notes become its memo; the 30 leaves bank (1100) against the suspense 9999.
  const int64_t m2 = insert_row(d, "cash_move", {{"account_id", bank}, {"direction", "out"}, {"amount_tmt", 30.0},
                                                 {"source_table", "adjustment"}, {"source_id", 0},
                                                 {"dated_at", "2025-01-02"}, {"notes", "bank fee"}});
  ASSERT_EQ(rebuild(), "");
  EXPECT_EQ(rows("SELECT source_id, coa_code, printf('%.2f', debit_tmt - credit_tmt), memo FROM gl_entry WHERE "
                 "source_table = 'adjustment' ORDER BY id"),
            (TextRows{{std::to_string(m1), "1000", "250.00", "Opening cash"},
                      {std::to_string(m1), "9999", "-250.00", "Opening cash"},
                      {std::to_string(m2), "9999", "30.00", "bank fee"},
                      {std::to_string(m2), "1100", "-30.00", "bank fee"}}));
  // The suspense nets to a 220 credit (250 − 30) and is closed into 3100, so 9999 itself drops
  // out.
  EXPECT_EQ(balances(), (Lines{"1000 250.00 / 250.00", "1100 -30.00 / -30.00", "3100 -220.00 / -220.00"}));
}

// ---- The ledger as a whole -------------------------------------------------------------------------

TEST_F(RebuildTest, ReclassificationSurvivesAndTwiceIsTheSameAsOnce) {
  const int64_t it = item("IT-1", "Widget");
  stock(it, main_wh, 10, 5.0);
  fund(cash, 1000);
  sale(it, main_wh, 3, 9.0, "2025-03-10");
  expense("6200", 40, "2025-03-12");
  // A balanced pair of 4 in both currencies, tagged reclassify, which the rebuild keeps rather
  // than rederives.
  exec("INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, source_id, "
       "memo) VALUES('2025-03-20', '3100', 4, 0, 4, 0, 'reclassify', 0, 'x'), "
       "('2025-03-20', '3300', 0, 4, 0, 4, 'reclassify', 0, 'x')");
  ASSERT_EQ(rebuild(), "");
  const Lines once = balances();
  const int64_t rows_once = count("gl_entry");
  EXPECT_EQ(count("gl_entry", "source_table = 'reclassify'"), 2);
  // A second rebuild over its own output gives the same balances and row count, so kept rows are
  // not doubled.
  ASSERT_EQ(rebuild(), "");
  EXPECT_EQ(balances(), once);
  EXPECT_EQ(count("gl_entry"), rows_once);
}

TEST_F(RebuildTest, CurrentStoreIsRestoredWhateverHappens) {
  const int64_t it = item("IT-1", "Widget");
  stock(it, main_wh, 10, 5.0);
  // A second branch, so the sale's store differs from the scope's current store.
  const int64_t other = branch("BR", "Branch");
  const int64_t s = sale(it, main_wh, 1, 9.0, "2025-03-10", other);
  const auto kept = scope.current_store;
  ASSERT_TRUE(kept);
  {
    Db d = scoped_db();
    Tx tx(d);
    // No commit here: the block checks only where rows go and that the scope is left as it was.
    rebuild_gl_from_sources(d, scope);
    EXPECT_EQ(scope.current_store, kept);
    // Each document's rows go to its own store, opening rows to the first active one.
    EXPECT_EQ(read_id(d, "SELECT MIN(store_id) FROM gl_entry WHERE source_table = 'sale' AND source_id = ?", {s}), other);
  }
  // An unreadable document date makes the rebuild throw std::invalid_argument midway; the check
  // below shows the current store is restored even then.
  exec("UPDATE sale SET doc_date = 'someday' WHERE id = " + std::to_string(s));
  {
    Db d = scoped_db();
    Tx tx(d);
    EXPECT_THROW(rebuild_gl_from_sources(d, scope), std::invalid_argument);
    EXPECT_EQ(scope.current_store, kept);
  }
  // Puts the sale's date back so the books are readable once the test ends.
  exec("UPDATE sale SET doc_date = '2025-03-10' WHERE id = " + std::to_string(s));
}

}  // namespace
}  // namespace qb::test
