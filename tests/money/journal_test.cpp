// Manual journal entries through the journal page: posting, the refusals, the exact balance,
// cash lines and their movements, voiding, the page itself and who may post.
#include "money_fixture.h"

namespace qb::test {
namespace {

// One row of the journal form. The code is the account code; debit and credit are strings as
// typed, so bad numbers and blanks can be sent.
struct Line {
  std::string code;
  std::string debit, credit;
  std::string account;  // account id or empty
};

// Builds the fields in the order the journal page sends them: date and memo, then four fields per
// line. The server matches a line's fields by their position among equal names, so emplace order
// matters. The default date is the one in the JE-20250310 numbers the tests expect.
Fields entry(const std::string& memo, const std::vector<Line>& lines, const std::string& date = "2025-03-10") {
  Fields f = {{"doc_date", date}, {"memo", memo}};
  for (const auto& l : lines) {
    f.emplace_back("coa_code", l.code);
    f.emplace_back("account_id", l.account);
    f.emplace_back("debit", l.debit);
    f.emplace_back("credit", l.credit);
  }
  return f;
}

class JournalTest : public MoneyTest {
 protected:
  std::string till() { return std::to_string(cash); }
  std::string bank_id() { return std::to_string(bank); }
  // Expects the redirect to /journal and returns the newest journal entry id. It uses EXPECT
  // rather than ASSERT, so a failed post still returns whatever entry is newest.
  int64_t post(const Fields& f) {
    auto r = admin.post_form("/journal/save", f);
    EXPECT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), "/journal");
    return last_id("journal_entry");
  }
};

TEST_F(JournalTest, DebitsAndCreditsArePairedInLineOrder) {
  fund(cash, 1000, "2025-03-01");
  fund(bank, 1000, "2025-03-01");
  // Debits 300 and 200 meet credits 450 and 50 in line order. 6200's 300 takes the first 300 of
  // the 450. 6300's 200 takes the remaining 150 of it and then the whole 50 from 1100. Those are
  // the three pairs below.
  const int64_t je = post(entry("March rent and power", {{"6200", "300", "", ""},
                                                          {"6300", "200", "", ""},
                                                          {"1000", "", "450", till()},
                                                          {"1100", "", "50", bank_id()}}));
  // Each pair's memo is the entry number (JE, date, sequence) followed by the typed memo.
  const std::string memo = "JE-20250310-0001 March rent and power";
  EXPECT_EQ(pairs("journal", je), (std::vector<Pair>{{"6200", "1000", 300, memo},
                                                     {"6300", "1000", 150, memo},
                                                     {"6300", "1100", 50, memo}}));
  // The lines are stored as typed, in order; lines that move no account store a null account_id,
  // shown here as '-'.
  EXPECT_EQ(text("SELECT group_concat(coa_code || ':' || debit_tmt || ':' || credit_tmt || ':' || "
                 "COALESCE(account_id, '-'), ' ') FROM (SELECT * FROM journal_line WHERE journal_id = " +
                 std::to_string(je) + " ORDER BY id)"),
            "6200:300.0:0.0:- 6300:200.0:0.0:- 1000:0.0:450.0:" + till() + " 1100:0.0:50.0:" + bank_id());
  // Only the two cash lines make movements. A credit on 1000 is money leaving the till, so the
  // first move is out.
  auto m = moves("journal", je);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].account_id, cash);
  EXPECT_EQ(m[0].direction, "out");
  EXPECT_DOUBLE_EQ(m[0].amount, 450);
  EXPECT_EQ(m[0].dated_at, "2025-03-10");
  EXPECT_EQ(m[0].notes, memo);
  EXPECT_EQ(m[1].account_id, bank);
  // Cash 1000 − 450 and bank 1000 − 50.
  EXPECT_DOUBLE_EQ(balance(cash), 550);
  EXPECT_DOUBLE_EQ(balance(bank), 950);
  EXPECT_EQ(events().back(), (std::vector<std::string>{"journal.created", "journal", std::to_string(je), "null"}));
  EXPECT_EQ(audits("journal").back(),
            (std::vector<std::string>{std::to_string(co.user_id("admin")), "journal_entry", std::to_string(je),
                                      "JE-20250310-0001"}));
  // After the redirect, the journal page shows the saved notice.
  EXPECT_NE(next_page(admin, "/journal").find("Settings saved"), std::string::npos);
}

TEST_F(JournalTest, MovingMoneyFromTheBankToTheTill) {
  fund(bank, 80, "2025-03-01");
  // A debit on 1000 brings money into the till, and a credit on 1100 takes it out of the bank, so
  // the moves are in and then out.
  const int64_t je = post(entry("To the till", {{"1000", "50", "", till()}, {"1100", "", "50", bank_id()}}));
  EXPECT_EQ(pairs("journal", je), (std::vector<Pair>{{"1000", "1100", 50, "JE-20250310-0001 To the till"}}));
  auto m = moves("journal", je);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].direction, "in");
  EXPECT_EQ(m[1].direction, "out");
  EXPECT_DOUBLE_EQ(balance(cash), 50);
  EXPECT_DOUBLE_EQ(balance(bank), 30);
}

// Each line is rounded to cents, and the entry must balance to the cent: no tolerance lets a
// cent of difference slip into the books.
TEST_F(JournalTest, AnEntryBalancesExactlyInCents) {
  fund(cash, 500, "2025-03-01");
  struct Case {
    std::vector<Line> lines;
    std::string refusal;  // empty: posts
  } cases[] = {
      {{{"6200", "100.004", "", ""}, {"1000", "", "100", till()}}, ""},
      {{{"6200", "100.01", "", ""}, {"1000", "", "100", till()}},
       "journal entry does not balance: debits 100.01 != credits 100.00"},
      {{{"6200", "100", "", ""}, {"1000", "", "100.009", till()}},
       "journal entry does not balance: debits 100.00 != credits 100.01"},
      {{{"6200", "33.33", "", ""}, {"6300", "33.33", "", ""}, {"6900", "33.34", "", ""}, {"1000", "", "100", till()}},
       ""},
      {{{"6200", "0.1", "", ""}, {"6300", "0.2", "", ""}, {"1000", "", "0.3", till()}}, ""},
      {{{"6200", "", "5", ""}, {"6300", "", "5", ""}}, "journal entry does not balance: debits 0.00 != credits 10.00"},
  };
  for (const auto& c : cases) {
    // The count is taken before each case, because the passing cases add entries as the loop goes.
    const int64_t before = count("journal_entry");
    // refuse is used for both outcomes here, because it hands back the status and the detail
    // either way.
    auto r = refuse("/journal/save", entry("case", c.lines));
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 303) << r.detail;
      EXPECT_EQ(count("journal_entry"), before + 1);
    } else {
      EXPECT_EQ(r.status, 422);
      EXPECT_EQ(r.detail, c.refusal);
      EXPECT_EQ(count("journal_entry"), before);
    }
  }
  // 100.004 was kept as 100.00 on the line, its pair and its movement.
  EXPECT_EQ(text("SELECT debit_tmt FROM journal_line WHERE coa_code = '6200' ORDER BY id LIMIT 1"), "100.0");
  // The passing cases took 100, 100 and 0.3 out of the till: 500 − 200.3 = 399.7, compared with a
  // tolerance because of float sums.
  EXPECT_NEAR(balance(cash), 500 - 100 - 100 - 0.3, 1e-9);
}

TEST_F(JournalTest, RefusalsLeaveNothingBehind) {
  fund(cash, 30, "2025-03-01");
  Db d = db();
  // Deactivating 6700, adding an inactive IDLE till and locking February set up the refusals for
  // inactive codes, inactive money accounts and closed dates.
  d.exec("UPDATE coa SET active = 0 WHERE code = '6700'");
  const std::string idle = std::to_string(account("IDLE", "Idle till", "cash"));
  d.exec("UPDATE account SET active = 0 WHERE code = 'IDLE'");
  lock_books("2025-02-28");
  // The shared tail of the control-account refusal: 2000, 1200 and 5100 are refused whatever the
  // other line is.
  const std::string control =
      " is a control/engine account — it moves only through its own documents (sales, purchases, payments, stock "
      "counts)";
  struct Case {
    std::vector<Line> lines;
    std::string date;
    int status;
    std::string detail;
  } cases[] = {
      {{{"6200", "-5", "", ""}, {"9999", "", "-5", ""}}, "2025-03-10", 422, "line amounts must be positive"},
      {{{"6200", "5", "5", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422, "a line must be debit OR credit, not both (6200)"},
      {{{"2000", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422, "account 2000" + control},
      {{{"6200", "5", "", ""}, {"1200", "", "5", ""}}, "2025-03-10", 422, "account 1200" + control},
      {{{"5100", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422, "account 5100" + control},
      {{{"8888", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422, "unknown or inactive account: '8888'"},
      {{{"6700", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422, "unknown or inactive account: '6700'"},
      {{{"1100", "5", "", till()}, {"9999", "", "5", ""}}, "2025-03-10", 422,
       "a 1100 line must name the cash/bank account it moves (account_id)"},
      {{{"1000", "5", "", std::to_string(card)}, {"9999", "", "5", ""}}, "2025-03-10", 422,
       "a 1000 line must name the cash/bank account it moves (account_id)"},
      {{{"1000", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 422,
       "a 1000 line must name the cash/bank account it moves (account_id)"},
      {{{"1000", "5", "", "999"}, {"9999", "", "5", ""}}, "2025-03-10", 422,
       "a 1000 line must name the cash/bank account it moves (account_id)"},
      {{{"1000", "5", "", idle}, {"9999", "", "5", ""}}, "2025-03-10", 422,
       "money account Idle till (IDLE) is inactive — reactivate it before moving money through it"},
      {{{"6200", "0.004", "", ""}, {"9999", "", "0.004", ""}, {"6300", "5", "", ""}}, "2025-03-10", 422,
       "a journal entry needs at least two lines"},
      {{{"6200", "5", "", ""}}, "2025-03-10", 422, "a journal entry needs at least two lines"},
      {{}, "2025-03-10", 422, "a journal entry needs at least two lines"},
      {{{"6200", "50", "", ""}, {"1000", "", "50", till()}}, "2025-03-10", 400,
       "Cannot pay 50.00 TMT from Cash (CASH) — current balance is only 30.00 TMT. Receive money first or pick "
       "another account."},
      {{{"6200", "5", "", ""}, {"9999", "", "5", ""}}, "2025-02-28", 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {{{"6200", "5", "", ""}, {"9999", "", "5", ""}}, "2025-13-01", 400, "doc_date must be a date (YYYY-MM-DD)"},
      {{{"6200", "five", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 400, "debit on line 1 must be a number"},
      {{{"", "", "1e999", ""}, {"6200", "5", "", ""}, {"9999", "", "5", ""}}, "2025-03-10", 400,
       "credit on line 1 must be a number"},
      {{{"6200", "5", "", "x"}, {"9999", "", "5", ""}}, "2025-03-10", 400, "account_id on line 1 must be a whole number"},
  };
  // Snapshot taken before the loop; the checks after it prove that no case, refused at any step,
  // left lines, movements, ledger rows or events behind.
  const int64_t lines = count("journal_line"), moves_before = count("cash_move"), rows = count("gl_entry");
  const int64_t evs = count("api_event");
  for (const auto& c : cases) {
    auto r = refuse("/journal/save", entry("refused", c.lines, c.date));
    EXPECT_EQ(r.status, c.status) << c.detail;
    EXPECT_EQ(r.detail, c.detail);
  }
  EXPECT_EQ(count("journal_entry", "memo = 'refused'"), 0);
  EXPECT_EQ(count("journal_line"), lines);
  EXPECT_EQ(count("cash_move"), moves_before);
  EXPECT_EQ(count("gl_entry"), rows);
  EXPECT_EQ(count("api_event"), evs);
  // With no memo and no lines, the memo is what the server reports missing.
  EXPECT_EQ(refuse("/journal/save", {{"doc_date", "2025-03-10"}}).detail, "memo is required");
}

// The overdraw check of a credit line sees the money the entry's earlier lines brought in.
TEST_F(JournalTest, OverdrawCheckFollowsTheLineOrder) {
  fund(bank, 50, "2025-03-01");
  // The bank's 50 leaves before the till's 50 arrives; the bank holds exactly 50, so this posts
  // and the till ends at 50.
  auto later = refuse("/journal/save", entry("out first", {{"1100", "", "50", bank_id()}, {"1000", "50", "", till()}}));
  EXPECT_EQ(later.status, 303);
  // The till now holds 50: paying 80 out of it before 30 comes in is refused, the other order passes.
  fund(bank, 30, "2025-03-01");
  auto refused = refuse("/journal/save", entry("till first", {{"6200", "80", "", ""},
                                                              {"1000", "", "80", till()},
                                                              {"1000", "30", "", till()},
                                                              {"1100", "", "30", bank_id()}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.detail.find("current balance is only 50.00 TMT"), std::string::npos) << refused.detail;
  // Here the 30 comes in first, so the till holds 80 when the 80 leaves; both accounts end at
  // zero.
  auto passed = refuse("/journal/save", entry("bank first", {{"1000", "30", "", till()},
                                                             {"1100", "", "30", bank_id()},
                                                             {"6200", "80", "", ""},
                                                             {"1000", "", "80", till()}}));
  EXPECT_EQ(passed.status, 303) << passed.detail;
  EXPECT_DOUBLE_EQ(balance(cash), 0);
  EXPECT_DOUBLE_EQ(balance(bank), 0);
}

TEST_F(JournalTest, FormLinesFollowTheirPositions) {
  fund(cash, 100, "2025-03-01");
  // Blank positions are skipped; the account of each line is the one at its own position, and
  // an account on a line that is not a cash line is dropped.
  Fields f = {{"doc_date", " 2025-3-10 "}, {"memo", "   " + std::string(210, 'm') + "  "}};
  const std::vector<Line> lines = {{"", "7", "", till()},
                                   {" 6200 ", "40", "", bank_id()},
                                   {"", "", "", ""},
                                   {"1000", "", "40", till()}};
  for (const auto& l : lines) {
    f.emplace_back("coa_code", l.code);
    f.emplace_back("account_id", l.account);
    f.emplace_back("debit", l.debit);
    f.emplace_back("credit", l.credit);
  }
  // One extra debit makes the debit list longer than the others; that position has no code and is
  // skipped.
  f.emplace_back("debit", "");  // a longer amount list adds an empty position
  const int64_t je = post(f);
  EXPECT_EQ(text("SELECT doc_date || '|' || length(memo) FROM journal_entry WHERE id = " + std::to_string(je)),
            "2025-03-10|200");
  EXPECT_EQ(text("SELECT group_concat(coa_code || ':' || COALESCE(account_id, '-'), ' ') FROM journal_line WHERE "
                 "journal_id = " + std::to_string(je)),
            "6200:- 1000:" + till());
  auto m = moves("journal", je);
  ASSERT_EQ(m.size(), 1u);
  // The movement note is the number plus the memo cut to 60 characters.
  EXPECT_EQ(m[0].notes, "JE-20250310-0001 " + std::string(60, 'm'));

  // Without a memo the entry stores none and its pairs say "journal entry".
  const int64_t bare = post(entry("  ", {{"6200", "10", "", ""}, {"1000", "", "10", till()}}));
  EXPECT_EQ(text("SELECT memo FROM journal_entry WHERE id = " + std::to_string(bare)), "<null>");
  EXPECT_EQ(pairs("journal", bare), (std::vector<Pair>{{"6200", "1000", 10, "JE-20250310-0002 journal entry"}}));
  EXPECT_EQ(moves("journal", bare)[0].notes, "JE-20250310-0002");
}

TEST_F(JournalTest, ServerTakesPayrollCodesThePageDoesNotOffer) {
  fund(cash, 100, "2025-03-01");
  auto body = admin.get("/journal").body;
  // Cuts the page from the first coa_code select to its closing tag, so only that select's options
  // are searched.
  const std::string codes = body.substr(body.find("name=\"coa_code\""), body.find("</select>", body.find("name=\"coa_code\"")) - body.find("name=\"coa_code\""));
  for (const char* code : {"1000", "1100", "1250", "3100", "6200", "9999"})
    EXPECT_NE(codes.find("value=\"" + std::string(code) + "\""), std::string::npos) << code;
  for (const char* code : {"1200", "1300", "2000", "2100", "3000", "5000", "5100", "5200", "6100", "6150"})
    EXPECT_EQ(codes.find("value=\"" + std::string(code) + "\""), std::string::npos) << code;
  // 6100 is absent from the page's list, yet the server posts it.
  const int64_t je = post(entry("Bonus correction", {{"6100", "25", "", ""}, {"1000", "", "25", till()}}));
  EXPECT_EQ(pairs("journal", je), (std::vector<Pair>{{"6100", "1000", 25, "JE-20250310-0001 Bonus correction"}}));
}

// Journal entries belong to the company: their pairs carry the first active store, whatever the
// poster's own store is.
TEST_F(JournalTest, PairsAreCompanyLevel) {
  fund(cash, 20, "2025-03-01");
  Db d = db();
  d.exec("INSERT INTO store(code, name) VALUES('NORTH', 'North store')");
  // The main store is read before the admin is moved to the new store.
  const int64_t north = last_id("store"), main_store = *scope.current_store;
  d.exec("UPDATE app_user SET store_id = " + std::to_string(north) + " WHERE username = 'admin'");
  const int64_t je = post(entry("Write-off", {{"6900", "5", "", ""}, {"1000", "", "5", till()}}));
  // Both rows of the single pair carry the main store even though the admin now belongs to North.
  EXPECT_EQ(count("gl_entry", "source_table = 'journal' AND source_id = " + std::to_string(je) +
                                  " AND store_id = " + std::to_string(main_store)),
            2);
  // The till's movement stays with the poster's store.
  EXPECT_EQ(text("SELECT store_id FROM cash_move WHERE source_table = 'journal' AND source_id = " + std::to_string(je)),
            std::to_string(north));
}

TEST_F(JournalTest, VoidingTakesBackMovementsAndPairsButKeepsTheLines) {
  fund(cash, 100, "2025-03-01");
  const int64_t je = post(entry("Courier", {{"6400", "35", "", ""}, {"1000", "", "35", till()}}));
  ASSERT_DOUBLE_EQ(balance(cash), 65);
  auto r = admin.post_form("/journal/" + std::to_string(je) + "/void", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/journal");
  EXPECT_DOUBLE_EQ(balance(cash), 100);
  EXPECT_TRUE(pairs("journal", je).empty());
  EXPECT_TRUE(moves("journal", je).empty());
  EXPECT_EQ(count("journal_line", "journal_id = " + std::to_string(je)), 2);
  EXPECT_EQ(text("SELECT status FROM journal_entry WHERE id = " + std::to_string(je)), "reversed");
  EXPECT_EQ(events().back(), (std::vector<std::string>{"document.voided", "journal", std::to_string(je), "null"}));
  EXPECT_EQ(audits("void").back(), (std::vector<std::string>{std::to_string(co.user_id("admin")), "journal_entry",
                                                             std::to_string(je), "JE-20250310-0001"}));

  // A second void is refused with 400 and the entry number; an unknown id gives 404.
  auto again = refuse("/journal/" + std::to_string(je) + "/void", {});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.detail, "JE-20250310-0001 is already voided.");
  EXPECT_EQ(refuse("/journal/999/void", {}).status, 404);

  lock_books("2025-03-01");
  // last_id − 1 is the entry made by fund, dated 2025-03-01, inside the new lock. Its void is
  // refused, so the audit still holds only one void.
  auto locked = refuse("/journal/" + std::to_string(last_id("journal_entry") - 1) + "/void", {});
  EXPECT_EQ(locked.status, 422);
  EXPECT_EQ(count("audit", "action = 'void'"), 1);
}

TEST_F(JournalTest, PageListsEntriesNewestFirstWithTheirLines) {
  fund(cash, 100, "2025-03-01");
  const int64_t je = post(entry("Rent <March>", {{"6200", "60", "", ""}, {"1000", "", "60", till()}}));
  admin.post_form("/journal/" + std::to_string(je) + "/void", {});
  auto r = admin.get("/journal");
  ASSERT_EQ(r.status, 200);
  const auto at = [&](const std::string& s) { return r.body.find(s); };
  ASSERT_NE(at("id=\"je-" + std::to_string(je) + "\""), std::string::npos);
  // The newer 2025-03-10 entry comes before fund's 2025-03-01 entry on the page.
  EXPECT_LT(at("JE-20250310-0001"), at("JE-20250301-0001"));
  // The memo is HTML-escaped on the page.
  EXPECT_NE(at("Rent &lt;March&gt;"), std::string::npos);
  EXPECT_NE(at("<td>Rent</td>"), std::string::npos);  // 6200 moves no account
  EXPECT_NE(at("Cash &amp; equivalents <span class=\"badge text-bg-light border\">Cash</span>"), std::string::npos);
  EXPECT_NE(at("Voided"), std::string::npos);
  EXPECT_NE(at("action=\"/journal/save\""), std::string::npos);
  // The voided entry offers no void; the live adjustment does.
  EXPECT_EQ(at("action=\"/journal/" + std::to_string(je) + "/void\""), std::string::npos);
  // je − 1 is fund's entry; it is still live, so it keeps its void form.
  EXPECT_NE(at("action=\"/journal/" + std::to_string(je - 1) + "/void\""), std::string::npos);
}

TEST_F(JournalTest, ManagersReadTheJournalOnlyAdminsPost) {
  co.add_user(admin, "mgr", "manager");
  co.add_user(admin, "kassa", "cashier");
  TestClient mgr = co.sign_in("mgr"), kassa = co.sign_in("kassa");
  fund(cash, 100, "2025-03-01");
  auto page = mgr.get("/journal");
  EXPECT_EQ(page.status, 200);
  // Managers see the page but neither the posting form nor any void form.
  EXPECT_EQ(page.body.find("action=\"/journal/save\""), std::string::npos);
  EXPECT_EQ(page.body.find("/void\""), std::string::npos);
  const Fields f = entry("x", {{"6200", "5", "", ""}, {"1000", "", "5", std::to_string(cash)}});
  EXPECT_EQ(mgr.post_form("/journal/save", f).status, 403);
  EXPECT_EQ(mgr.post_form("/journal/" + std::to_string(last_id("journal_entry")) + "/void", {}).status, 403);
  EXPECT_EQ(kassa.get("/journal").status, 403);
  EXPECT_EQ(kassa.post_form("/journal/save", f).status, 403);
  // Only fund's entry exists, so none of the refused posts stored anything.
  EXPECT_EQ(count("journal_entry"), 1);
}

}  // namespace
}  // namespace qb::test
