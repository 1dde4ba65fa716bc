// Employees and what the shop pays them: the register (codes, edits, termination, rehiring,
// deletion), salaries that withhold advances, advances, bonuses, their refusals and their voids.
#include "ledger/ledger.h"
#include "money_fixture.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class PayrollTest : public MoneyTest {
 protected:
  std::string id(int64_t v) { return std::to_string(v); }
  // hire posts the employee form as admin and returns the newest employee id from last_id. An
  // empty code lets the register pick the next one (E-0001, E-0003, E-0004 in
  // TheRegisterNumbersEditsAndDeletes). The salary goes through std::to_string, so 1000 is sent as
  // "1000.000000". If the save is refused, the expectation fails, but the id returned is still
  // whichever employee was saved last.
  int64_t hire(const std::string& name, const std::string& code = "", double salary = 0) {
    auto r = admin.post_form("/employees/save",
                             {{"full_name", name}, {"code", code}, {"monthly_salary_tmt", std::to_string(salary)}});
    EXPECT_EQ(r.status, 303) << r.body;
    return last_id("employee");
  }
  // Posts a payroll form; the new payment's id (0 when refused).
  int64_t pay(const std::string& path, int64_t employee, double amount, const Fields& extra = {},
              const std::string& date = "2025-03-10") {
    // The defaults pay from the fixture's cash account on 2025-03-10. The amount goes through
    // std::to_string, so 300 is sent as "300.000000".
    Fields f = {{"employee_id", id(employee)}, {"account_id", id(cash)}, {"amount_tmt", std::to_string(amount)},
                {"doc_date", date}};
    // An extra field replaces the default with the same key instead of adding a duplicate, so
    // {{"account_id", bank}} moves the payment to the bank. Keys with no default, such as
    // settle_advance_tmt or notes, are simply appended.
    for (const auto& [k, v] : extra) {
      std::erase_if(f, [&](const auto& kv) { return kv.first == k; });
      f.emplace_back(k, v);
    }
    // Reading the newest payment id before and after the post tells a 303 that stored nothing
    // apart from a real payment: when made equals before, pay returns 0.
    const int64_t before = last_id("payment");
    auto r = admin.post_form(path, f);
    EXPECT_EQ(r.status, 303) << r.body;
    // Returning 0 on a refusal lets callers write EXPECT_NE(pay(...), 0) for "was stored".
    if (r.status != 303) return 0;
    // Every accepted payroll, advance or bonus form redirects back to the employee's page.
    EXPECT_EQ(r.location(), "/employees/" + id(employee));
    const int64_t made = last_id("payment");
    return made == before ? 0 : made;
  }
  // The change feed's events about payments (the funding adjustments append journal events).
  Rows payment_events() { return rows("SELECT event, source_id, party_id FROM api_event WHERE document_type = 'payment' ORDER BY id"); }
  // The tests below show this as advances paid minus advance settled by salaries. For example, a
  // 300 advance less a 200 settlement reads 100.
  double owed(int64_t employee) {
    Db d = db();
    return employee_advance_balance(d, employee);
  }
};

// Cash is funded with 2000, then a 300 advance is paid on 2025-03-05. A 1000 salary then withholds
// 200, so only 800 leaves the till (2000 - 300 - 800 = 1100 remains) and the employee still owes
// 100.
TEST_F(PayrollTest, ASalarySettlesPartOfAnAdvance) {
  fund(cash, 2000, "2025-03-01");
  const int64_t jeren = hire("Jeren Ata", "", 1000);
  const int64_t adv = pay("/advances/save", jeren, 300, {}, "2025-03-05");
  // The advance is numbered ADV-<date>-<sequence>, booked to 1250, and takes its method from the
  // cash account.
  EXPECT_EQ(text("SELECT doc_no || '|' || kind || '|' || coa_code || '|' || notes || '|' || method FROM payment"),
            "ADV-20250305-0001|advance|1250|Advance to Jeren Ata|cash");
  EXPECT_EQ(pairs("payment", adv), (std::vector<Pair>{{"1250", "1000", 300, "ADV-20250305-0001 advance to Jeren Ata"}}));
  EXPECT_DOUBLE_EQ(owed(jeren), 300);

  // The notes are sent as " March " and stored trimmed as "March".
  const int64_t sal = pay("/payroll/save", jeren, 1000, {{"settle_advance_tmt", "200"}, {"notes", " March "}});
  EXPECT_EQ(text("SELECT doc_no || '|' || kind || '|' || direction || '|' || coa_code || '|' || amount_tmt || '|' || "
                 "settled_advance_tmt || '|' || notes || '|' || employee_id || '|' || account_id FROM payment WHERE id = " +
                 id(sal)),
            "SAL-20250310-0001|salary|out|6100|1000.0|200.0|March|" + id(jeren) + "|" + id(cash));
  // Only the net cash part moves money: 1000 gross minus 200 withheld gives one 800 out-move.
  auto m = moves("payment", sal);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].direction, "out");
  EXPECT_DOUBLE_EQ(m[0].amount, 800);
  EXPECT_EQ(m[0].notes, "SAL-20250310-0001");
  // The 6100 salary splits into two pairs that add back to the 1000 gross: 800 against cash 1000
  // and 200 against advances 1250.
  EXPECT_EQ(pairs("payment", sal), (std::vector<Pair>{{"6100", "1000", 800, "SAL-20250310-0001 Jeren Ata cash"},
                                                      {"6100", "1250", 200, "SAL-20250310-0001 Jeren Ata settle advance"}}));
  EXPECT_DOUBLE_EQ(owed(jeren), 100);
  EXPECT_DOUBLE_EQ(balance(cash), 2000 - 300 - 800);
  // Payroll writes nothing to the ledger table. The salary posting is checked through the pairs
  // above.
  EXPECT_EQ(count("ledger"), 0);
  EXPECT_EQ(audits("salary"), (Rows{{id(co.user_id("admin")), "payment", id(sal), "SAL-20250310-0001"}}));
  // Posting payroll puts no payment events on the change feed; only voids appear there (see
  // VoidingTheSalaryGivesTheAdvanceBack).
  EXPECT_TRUE(payment_events().empty());
  EXPECT_NE(next_page(admin, "/employees/" + id(jeren)).find("Salary paid"), std::string::npos);

  // The page: the advance still owed, both payments, the totals per kind.
  auto page = admin.get("/employees/" + id(jeren)).body;
  // The employee page shows the 100 still owed after the 200 settlement.
  EXPECT_NE(page.find("id=\"emp-advance\">100.00 TMT"), std::string::npos);
  EXPECT_NE(page.find("/payments/" + id(sal) + "\">SAL-20250310-0001"), std::string::npos);
  EXPECT_NE(page.find("/payments/" + id(adv) + "\">ADV-20250305-0001"), std::string::npos);
  EXPECT_EQ(page.find("id=\"emp-delete\""), std::string::npos);  // paid staff are never deleted

  // The payment's own page and its voucher name the employee.
  auto detail = admin.get("/payments/" + id(sal)).body;
  EXPECT_NE(detail.find("<a href=\"/employees/" + id(jeren) + "\">Jeren Ata</a>"), std::string::npos);
  // The payment page links back to the expenses list, which is also where a voided salary
  // redirects.
  EXPECT_NE(detail.find("href=\"/expenses\""), std::string::npos);
  auto voucher = admin.get("/payments/" + id(sal) + "/receipt").body;
  EXPECT_NE(voucher.find("Payment voucher"), std::string::npos);
  EXPECT_NE(voucher.find("id=\"voucher-party\">Jeren Ata"), std::string::npos);
}

// The advance empties the till (500 - 500 = 0). A 500 salary settled wholly from the advance has a
// net cash part of 0, so the balance check never fires.
TEST_F(PayrollTest, ASalaryPaidWhollyFromTheAdvanceMovesNoMoney) {
  fund(cash, 500, "2025-03-01");
  const int64_t e = hire("Aýna");
  pay("/advances/save", e, 500);
  ASSERT_DOUBLE_EQ(balance(cash), 0);
  // No cash leaves, so an empty till does not stop it.
  const int64_t sal = pay("/payroll/save", e, 500, {{"settle_advance_tmt", "500"}});
  // A zero net amount writes no cash move; only the 500 settle-advance pair remains.
  EXPECT_TRUE(moves("payment", sal).empty());
  EXPECT_EQ(pairs("payment", sal),
            (std::vector<Pair>{{"6100", "1250", 500, "SAL-20250310-0001 Aýna settle advance"}}));
  // The chosen account is still recorded even though no money moved through it.
  EXPECT_EQ(text("SELECT account_id FROM payment WHERE id = " + id(sal)), id(cash));
  EXPECT_DOUBLE_EQ(owed(e), 0);
}

// The account override sends the bonus through the bank. The method is then stored as "bank", the
// pair is written against 1100 instead of 1000, and advances are untouched.
TEST_F(PayrollTest, ABonusFromTheBank) {
  fund(bank, 400, "2025-03-01");
  const int64_t e = hire("Merdan");
  const int64_t bon = pay("/bonus/save", e, 150, {{"account_id", id(bank)}});
  EXPECT_EQ(text("SELECT doc_no || '|' || coa_code || '|' || notes || '|' || method || '|' || account_id FROM payment"),
            "BON-20250310-0001|6150|Bonus Merdan|bank|" + id(bank));
  EXPECT_EQ(pairs("payment", bon), (std::vector<Pair>{{"6150", "1100", 150, "BON-20250310-0001 bonus Merdan"}}));
  EXPECT_EQ(moves("payment", bon)[0].notes, "BON-20250310-0001");
  EXPECT_DOUBLE_EQ(owed(e), 0);
  EXPECT_EQ(audits("bonus").size(), 1u);
}

// Books are locked through 2025-02-28. Cash stands at 100 - 30 = 70 after the 30 advance, which is
// why 71 TMT, and a net 170 TMT, are refused.
TEST_F(PayrollTest, PaymentRefusalsStoreNothing) {
  fund(cash, 100, "2025-03-01");
  const int64_t e = hire("Gülşat");
  pay("/advances/save", e, 30);
  lock_books("2025-02-28");
  // The counts are taken after the advance, so any row written by a refused case shows up as a
  // difference.
  const int64_t payments = count("payment"), moves_before = count("cash_move"), rows = count("gl_entry");
  struct Case {
    std::string path;
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {"/payroll/save", {{"amount_tmt", "0"}}, 400, "Amount must be positive"},
      {"/payroll/save", {{"amount_tmt", "-5"}}, 400, "Amount must be positive"},
      {"/payroll/save", {{"amount_tmt", "nan"}}, 400, "amount_tmt must be a number"},
      {"/payroll/save", {{"settle_advance_tmt", "-1"}}, 400, "Advance settlement can't be negative"},
      {"/payroll/save", {{"amount_tmt", "20"}, {"settle_advance_tmt", "25"}}, 400, "Advance settlement can't exceed salary"},
      {"/payroll/save", {{"amount_tmt", "50"}, {"settle_advance_tmt", "40"}}, 400,
       "Advance settlement 40.00 exceeds outstanding advance balance 30.00"},
      {"/payroll/save", {{"employee_id", "999"}}, 400, "Employee not found"},
      {"/payroll/save", {{"amount_tmt", "200"}, {"settle_advance_tmt", "30"}}, 400,
       "Cannot pay 170.00 TMT from Cash (CASH) — current balance is only 70.00 TMT. Receive money first or pick another "
       "account."},
      {"/payroll/save", {{"doc_date", "2025-02-28"}}, 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {"/advances/save", {{"amount_tmt", "71"}}, 400,
       "Cannot pay 71.00 TMT from Cash (CASH) — current balance is only 70.00 TMT. Receive money first or pick another "
       "account."},
      {"/advances/save", {{"employee_id", ""}}, 400, "employee_id is required"},
      {"/bonus/save", {{"doc_date", "2025-01-31"}}, 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {"/bonus/save", {{"method", "cheque"}}, 400, "method must be cash, bank, card or credit"},
      {"/bonus/save", {{"account_id", "999"}}, 400, "Pick an account"},
  };
  // Each case starts from a valid 10 TMT cash payment dated 2025-03-10 and overrides only the
  // fields under test. For example, the last payroll case is 200 - 30 = 170 net against 70 in the
  // till.
  for (const auto& c : cases) {
    Fields f = {{"employee_id", id(e)}, {"account_id", id(cash)}, {"amount_tmt", "10"}, {"doc_date", "2025-03-10"}};
    for (const auto& [k, v] : c.fields) {
      std::erase_if(f, [&](const auto& kv) { return kv.first == k; });
      f.emplace_back(k, v);
    }
    auto r = refuse(c.path, f);
    // The path and expected detail go into the failure message, since several cases share a path
    // and a status.
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.detail;
    EXPECT_EQ(r.detail, c.detail);
  }
  // None of the refusals may leave a payment, a cash movement or a GL row behind.
  EXPECT_EQ(count("payment"), payments);
  EXPECT_EQ(count("cash_move"), moves_before);
  EXPECT_EQ(count("gl_entry"), rows);

  // A person sees the employee page again, with the reason and what was typed.
  auto r = admin.post_form("/payroll/save", {{"employee_id", id(e)}, {"account_id", id(cash)}, {"amount_tmt", "50"},
                                             {"settle_advance_tmt", "45"}, {"notes", "for March"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Advance settlement 45.00 exceeds outstanding advance balance 30.00"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"sal-notes\" name=\"notes\" maxlength=\"500\" placeholder=\"e.g. salary for March\" "
                        "value=\"for March\""),
            std::string::npos);
  EXPECT_NE(r.body.find("id=\"sal-settle\""), std::string::npos);
}

TEST_F(PayrollTest, TerminationWaitsForTheAdvanceAndRehiringUndoesIt) {
  fund(cash, 1000, "2025-03-01");
  const int64_t e = hire("Batyr");
  pay("/advances/save", e, 100.02);
  pay("/payroll/save", e, 200, {{"settle_advance_tmt", "100"}});
  // ASSERT_NEAR because 100.02 - 100 is not exact in binary floating point.
  ASSERT_NEAR(owed(e), 0.02, 1e-9);
  auto refused = refuse("/employees/" + id(e) + "/terminate", {{"terminated_at", "2025-03-31"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.detail,
            "Cannot terminate — Batyr still has 0.02 TMT outstanding advance. Settle the advance against a final "
            "salary run first, or write it off as a bonus.");
  // A refused termination leaves the employee active with no termination date.
  EXPECT_EQ(text("SELECT active || '|' || COALESCE(terminated_at, '-') FROM employee"), "1|-");

  pay("/payroll/save", e, 10, {{"settle_advance_tmt", "0.01"}});
  ASSERT_NEAR(owed(e), 0.01, 1e-9);
  auto r = admin.post_form("/employees/" + id(e) + "/terminate",
                           {{"terminated_at", "2025-03-31"}, {"termination_notes", " left "}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/employees/" + id(e));
  // The termination notes " left " are stored trimmed.
  EXPECT_EQ(text("SELECT active || '|' || terminated_at || '|' || termination_notes FROM employee"), "0|2025-03-31|left");
  EXPECT_EQ(audits("terminate"), (Rows{{id(co.user_id("admin")), "employee", id(e), "Batyr @ 2025-03-31: left"}}));
  EXPECT_NE(next_page(admin, "/employees/" + id(e)).find("Employee terminated"), std::string::npos);

  // A terminated employee gets no new advance: it would leave them owing.
  auto adv = refuse("/advances/save", {{"employee_id", id(e)}, {"account_id", id(cash)}, {"amount_tmt", "5"}});
  EXPECT_EQ(adv.status, 400);
  EXPECT_EQ(adv.detail, "Batyr is terminated — rehire them before paying an advance.");
  // Only the original advance exists; the refused one stored nothing.
  EXPECT_EQ(count("payment", "kind = 'advance'"), 1);
  // A final bonus still may be paid.
  EXPECT_NE(pay("/bonus/save", e, 5), 0);

  // Rehiring clears the active flag, the date and the notes together, after which an advance is
  // accepted again.
  ASSERT_EQ(admin.post_form("/employees/" + id(e) + "/rehire", {}).status, 303);
  EXPECT_EQ(text("SELECT active || '|' || COALESCE(terminated_at, '-') || '|' || COALESCE(termination_notes, '-') "
                 "FROM employee"),
            "1|-|-");
  EXPECT_EQ(audits("rehire"), (Rows{{id(co.user_id("admin")), "employee", id(e), "cleared termination"}}));
  EXPECT_NE(pay("/advances/save", e, 5), 0);
  // An unknown employee is a 404, not a 400.
  EXPECT_EQ(refuse("/employees/999/terminate", {}).status, 404);
}

// Cash runs 1000, then 700 after the 300 advance. The 1000 salary settles all 300, so 700 leaves
// and cash reaches 0. Voiding the salary restores cash to 700 and the 300 owed; voiding the
// advance then brings cash back to 1000 with nothing owed.
TEST_F(PayrollTest, VoidingTheSalaryGivesTheAdvanceBack) {
  fund(cash, 1000, "2025-03-01");
  const int64_t e = hire("Ogulgerek");
  const int64_t adv = pay("/advances/save", e, 300);
  const int64_t sal = pay("/payroll/save", e, 1000, {{"settle_advance_tmt", "300"}});
  // The advance cannot be deleted while the salary that settles it is posted. The same delete
  // succeeds once the salary is voided.
  EXPECT_EQ(refuse("/payments/" + id(adv) + "/delete", {}).status, 400);

  auto r = admin.post_form("/payments/" + id(sal) + "/delete", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/expenses");
  // Voiding the salary removes both its pairs and its cash move.
  EXPECT_TRUE(pairs("payment", sal).empty());
  EXPECT_TRUE(moves("payment", sal).empty());
  EXPECT_DOUBLE_EQ(owed(e), 300);
  EXPECT_DOUBLE_EQ(balance(cash), 700);
  EXPECT_EQ(audits("delete"), (Rows{{id(co.user_id("admin")), "payment", id(sal), "salary SAL-20250310-0001 1000.00"}}));

  ASSERT_EQ(admin.post_form("/payments/" + id(adv) + "/delete", {}).status, 303);
  EXPECT_DOUBLE_EQ(owed(e), 0);
  EXPECT_DOUBLE_EQ(balance(cash), 1000);
  // Each void is announced once, in the order it happened, with a null party.
  EXPECT_EQ(payment_events(), (Rows{{"document.voided", id(sal), "null"}, {"document.voided", id(adv), "null"}}));
  // The register keeps the history: voided payments still count against deleting.
  auto del = refuse("/employees/" + id(e) + "/delete", {});
  EXPECT_EQ(del.status, 400);
  // The count of 2 covers the voided salary and the voided advance.
  EXPECT_EQ(del.detail,
            "Can't delete — 2 salary payment(s) exist for this employee. Delete those payments first or deactivate the "
            "employee instead.");
  auto page = admin.get("/employees/" + id(e)).body;
  // The voided 1000 salary stays on the employee page, struck through.
  EXPECT_NE(page.find("text-decoration-line-through\">1,000.00"), std::string::npos);

  // Once the books are closed over its date, a payment stays.
  const int64_t bonus = pay("/bonus/save", e, 40, {}, "2025-03-12");
  lock_books("2025-03-31");
  EXPECT_EQ(refuse("/payments/" + id(bonus) + "/delete", {}).status, 422);
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + id(bonus)), "posted");
  EXPECT_EQ(moves("payment", bonus).size(), 1u);
}

TEST_F(PayrollTest, TheRegisterNumbersEditsAndDeletes) {
  {
    Db d = db();
    // With no employees the first automatic code is E-0001.
    EXPECT_EQ(next_employee_code(d), "E-0001");
  }
  const int64_t a = hire("Aman");
  hire("Bägül", "E-0003");
  const int64_t c = hire("Çary");
  // After E-0001 and the hand-given E-0003, the next automatic code is E-0004, not the gap E-0002.
  EXPECT_EQ(text("SELECT group_concat(code, ',') FROM (SELECT code FROM employee ORDER BY id)"), "E-0001,E-0003,E-0004");
  // a + 1 is Bägül's id, since she was saved between Aman and Çary. An employee save audits with
  // an empty detail.
  EXPECT_EQ(audits("employee_save"), (Rows{{id(co.user_id("admin")), "employee", id(a), ""},
                                           {id(co.user_id("admin")), "employee", id(a + 1), ""},
                                           {id(co.user_id("admin")), "employee", id(c), ""}}));

  // An edit keeps the code when it is left empty; empty texts are stored as none.
  auto r = admin.post_form("/employees/save", {{"id", id(a)}, {"full_name", " Aman Ata "}, {"position", "Cashier"},
                                               {"phone", ""}, {"hired_at", "2024-5-1"}, {"monthly_salary_tmt", "1500.5"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/employees/" + id(a));
  EXPECT_EQ(text("SELECT code || '|' || full_name || '|' || position || '|' || COALESCE(phone, '<null>') || '|' || "
                 "hired_at || '|' || monthly_salary_tmt FROM employee WHERE id = " + id(a)),
            "E-0001|Aman Ata|Cashier|<null>|2024-05-01|1500.5");

  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {{{"full_name", "Dovlet"}, {"code", "E-0003"}}, 400, "Code already exists: E-0003"},
      {{{"id", id(a)}, {"full_name", "Aman"}, {"code", "E-0004"}}, 400, "Code already exists: E-0004"},
      {{{"full_name", "  "}}, 400, "full_name is required"},
      {{{"full_name", "Dovlet"}, {"monthly_salary_tmt", "-1"}}, 400, "Monthly salary can't be negative"},
      {{{"full_name", "Dovlet"}, {"monthly_salary_tmt", "inf"}}, 400, "monthly_salary_tmt must be a number"},
      {{{"full_name", "Dovlet"}, {"hired_at", "2024-02-30"}}, 400, "hired_at must be a date (YYYY-MM-DD)"},
      {{{"id", "999"}, {"full_name", "Dovlet"}}, 404, "Employee not found"},
  };
  for (const auto& cs : cases) {
    auto x = refuse("/employees/save", cs.fields);
    EXPECT_EQ(x.status, cs.status) << cs.detail;
    EXPECT_EQ(x.detail, cs.detail);
  }
  // Still three employees: no refused save added one.
  EXPECT_EQ(count("employee"), 3);
  // The form comes back with what was typed.
  auto back = admin.post_form("/employees/save", {{"full_name", "Dovlet"}, {"code", "E-0003"}, {"position", "Driver"}});
  EXPECT_EQ(back.status, 400);
  EXPECT_NE(back.body.find("Code already exists: E-0003"), std::string::npos);
  EXPECT_NE(back.body.find("name=\"position\" maxlength=\"120\" value=\"Driver\""), std::string::npos);

  // Deactivating and reactivating from the list.
  EXPECT_EQ(admin.post_form("/employees/" + id(c) + "/deactivate", {}).location(), "/employees");
  EXPECT_EQ(text("SELECT active FROM employee WHERE id = " + id(c)), "0");
  EXPECT_EQ(admin.post_form("/employees/" + id(c) + "/reactivate", {}).location(), "/employees");
  EXPECT_EQ(text("SELECT active FROM employee WHERE id = " + id(c)), "1");
  EXPECT_EQ(audits("deactivate").size(), 1u);

  // An employee never paid may go.
  auto del = admin.post_form("/employees/" + id(c) + "/delete", {});
  ASSERT_EQ(del.status, 303);
  EXPECT_EQ(del.location(), "/employees");
  EXPECT_EQ(count("employee", "id = " + id(c)), 0);
  EXPECT_EQ(audits("delete"), (Rows{{id(co.user_id("admin")), "employee", id(c), "E-0004 Çary"}}));
  EXPECT_EQ(refuse("/employees/" + id(c) + "/delete", {}).status, 404);
  EXPECT_EQ(admin.get("/employees/" + id(c)).status, 404);
}

// Arslan is paid 400 and 300 today, and the 300 is voided. The list row must show today's date and
// 400.00 as this month's salaries, next to the 1,200.00 monthly salary. Bahar is deactivated and
// must be listed after him.
TEST_F(PayrollTest, TheListShowsThisMonthsSalaries) {
  fund(cash, 5000, "2025-03-01");
  const int64_t a = hire("Arslan", "", 1200), b = hire("Bahar", "", 900);
  admin.post_form("/employees/" + id(b) + "/deactivate", {});
  const std::string today = today_date();
  pay("/payroll/save", a, 400, {}, today);
  const int64_t voided = pay("/payroll/save", a, 300, {}, today);
  pay("/payroll/save", a, 250, {}, "2025-03-05");  // an earlier month
  admin.post_form("/payments/" + id(voided) + "/delete", {});
  auto body = admin.get("/employees").body;
  // Active first, each with the last salary date and this month's salaries.
  const auto arslan = body.find("Arslan"), bahar = body.find("Bahar");
  ASSERT_NE(arslan, std::string::npos);
  ASSERT_NE(bahar, std::string::npos);
  EXPECT_LT(arslan, bahar);
  // The slice from Arslan's name to Bahar's keeps the checks inside Arslan's row.
  const std::string row = body.substr(arslan, bahar - arslan);
  EXPECT_NE(row.find(today), std::string::npos);
  EXPECT_NE(row.find(">400.00<"), std::string::npos);
  EXPECT_NE(row.find(">1,200.00<"), std::string::npos);
}

// The admin's bonus and the manager's advance are the only payments stored, hence 2 at the end.
// Cashier and viewer get 403 on every employee page and payroll post, and see no employees or
// expenses link in their menus.
TEST_F(PayrollTest, OnlyManagementPaysStaff) {
  fund(cash, 100, "2025-03-01");
  const int64_t e = hire("Serdar");
  TestClient mgr = user("mgr", "manager"), kassa = user("kassa", "cashier"), view = user("view", "viewer");
  EXPECT_NE(pay("/bonus/save", e, 5), 0);
  const Fields f = {{"employee_id", id(e)}, {"account_id", id(cash)}, {"amount_tmt", "5"}};
  EXPECT_EQ(mgr.post_form("/advances/save", f).status, 303);
  for (TestClient* t : {&kassa, &view}) {
    for (const std::string& path : std::vector<std::string>{"/employees", "/employees/new", "/employees/" + id(e)})
      EXPECT_EQ(t->get(path).status, 403) << path;
    for (const char* path : {"/payroll/save", "/advances/save", "/bonus/save", "/employees/save"})
      EXPECT_EQ(t->post_form(path, f).status, 403) << path;
    EXPECT_EQ(t->post_form("/employees/" + id(e) + "/terminate", {}).status, 403);
    // Their menus do not offer the money pages.
    const std::string menu = t->get("/dashboard").body;
    EXPECT_EQ(menu.find("href=\"/employees\""), std::string::npos);
    EXPECT_EQ(menu.find("href=\"/expenses\""), std::string::npos);
  }
  const std::string menu = mgr.get("/dashboard").body;
  EXPECT_NE(menu.find("href=\"/employees\""), std::string::npos);
  EXPECT_NE(menu.find("href=\"/expenses\""), std::string::npos);
  EXPECT_EQ(count("payment"), 2);
}

}  // namespace
}  // namespace qb::test
