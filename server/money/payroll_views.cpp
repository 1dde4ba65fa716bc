// What the employee and expense pages show: the register, one employee with its payments, the
// salary figures the expense form proposes, and the expense list with this month's totals.
#include <algorithm>

#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// The kind of a staff or expense payment as its reader knows it.
std::string kind_label(const Context& ctx, const std::string& kind) {
  // Any kind not listed, such as a dividend, falls back to the generic payment label.
  if (kind == "salary") return ctx.t("rep_gl.src.salary");
  if (kind == "advance") return ctx.t("rep_gl.src.advance");
  if (kind == "bonus") return ctx.t("rep_gl.src.bonus");
  if (kind == "expense") return ctx.t("rep_gl.src.expense");
  return ctx.t("rep_gl.src.payment");
}

// Posted salaries from `since` on, per employee.
constexpr const char* kPaidSinceSql =
    "COALESCE((SELECT SUM(p.amount_tmt) FROM payment p WHERE p.employee_id = e.id AND p.kind = 'salary' "
    "AND p.status = 'posted' AND substr(p.doc_date, 1, 10) >= ?1), 0)";

}  // namespace

// One row per employee for the register. Column 9 is the latest posted salary date. Column 10 is
// the posted salary total since the start of this month, from `kPaidSinceSql`. Active employees
// sort first, then by name and id.
json employee_rows_view(Db& db) {
  json rows = json::array();
  SQLite::Statement q(db,
                      std::string("SELECT e.id, e.code, e.full_name, e.phone, e.position, e.monthly_salary_tmt, "
                                  "e.hired_at, e.active, e.terminated_at, "
                                  "(SELECT MAX(substr(p.doc_date, 1, 10)) FROM payment p WHERE p.employee_id = e.id "
                                  "AND p.kind = 'salary' AND p.status = 'posted'), ") +
                          kPaidSinceSql + " FROM employee e ORDER BY e.active DESC, e.full_name, e.id");
  // This fills `?1` inside `kPaidSinceSql`. Dates are compared as text on their first ten
  // characters.
  q.bind(1, month_start());
  while (q.executeStep()) {
    // A NULL `active` counts as active.
    const bool active = q.getColumn(7).isNull() || q.getColumn(7).getInt64() != 0;
    // A non-empty termination date alone makes the row "terminated", independent of `active`.
    const std::string terminated = text_or_empty(q.getColumn(8));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"code", text_or_empty(q.getColumn(1))},
                    {"full_name", text_or_empty(q.getColumn(2))},
                    {"phone", text_or_empty(q.getColumn(3))},
                    {"position", text_or_empty(q.getColumn(4))},
                    {"monthly_salary_tmt", money_text(number_or_zero(q.getColumn(5)))},
                    {"hired_at", text_or_empty(q.getColumn(6))},
                    {"active", active},
                    {"terminated_at", terminated},
                    {"is_terminated", !terminated.empty()},
                    {"last_salary_date", text_or_empty(q.getColumn(9))},
                    {"paid_this_month", money_text(number_or_zero(q.getColumn(10)))}});
  }
  return rows;
}

// Returns JSON null when no row matches. Callers rely on this for their not-found checks.
json employee_view(Db& db, int64_t id) {
  SQLite::Statement q(db,
                      "SELECT id, code, full_name, phone, position, monthly_salary_tmt, hired_at, notes, active, "
                      "terminated_at, termination_notes FROM employee WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return nullptr;
  const bool active = q.getColumn(8).isNull() || q.getColumn(8).getInt64() != 0;
  const std::string terminated = text_or_empty(q.getColumn(9));
  // The salary is output twice: `fixed_text` for the edit input and `money_text` for display.
  const double salary = number_or_zero(q.getColumn(5));
  return {{"id", std::to_string(q.getColumn(0).getInt64())},
          {"code", text_or_empty(q.getColumn(1))},
          {"full_name", text_or_empty(q.getColumn(2))},
          {"phone", text_or_empty(q.getColumn(3))},
          {"position", text_or_empty(q.getColumn(4))},
          {"monthly_salary_tmt", fixed_text(salary)},
          {"monthly_salary", money_text(salary)},
          {"has_salary", salary > EPS_RESIDUAL},
          {"hired_at", text_or_empty(q.getColumn(6))},
          {"notes", text_or_empty(q.getColumn(7))},
          {"active", active},
          {"terminated_at", terminated},
          {"termination_notes", text_or_empty(q.getColumn(10))},
          {"is_terminated", !terminated.empty()}};
}

// Lists every payment of the employee, including reversed ones, newest first, with ties broken by
// id. The LEFT JOIN keeps payments whose account no longer exists, with an empty account name.
json employee_history_view(Db& db, const Context& ctx, int64_t id) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.kind, p.amount_tmt, p.settled_advance_tmt, p.status, "
                      "p.notes, a.name FROM payment p LEFT JOIN account a ON a.id = p.account_id "
                      "WHERE p.employee_id = ? ORDER BY p.doc_date DESC, p.id DESC");
  q.bind(1, id);
  while (q.executeStep()) {
    const std::string kind = text_or_empty(q.getColumn(3)), status = text_or_empty(q.getColumn(6));
    // A settled advance at or below `EPS_RESIDUAL` is shown as blank rather than as a zero amount.
    const double settled = number_or_zero(q.getColumn(5));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"kind", kind},
                    {"kind_label", kind_label(ctx, kind)},
                    {"amount_tmt", money_text(number_or_zero(q.getColumn(4)))},
                    {"settled_advance_tmt", settled > EPS_RESIDUAL ? money_text(settled) : ""},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"notes", text_or_empty(q.getColumn(7))},
                    {"account_name", text_or_empty(q.getColumn(8))}});
  }
  return rows;
}

// Unlike the history, only posted payments are counted here, so reversed ones drop out of both the
// count and the sum.
json employee_totals_view(Db& db, const Context& ctx, int64_t id) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT kind, COUNT(*), SUM(amount_tmt) FROM payment WHERE employee_id = ? AND status = 'posted' "
                      "GROUP BY kind ORDER BY kind");
  q.bind(1, id);
  while (q.executeStep()) {
    const std::string kind = text_or_empty(q.getColumn(0));
    rows.push_back({{"kind", kind},
                    {"kind_label", kind_label(ctx, kind)},
                    {"n", std::to_string(q.getColumn(1).getInt64())},
                    {"total", money_text(number_or_zero(q.getColumn(2)))}});
  }
  return rows;
}

// Feeds the salary figures the expense form proposes. Only rows with `active = 1` are included, so
// a NULL `active`, which the register shows as active, is left out here.
json employee_choices(Db& db) {
  json rows = json::array();
  SQLite::Statement q(db, std::string("SELECT e.id, e.full_name, COALESCE(e.monthly_salary_tmt, 0), ") + kPaidSinceSql +
                              " FROM employee e WHERE e.active = 1 ORDER BY e.full_name, e.id");
  q.bind(1, month_start());
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    // Both values are rounded before subtracting. For example, salary 3000 and paid 1200 give
    // remaining 1800, while paid 3500 gives 0 rather than -500.
    const double salary = round2(number_or_zero(q.getColumn(2))), paid = round2(number_or_zero(q.getColumn(3)));
    // One extra balance lookup runs for each employee row.
    const double advance = round2(employee_advance_balance(db, id));
    rows.push_back({{"id", std::to_string(id)},
                    {"full_name", text_or_empty(q.getColumn(1))},
                    {"salary", fixed_text(salary)},
                    {"paid_this_month", fixed_text(paid)},
                    {"adv_bal", fixed_text(advance)},
                    {"remaining", fixed_text(std::max(0.0, round2(salary - paid)))}});
  }
  return rows;
}

// The latest `limit` expense, salary and bonus payments by id, of any status. Advances and
// dividends are not listed.
json expense_rows_view(Db& db, const Context& ctx, int limit) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.kind, p.coa_code, c.name, p.amount_tmt, p.status, "
                      "a.name, pt.name, e.full_name, p.notes, p.ref FROM payment p "
                      "LEFT JOIN coa c ON c.code = p.coa_code LEFT JOIN account a ON a.id = p.account_id "
                      "LEFT JOIN party pt ON pt.id = p.party_id LEFT JOIN employee e ON e.id = p.employee_id "
                      "WHERE p.kind IN ('expense', 'salary', 'bonus') ORDER BY p.id DESC LIMIT ?");
  q.bind(1, limit);
  while (q.executeStep()) {
    const std::string kind = text_or_empty(q.getColumn(3)), code = text_or_empty(q.getColumn(4));
    const std::string status = text_or_empty(q.getColumn(7));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"kind", kind},
                    {"kind_label", kind_label(ctx, kind)},
                    {"coa_code", code},
                    {"coa_name", coa_name(code, text_or_empty(q.getColumn(5)), ctx.lang)},
                    {"amount_tmt", money_text(number_or_zero(q.getColumn(6)))},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"account_name", text_or_empty(q.getColumn(8))},
                    {"party_name", text_or_empty(q.getColumn(9))},
                    {"employee_name", text_or_empty(q.getColumn(10))},
                    {"notes", text_or_empty(q.getColumn(11))},
                    {"ref", text_or_empty(q.getColumn(12))}});
  }
  return rows;
}

// Totals posted expense, salary and bonus payments per account code from `since` on, largest
// first. Reversed payments are excluded.
json expense_totals_view(Db& db, const Context& ctx, const std::string& since) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.coa_code, c.name, SUM(p.amount_tmt) AS total FROM payment p "
                      "LEFT JOIN coa c ON c.code = p.coa_code WHERE p.kind IN ('expense', 'salary', 'bonus') "
                      "AND p.status = 'posted' AND substr(p.doc_date, 1, 10) >= ? "
                      "GROUP BY p.coa_code ORDER BY total DESC, p.coa_code");
  q.bind(1, since);
  while (q.executeStep()) {
    const std::string code = text_or_empty(q.getColumn(0));
    rows.push_back({{"coa_code", code},
                    {"coa_name", coa_name(code, text_or_empty(q.getColumn(1)), ctx.lang)},
                    {"total", money_text(number_or_zero(q.getColumn(2)))}});
  }
  return rows;
}

// Lists active expense accounts, with a NULL `active` counting as active, apart from three fixed
// codes. It flags the salary and bonus accounts as payroll and marks `selected`.
json expense_coa_choices(Db& db, const Context& ctx, const std::string& selected) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT code, name FROM coa WHERE type = 'Expense' AND COALESCE(active, 1) = 1 "
                      "AND code NOT IN ('5000', '5100', '5200') ORDER BY code");
  while (q.executeStep()) {
    const std::string code = text_or_empty(q.getColumn(0));
    rows.push_back({{"code", code},
                    {"name", coa_name(code, text_or_empty(q.getColumn(1)), ctx.lang)},
                    {"payroll", code == SALARY_COA || code == BONUS_COA},
                    {"selected", code == selected}});
  }
  return rows;
}

}  // namespace qb::money
