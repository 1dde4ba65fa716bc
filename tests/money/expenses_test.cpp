// Expenses: what one writes, the codes it may not use, the shared cost centre, the hand-over of
// salaries and bonuses to payroll, and the list with this month's totals.
#include "ledger/ledger.h"
#include "money_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// expense builds an /expenses/save form that pays from the cash account on 2025-03-10. Each extra
// field replaces the default with the same key, or is appended if there is none. spend posts a
// form, expects the redirect to /expenses and returns the newest payment id, since expenses,
// salaries and bonuses are all stored as payment rows.
class ExpensesTest : public MoneyTest {
 protected:
  std::string id(int64_t v) { return std::to_string(v); }
  Fields expense(const std::string& code, const std::string& amount, const Fields& extra = {}) {
    Fields f = {{"coa_code", code}, {"account_id", id(cash)}, {"amount_tmt", amount}, {"doc_date", "2025-03-10"}};
    for (const auto& [k, v] : extra) {
      // The default is removed first so an overridden field is not sent twice.
      std::erase_if(f, [&](const auto& kv) { return kv.first == k; });
      f.emplace_back(k, v);
    }
    return f;
  }
  int64_t spend(TestClient& by, const Fields& f) {
    auto r = by.post_form("/expenses/save", f);
    EXPECT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), "/expenses");
    return last_id("payment");
  }
};

TEST_F(ExpensesTest, RentFromTheTill) {
  fund(cash, 500, "2025-03-01");
  const int64_t landlord = party("S-0001", "S", "Jaýhan Hojalyk");
  // The ref " R-5 " is trimmed, and empty notes are stored as NULL.
  const int64_t e = spend(admin, expense("6200", "120", {{"party_id", id(landlord)}, {"ref", " R-5 "}, {"notes", ""}}));
  // Paying from a cash account gives the method cash. The doc number is EXP-<date>-<sequence>. The
  // store is the user's main store.
  EXPECT_EQ(text("SELECT doc_no || '|' || kind || '|' || direction || '|' || coa_code || '|' || party_id || '|' || "
                 "amount_tmt || '|' || method || '|' || ref || '|' || COALESCE(notes, '<null>') || '|' || status || '|' || "
                 "user_id || '|' || store_id FROM payment"),
            "EXP-20250310-0001|expense|out|6200|" + id(landlord) + "|120.0|cash|R-5|<null>|posted|" +
                id(co.user_id("admin")) + "|" + id(main_store));
  auto m = moves("payment", e);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].direction, "out");
  EXPECT_DOUBLE_EQ(m[0].amount, 120);
  EXPECT_EQ(m[0].dated_at, "2025-03-10");
  EXPECT_EQ(m[0].notes, "EXP-20250310-0001 6200");
  // With a party named, the memo is the doc number, "expense" and the party's name. The ledger
  // debits 6200 and credits the cash account's code 1000.
  EXPECT_EQ(pairs("payment", e), (std::vector<Pair>{{"6200", "1000", 120, "EXP-20250310-0001 expense Jaýhan Hojalyk"}}));
  EXPECT_EQ(count("ledger"), 0);  // a named party owes nothing for it
  EXPECT_EQ(audits("expense"), (Rows{{id(co.user_id("admin")), "payment", id(e), "EXP-20250310-0001"}}));
  // Creating an expense sends no payment event to the feed; only the void below does.
  EXPECT_EQ(count("api_event", "document_type = 'payment'"), 0);
  EXPECT_NE(next_page(admin, "/expenses").find("Expense saved"), std::string::npos);

  // Without a party the memo names the notes, cut to 40 characters; a bank account credits 1100.
  fund(bank, 100, "2025-03-01");
  // The notes are trimmed, then cut to their first 40 characters, which ends at "March, bra". This
  // is the second expense of the day, so it gets 0002.
  const int64_t fee = spend(admin, expense("6800", "2.5", {{"account_id", id(bank)},
                                                            {"notes", " Monthly card terminal fee for March, branch one "}}));
  EXPECT_EQ(pairs("payment", fee),
            (std::vector<Pair>{{"6800", "1100", 2.5, "EXP-20250310-0002 expense Monthly card terminal fee for March, bra"}}));
  EXPECT_EQ(text("SELECT method FROM payment WHERE id = " + id(fee)), "bank");

  // Voiding: the money comes back, the feed hears of it, the user returns to the expenses.
  auto v = admin.post_form("/payments/" + id(e) + "/delete", {});
  EXPECT_EQ(v.location(), "/expenses");
  EXPECT_TRUE(moves("payment", e).empty());
  EXPECT_TRUE(pairs("payment", e).empty());
  EXPECT_DOUBLE_EQ(balance(cash), 500);
  EXPECT_EQ(rows("SELECT event, source_id, party_id FROM api_event WHERE document_type = 'payment'"),
            (Rows{{"document.voided", id(e), id(landlord)}}));
}

// Only an active expense code takes an expense: control accounts, money accounts, income,
// equity, unknown and retired codes are refused, each leaving nothing behind.
TEST_F(ExpensesTest, CodesAnExpenseMayNotUse) {
  fund(cash, 100, "2025-03-01");
  {
    Db d = db();
    // Code 6700 is retired here so that an inactive expense code is among the refusals.
    d.exec("UPDATE coa SET active = 0 WHERE code = '6700'");
  }
  lock_books("2025-02-28");
  auto not_expense = [](const std::string& code) {
    return "Expenses post only to an active expense account — " + code + " is not one. Pick an operating-expense account.";
  };
  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {expense("5000", "10"), 400, "Expenses cannot be coded to COGS (5000) — pick an operating-expense account."},
      {expense("5200", "10"), 400,
       "5200 is direct cost of goods, owned by the integrations API (vendor bills) — pick an operating-expense account."},
      {expense("5100", "10"), 400,
       "Inventory adjustments are posted by stock counts (Warehouse → Stock count), not manual expenses."},
      {expense("1200", "10"), 400, not_expense("1200")},
      {expense("1300", "10"), 400, not_expense("1300")},
      {expense("2000", "10"), 400, not_expense("2000")},
      {expense("2100", "10"), 400, not_expense("2100")},
      {expense("3000", "10"), 400, not_expense("3000")},
      {expense("1000", "10"), 400, not_expense("1000")},
      {expense("1250", "10"), 400, not_expense("1250")},
      {expense("4000", "10"), 400, not_expense("4000")},
      {expense("9999", "10"), 400, not_expense("9999")},
      {expense("6700", "10"), 400, not_expense("6700")},
      {expense("7777", "10"), 400, not_expense("7777")},
      {expense("", "10"), 400, "coa_code is required"},
      {expense("6100", "10"), 400,
       "Pick WHICH employee this salary/bonus is paid to — the dropdown appears when a salary/bonus account is "
       "selected."},
      {expense("6150", "10"), 400,
       "Pick WHICH employee this salary/bonus is paid to — the dropdown appears when a salary/bonus account is "
       "selected."},
      {expense("6200", "0"), 400, "Amount must be positive"},
      {expense("6200", "-3"), 400, "Amount must be positive"},
      {expense("6200", "1e999"), 400, "amount_tmt must be a number"},
      {expense("6200", "100.02"), 400,
       "Cannot pay 100.02 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive money first or pick another "
       "account."},
      {expense("6200", "10", {{"doc_date", "2025-02-28"}}), 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {expense("6200", "10", {{"party_id", "999"}}), 400, "Party not found"},
  };
  for (const auto& c : cases) {
    auto r = refuse("/expenses/save", c.fields);
    EXPECT_EQ(r.status, c.status) << c.detail;
    EXPECT_EQ(r.detail, c.detail);
  }
  // Every refusal leaves nothing behind: no payment, movement, ledger row or audit.
  EXPECT_EQ(count("payment"), 0);
  EXPECT_EQ(count("cash_move", "source_table = 'payment'"), 0);
  EXPECT_EQ(count("gl_entry", "source_table = 'payment'"), 0);
  EXPECT_EQ(count("audit", "action = 'expense'"), 0);

  // The operation itself refuses them too, whoever calls it.
  Db d = scoped_db();
  Tx tx(d);
  // Calling the operation directly inside a transaction also throws HttpError for 2000, so the
  // code guard does not depend on the web route.
  EXPECT_THROW(create_expense_in_tx(d, std::nullopt, {.coa_code = "2000", .account_id = cash, .amount_tmt = 5,
                                                      .doc_date = "2025-03-10"}),
               HttpError);

  // A person sees the form again, with the reason and what was typed.
  auto page = admin.post_form("/expenses/save", expense("1200", "10", {{"notes", "Window repair"}}));
  EXPECT_EQ(page.status, 400);
  EXPECT_NE(page.body.find(not_expense("1200")), std::string::npos);
  EXPECT_NE(page.body.find(">Window repair</textarea>"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"10\""), std::string::npos);
}

TEST_F(ExpensesTest, CompanyWideOverheadGoesToTheSharedStore) {
  int64_t branch = 0;
  {
    Db d = db();
    // A second store is added, and the manager created below is assigned to it.
    branch = insert_row(d, "store", {{"code", "BR2"}, {"name", "Branch two"}});
  }
  auto r = admin.post_form("/settings/users/create", {{"username", "north"}, {"role", "manager"}, {"password", "pass1234"},
                                                      {"full_name", "North manager"}, {"store_id", id(branch)}});
  ASSERT_EQ(r.status, 303) << r.body;
  TestClient mgr = co.sign_in("north");
  fund(cash, 1000, "2025-03-01");

  // The form offers the choice once there is more than one store.
  auto form = mgr.get("/expenses/new").body;
  EXPECT_NE(form.find("id=\"exp-store-shared\""), std::string::npos);

  // A refused shared posting leaves no shared store behind and the request's store untouched.
  EXPECT_EQ(mgr.post_form("/expenses/save", expense("6200", "5000", {{"store_choice", "shared"}})).status, 400);
  EXPECT_EQ(count("store", "code = 'SHARED'"), 0);

  const int64_t shared = spend(mgr, expense("6200", "300", {{"store_choice", "shared"}}));
  const std::string hq = text("SELECT id FROM store WHERE code = 'SHARED'");
  // The first successful shared expense creates the SHARED store with is_shared set to 1.
  EXPECT_EQ(text("SELECT is_shared FROM store WHERE code = 'SHARED'"), "1");
  EXPECT_EQ(text("SELECT store_id FROM payment WHERE id = " + id(shared)), hq);
  // group_concat(DISTINCT) gives a single id only when every row has the same store, so the
  // movement and the ledger rows all carry the shared store.
  EXPECT_EQ(text("SELECT group_concat(DISTINCT store_id) FROM cash_move WHERE source_table = 'payment' AND source_id = " +
                 id(shared)),
            hq);
  EXPECT_EQ(text("SELECT group_concat(DISTINCT store_id) FROM gl_entry WHERE source_table = 'payment' AND source_id = " +
                 id(shared)),
            hq);
  // The next posting is the manager's own store's again.
  const int64_t own = spend(mgr, expense("6300", "40"));
  EXPECT_EQ(text("SELECT store_id FROM payment WHERE id = " + id(own)), id(branch));
  EXPECT_EQ(text("SELECT group_concat(DISTINCT store_id) FROM gl_entry WHERE source_table = 'payment' AND source_id = " +
                 id(own)),
            id(branch));
  // The shared store is no store to choose among.
  EXPECT_EQ(mgr.get("/expenses/new").body.find("Shared / HQ"), std::string::npos);
}

TEST_F(ExpensesTest, SalaryAndBonusCodesArePaidThroughPayroll) {
  fund(cash, 1000, "2025-03-01");
  // The employee earns 800 a month. An advance of 100 paid from cash on 03-02 is left open for the
  // salary to settle.
  ASSERT_EQ(admin.post_form("/employees/save", {{"full_name", "Leýli"}, {"monthly_salary_tmt", "800"}}).status, 303);
  const int64_t e = last_id("employee");
  ASSERT_EQ(admin.post_form("/advances/save", {{"employee_id", id(e)}, {"account_id", id(cash)}, {"amount_tmt", "100"},
                                               {"doc_date", "2025-03-02"}})
                .status,
            303);
  // A salary code is passed to payroll. The shared store choice and the unknown party 999 are both
  // ignored; outside payroll, party 999 would be refused as not found.
  auto r = admin.post_form("/expenses/save", expense("6100", "800", {{"employee_id", id(e)}, {"settle_advance_tmt", "100"},
                                                                     {"store_choice", "shared"}, {"party_id", "999"}}));
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/expenses");
  EXPECT_NE(next_page(admin, "/expenses").find("Salary paid"), std::string::npos);
  const int64_t sal = last_id("payment");
  // The doc number uses the SAL prefix and the kind is salary. The party is NULL and the store is
  // the main store, not a shared one.
  EXPECT_EQ(text("SELECT doc_no || '|' || kind || '|' || settled_advance_tmt || '|' || COALESCE(party_id, '-') || '|' || "
                 "store_id FROM payment WHERE id = " + id(sal)),
            "SAL-20250310-0001|salary|100.0|-|" + id(main_store));
  // 800 with 100 settled splits into a cash credit on 1000 of 800 - 100 = 700 and a credit of 100
  // on 1250 that clears the advance.
  EXPECT_EQ(pairs("payment", sal), (std::vector<Pair>{{"6100", "1000", 700, "SAL-20250310-0001 Leýli cash"},
                                                      {"6100", "1250", 100, "SAL-20250310-0001 Leýli settle advance"}}));
  EXPECT_EQ(count("store", "code = 'SHARED'"), 0);

  // The bonus code 6150 gets the BON prefix. Neither payroll payment is stored with kind expense.
  const int64_t bon = spend(admin, expense("6150", "50", {{"employee_id", id(e)}}));
  EXPECT_EQ(text("SELECT doc_no FROM payment WHERE id = " + id(bon)), "BON-20250310-0001");
  EXPECT_EQ(count("payment", "kind = 'expense'"), 0);
  // Payroll's own refusals come back as they are.
  auto x = refuse("/expenses/save", expense("6100", "10", {{"employee_id", id(e)}, {"settle_advance_tmt", "20"}}));
  EXPECT_EQ(x.status, 400);
  // Settling 20 against a salary of 10 is refused with payroll's own message, passed back
  // unchanged.
  EXPECT_EQ(x.detail, "Advance settlement can't exceed salary");
}

TEST_F(ExpensesTest, TheListAndTheForm) {
  fund(cash, 5000, "2025-03-01");
  const std::string today = today_date();
  ASSERT_EQ(admin.post_form("/employees/save", {{"full_name", "Maýsa"}, {"monthly_salary_tmt", "1000"}}).status, 303);
  const int64_t e = last_id("employee");
  spend(admin, expense("6200", "300", {{"doc_date", today}}));
  spend(admin, expense("6200", "200", {{"doc_date", today}}));
  spend(admin, expense("6300", "700", {{"doc_date", today}}));
  spend(admin, expense("6400", "900", {{"doc_date", "2025-03-10"}}));  // an earlier month
  const int64_t voided = spend(admin, expense("6100", "400", {{"employee_id", id(e)}, {"doc_date", today}}));
  spend(admin, expense("6100", "250", {{"employee_id", id(e)}, {"doc_date", today}}));
  // Voiding the 400 salary takes it out of this month's totals and out of what has been paid to
  // the employee.
  admin.post_form("/payments/" + id(voided) + "/delete", {});

  auto list = admin.get("/expenses").body;
  // This month's posted totals per code, largest first; the earlier month and the void left out.
  const auto totals = list.substr(list.find("id=\"exp-totals\""));
  // This month's totals: 6200 = 300 + 200 = 500, 6300 = 700, and 6100 = 250 once the 400 is
  // voided. Largest first gives 700, then 500, then 250.
  const auto rent = totals.find("6200</span> Rent</td><td class=\"text-end font-monospace\">500.00");
  const auto utilities = totals.find("6300</span> Utilities</td><td class=\"text-end font-monospace\">700.00");
  const auto salaries = totals.find("6100</span> Salaries</td><td class=\"text-end font-monospace\">250.00");
  ASSERT_NE(rent, std::string::npos);
  ASSERT_NE(utilities, std::string::npos);
  ASSERT_NE(salaries, std::string::npos);
  EXPECT_LT(utilities, rent);
  EXPECT_LT(rent, salaries);
  EXPECT_EQ(totals.find("6400</span>"), std::string::npos);
  // Every kind and status in the list, newest first.
  EXPECT_NE(list.find("EXP-20250310-0001"), std::string::npos);
  // In the list, newest first, the 250 salary posted after the voided one comes before it. The
  // void stays listed, struck through.
  EXPECT_LT(list.find("/payments/" + id(voided + 1) + "\""), list.find("/payments/" + id(voided) + "\""));
  EXPECT_NE(list.find("text-decoration-line-through\">400.00"), std::string::npos);

  auto form = admin.get("/expenses/new").body;
  // The COGS codes and the control code 1200 are not offered on the form at all.
  for (const char* code : {"5000", "5100", "5200", "1200"})
    EXPECT_EQ(form.find("value=\"" + std::string(code) + "\""), std::string::npos) << code;
  EXPECT_NE(form.find("value=\"6100\" data-payroll=\"6100\""), std::string::npos);
  EXPECT_NE(form.find("value=\"6200\">6200 Rent"), std::string::npos);
  // The voided salary no longer counts as paid this month.
  EXPECT_NE(form.find("data-remaining=\"750.00\" data-advance=\"0.00\""), std::string::npos);
  EXPECT_EQ(form.find("id=\"exp-store-shared\""), std::string::npos);  // one store: no choice
}

TEST_F(ExpensesTest, OnlyManagementRecordsExpenses) {
  fund(cash, 100, "2025-03-01");
  // The manager may list, open the form and save. Cashiers and viewers get 403 on all three.
  TestClient mgr = user("mgr", "manager"), kassa = user("kassa", "cashier"), view = user("view", "viewer");
  EXPECT_EQ(mgr.get("/expenses").status, 200);
  EXPECT_EQ(mgr.get("/expenses/new").status, 200);
  spend(mgr, expense("6600", "10"));
  for (TestClient* t : {&kassa, &view}) {
    EXPECT_EQ(t->get("/expenses").status, 403);
    EXPECT_EQ(t->get("/expenses/new").status, 403);
    EXPECT_EQ(t->post_form("/expenses/save", expense("6600", "10")).status, 403);
  }
  // Only the manager's single expense was recorded.
  EXPECT_EQ(count("payment"), 1);
}

}  // namespace
}  // namespace qb::test
