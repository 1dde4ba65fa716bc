// The employee register and the payments made to staff: salaries that may withhold part of the
// pay to clear earlier advances, advances (an asset until a salary settles them) and bonuses.
#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb {

using namespace money;

namespace {

// Keeps the employee register and records the salaries, advances and bonuses paid to staff. Each
// payment path first calls prepare, which checks the input and the account without writing.
// insert_staff_payment then writes the payment row, plus a cash movement when cash actually
// leaves, and the caller posts its own GL lines and audit entry. The advance an employee still
// owes is never stored: it is derived from posted payments as advances paid minus the
// settled_advance_tmt withheld by salaries. Both termination and salary withholding read that
// figure.
struct Employee {
  int64_t id = 0;
  std::string code, full_name;
  bool active = true;
  std::optional<std::string> terminated_at{};
};

std::optional<Employee> load_employee(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT id, code, full_name, active, terminated_at FROM employee WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  Employee e;
  e.id = q.getColumn(0).getInt64();
  e.code = text_or_empty(q.getColumn(1));
  e.full_name = text_or_empty(q.getColumn(2));
  // A NULL active flag counts as active.
  e.active = q.getColumn(3).isNull() || q.getColumn(3).getInt64() != 0;
  if (!q.getColumn(4).isNull()) e.terminated_at = q.getColumn(4).getString();
  return e;
}

// The caller chooses the refusal status: payment input uses 400, and direct employee actions use
// 404.
Employee require_employee(Db& db, int64_t id, int status) {
  auto e = load_employee(db, id);
  if (!e) throw refused(status, "emp.err_not_found");
  return *e;
}

// Text that is blank after trimming is stored as NULL.
void bind_text_or_null(SQLite::Statement& q, int index, const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) q.bind(index);
  else q.bind(index, t);
}

bool code_taken(Db& db, const std::string& code, std::optional<int64_t> other_than) {
  // For a new employee a NULL is bound, so the condition becomes id IS NOT NULL, which is true for
  // every row, and any holder of the code counts. When an id is given, that employee's own row is
  // left out so it can keep its code.
  SQLite::Statement q(db, "SELECT 1 FROM employee WHERE code = ? AND id IS NOT ?");
  q.bind(1, code);
  if (other_than) q.bind(2, *other_than);
  else q.bind(2);
  return q.executeStep();
}

// What every payment to an employee shares: the checks before the number, the row, and the
// money movement of the cash that left the account.
struct StaffPayment {
  // coa is the chart code stored on the payment row, and prefix starts its document number.
  std::string kind, prefix, coa;
  double cash_out = 0;  // what leaves the account
  double settled = 0;   // salaries: advance withheld
};

PaymentCreated insert_staff_payment(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in,
                                    const Employee& e, const StaffPayment& how, const std::string& method,
                                    const std::string& default_notes) {
  // A salary fully withheld against advances moves no cash, so it skips both the funds check and
  // the cash movement. The payment row still records the gross amount and the withheld part.
  if (how.cash_out > EPS_RESIDUAL) ensure_can_pay(db, in.account_id, how.cash_out);
  const std::string doc_no = next_doc_no(db, "payment", how.prefix, in.doc_date);
  // When the trimmed notes are blank, the caller's default text is used.
  const std::string notes = trim(in.notes).empty() ? default_notes : trim(in.notes);
  SQLite::Statement q(db,
                      "INSERT INTO payment(doc_no, employee_id, account_id, direction, kind, coa_code, doc_date, "
                      "amount_tmt, method, notes, user_id, status, settled_advance_tmt) "
                      "VALUES(?, ?, ?, 'out', ?, ?, ?, ?, ?, ?, ?, 'posted', ?)");
  q.bind(1, doc_no);
  q.bind(2, e.id);
  q.bind(3, in.account_id);
  q.bind(4, how.kind);
  q.bind(5, how.coa);
  q.bind(6, in.doc_date);
  q.bind(7, in.amount_tmt);
  q.bind(8, method);
  q.bind(9, notes);
  if (user_id) q.bind(10, *user_id);
  else q.bind(10);
  q.bind(11, how.settled);
  q.exec();
  const int64_t id = last_insert_id(db);
  if (how.cash_out > EPS_RESIDUAL) {
    SQLite::Statement m(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, 'out', ?, 'payment', ?, ?, ?)");
    m.bind(1, in.account_id);
    m.bind(2, how.cash_out);
    m.bind(3, id);
    m.bind(4, in.doc_date);
    m.bind(5, doc_no);
    m.exec();
  }
  return {id, doc_no};
}

// The checks every payment to staff makes before the transaction's first write.
struct Prepared {
  Employee employee;
  std::string method, cash_coa;
};

Prepared prepare(Db& db, const EmployeePayInput& in) {
  // Amount, date, employee and an active account are all checked here, before any write. A missing
  // employee gives 400 because its id came in as input.
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw refused(400, "pay.err_amount");
  if (!parse_date(in.doc_date)) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  Prepared p{require_employee(db, in.employee_id, 400), "", ""};
  p.method = payment_method(in.method, require_active_account(db, in.account_id));
  p.cash_coa = account_coa_for(db, in.account_id);
  return p;
}

}  // namespace

std::string next_employee_code(Db& db) {
  // Starts one past the employee count and steps up until a code is free: with three employees and
  // E-0004 taken, the result is E-0005. The format pads to four digits and simply grows wider past
  // 9999.
  int64_t n = query_int(db, "SELECT COUNT(*) FROM employee").value_or(0) + 1;
  for (;; ++n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "E-%04lld", static_cast<long long>(n));
    if (!code_taken(db, buf, std::nullopt)) return buf;
  }
}

int64_t save_employee_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeeInput& in) {
  const std::string full_name = trim(in.full_name);
  if (full_name.empty()) throw refused(400, "emp.err_name");
  if (!std::isfinite(in.monthly_salary_tmt) || in.monthly_salary_tmt < 0) throw refused(400, "emp.err_salary");
  std::string code = trim(in.code);
  if (in.id) {
    auto current = load_employee(db, *in.id);
    if (!current) throw refused(404, "emp.err_not_found");
    // When an existing employee is saved with a blank code, the current code is kept; a new
    // employee with a blank code gets the next free one.
    if (code.empty()) code = current->code;
  } else if (code.empty()) {
    code = next_employee_code(db);
  }
  // The code must be unique among other employees, but the employee being saved may keep its own.
  if (code_taken(db, code, in.id)) throw refused(400, "err.code_taken", {{"code", code}});
  std::optional<std::string> hired;
  // The hire date is optional, but a value that is not blank must parse.
  if (!trim(in.hired_at).empty()) {
    hired = parse_date(in.hired_at);
    if (!hired) throw HttpError(400, "hired_at must be a date YYYY-MM-DD");
  }
  // The update leaves the active flag and the termination fields untouched, and a new employee
  // starts active. Parameter 8 is bound only for the update.
  SQLite::Statement q(db, in.id ? "UPDATE employee SET code = ?1, full_name = ?2, phone = ?3, position = ?4, "
                                  "monthly_salary_tmt = ?5, hired_at = ?6, notes = ?7 WHERE id = ?8"
                                : "INSERT INTO employee(code, full_name, phone, position, monthly_salary_tmt, "
                                  "hired_at, notes, active) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)");
  q.bind(1, code);
  q.bind(2, full_name);
  bind_text_or_null(q, 3, in.phone);
  bind_text_or_null(q, 4, in.position);
  q.bind(5, in.monthly_salary_tmt);
  if (hired) q.bind(6, *hired);
  else q.bind(6);
  bind_text_or_null(q, 7, in.notes);
  if (in.id) q.bind(8, *in.id);
  q.exec();
  const int64_t id = in.id ? *in.id : last_insert_id(db);
  write_audit(db, user_id, "employee_save", "employee", id, "");
  return id;
}

double employee_advance_balance(Db& db, int64_t employee_id) {
  // The advance still owed is posted advances minus all advance withheld by posted salaries:
  // advances of 500 with 200 withheld give 300. Reversed payments count on neither side.
  SQLite::Statement q(db,
                      "SELECT COALESCE(SUM(CASE WHEN kind = 'advance' THEN amount_tmt ELSE 0 END), 0) - "
                      "COALESCE(SUM(settled_advance_tmt), 0) FROM payment WHERE employee_id = ? AND status = 'posted'");
  q.bind(1, employee_id);
  q.executeStep();
  return number_or_zero(q.getColumn(0));
}

void set_employee_active_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id, bool active) {
  require_employee(db, employee_id, 404);
  // Only the flag changes; any termination date stays as it is.
  SQLite::Statement q(db, "UPDATE employee SET active = ? WHERE id = ?");
  q.bind(1, active ? 1 : 0);
  q.bind(2, employee_id);
  q.exec();
  write_audit(db, user_id, active ? "reactivate" : "deactivate", "employee", employee_id, "");
}

void terminate_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id, std::string_view date,
                              std::string_view notes) {
  const Employee e = require_employee(db, employee_id, 404);
  const double owed = employee_advance_balance(db, employee_id);
  // An employee who still owes advance beyond the combined tolerances cannot be terminated.
  if (owed > EPS_MONEY + EPS_RESIDUAL)
    throw refused(400, "emp.err_terminate_advance", {{"name", e.full_name}, {"balance", fixed_text(owed)}});
  // A blank date means today. A given date must parse and is stored in its parsed form.
  std::string day = trim(date).empty() ? today_date() : std::string(date);
  if (auto d = parse_date(day)) day = *d;
  else throw HttpError(400, "terminated_at must be a date YYYY-MM-DD");
  const std::string note = trim(notes);
  SQLite::Statement q(db, "UPDATE employee SET active = 0, terminated_at = ?, termination_notes = ? WHERE id = ?");
  q.bind(1, day);
  if (note.empty()) q.bind(2);
  else q.bind(2, note);
  q.bind(3, employee_id);
  q.exec();
  write_audit(db, user_id, "terminate", "employee", employee_id, e.full_name + " @ " + day + ": " + note);
}

void rehire_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id) {
  require_employee(db, employee_id, 404);
  // Clearing terminated_at lets advances be paid to this employee again.
  SQLite::Statement q(db, "UPDATE employee SET active = 1, terminated_at = NULL, termination_notes = NULL WHERE id = ?");
  q.bind(1, employee_id);
  q.exec();
  write_audit(db, user_id, "rehire", "employee", employee_id, "cleared termination");
}

void delete_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id) {
  const Employee e = require_employee(db, employee_id, 404);
  // Any payment row, reversed ones included, blocks the deletion.
  SQLite::Statement n(db, "SELECT COUNT(*) FROM payment WHERE employee_id = ?");
  n.bind(1, employee_id);
  n.executeStep();
  if (const int64_t count = n.getColumn(0).getInt64(); count > 0)
    throw refused(400, "emp.err_delete_paid", {{"n", std::to_string(count)}});
  SQLite::Statement q(db, "DELETE FROM employee WHERE id = ?");
  q.bind(1, employee_id);
  q.exec();
  write_audit(db, user_id, "delete", "employee", employee_id, e.code + " " + e.full_name);
}

PaymentCreated pay_salary_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in) {
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw refused(400, "pay.err_amount");
  // The settlement is checked before prepare: it cannot be negative or exceed the gross salary,
  // and after that it cannot exceed the advance balance.
  const double settled = in.settle_advance_tmt;
  if (!std::isfinite(settled) || settled < 0) throw refused(400, "emp.err_settle_negative");
  if (settled > in.amount_tmt + EPS_RESIDUAL) throw refused(400, "emp.err_settle_above_salary");
  const Prepared p = prepare(db, in);
  if (settled > EPS_RESIDUAL) {
    const double owed = employee_advance_balance(db, in.employee_id);
    if (settled > owed + EPS_RESIDUAL)
      throw refused(400, "emp.err_settle_above_advance", {{"settled", fixed_text(settled)}, {"balance", fixed_text(owed)}});
  }
  // A salary of 1000 with 300 withheld gives cash of 700. The salary account is debited 700
  // against the cash account and 300 against 1250, the code that an advance debits, which clears
  // that much of the advance.
  const double cash = in.amount_tmt - settled;
  const auto made = insert_staff_payment(db, user_id, in, p.employee, {"salary", "SAL", SALARY_COA, cash, settled},
                                         p.method, "Salary " + p.employee.full_name);
  const std::string who = made.doc_no + " " + p.employee.full_name;
  // Each line is posted only when it is above EPS_RESIDUAL, so a fully withheld salary has no cash
  // line.
  if (cash > EPS_RESIDUAL)
    post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = made.id, .debit_coa = SALARY_COA,
                 .credit_coa = p.cash_coa, .amount_tmt = cash, .memo = who + " cash"});
  if (settled > EPS_RESIDUAL)
    post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = made.id, .debit_coa = SALARY_COA,
                 .credit_coa = "1250", .amount_tmt = settled, .memo = who + " settle advance"});
  write_audit(db, user_id, "salary", "payment", made.id, made.doc_no);
  return made;
}

PaymentCreated pay_advance_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in) {
  const Prepared p = prepare(db, in);
  // Termination is refused while an advance is owed; an advance after it would undo that.
  if (p.employee.terminated_at)
    throw refused(400, "emp.err_advance_terminated", {{"name", p.employee.full_name}});
  // The whole advance leaves the account and is booked to 1250, from which later salaries withhold
  // it; the settled part is zero.
  const auto made = insert_staff_payment(db, user_id, in, p.employee, {"advance", "ADV", "1250", in.amount_tmt, 0},
                                         p.method, "Advance to " + p.employee.full_name);
  post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = made.id, .debit_coa = "1250",
               .credit_coa = p.cash_coa, .amount_tmt = in.amount_tmt,
               .memo = made.doc_no + " advance to " + p.employee.full_name});
  write_audit(db, user_id, "advance", "payment", made.id, made.doc_no);
  return made;
}

PaymentCreated pay_bonus_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in) {
  const Prepared p = prepare(db, in);
  // As with an advance, the whole amount leaves the account, but it is booked to the bonus account
  // and nothing is owed back.
  const auto made = insert_staff_payment(db, user_id, in, p.employee, {"bonus", "BON", BONUS_COA, in.amount_tmt, 0},
                                         p.method, "Bonus " + p.employee.full_name);
  post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = made.id, .debit_coa = BONUS_COA,
               .credit_coa = p.cash_coa, .amount_tmt = in.amount_tmt,
               .memo = made.doc_no + " bonus " + p.employee.full_name});
  write_audit(db, user_id, "bonus", "payment", made.id, made.doc_no);
  return made;
}

}  // namespace qb
