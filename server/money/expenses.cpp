// Expenses: money paid out of an account and charged straight to an operating-expense code.
#include <cmath>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb {

using namespace money;

// Three fixed codes get their own refusal messages before the general lookup. Salary and bonus
// codes pass without a lookup so the form can send them to payroll.
void check_expense_code(Db& db, const std::string& code) {
  if (code == "5000") throw refused(400, "exp.err_cogs");
  if (code == "5200") throw refused(400, "exp.err_direct_cost");
  if (code == "5100") throw refused(400, "exp.err_inventory_adjust");
  if (code == SALARY_COA || code == BONUS_COA) return;
  // Anything but an active expense code would move a control account, an asset or equity behind
  // the documents that own them.
  SQLite::Statement q(db, "SELECT 1 FROM coa WHERE code = ? AND type = 'Expense' AND COALESCE(active, 1) = 1");
  q.bind(1, code);
  if (!q.executeStep()) throw refused(400, "exp.err_not_expense", {{"code", code}});
}

PaymentCreated create_expense_in_tx(Db& db, std::optional<int64_t> user_id, const ExpenseInput& in,
                                    std::string_view audit_action) {
  // NaN and infinities are refused along with zero and negatives, so they never reach the ledger.
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw refused(400, "pay.err_amount");
  const std::string code = trim(in.coa_code);
  check_expense_code(db, code);
  // Salary and bonus codes pass check_expense_code but are refused here, because this path records
  // no employee.
  if (code == SALARY_COA || code == BONUS_COA) throw refused(400, "exp.err_pick_employee");
  if (!parse_date(in.doc_date)) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  std::string party_name;
  // A party, when given, must exist. Its name is used only in the ledger memo.
  if (in.party_id) {
    SQLite::Statement q(db, "SELECT name FROM party WHERE id = ?");
    q.bind(1, *in.party_id);
    if (!q.executeStep()) throw refused(400, "err.party_not_found");
    party_name = text_or_empty(q.getColumn(0));
  }
  // The account must exist and be active before the method is settled. An empty typed method
  // becomes the default for the account's kind.
  const std::string method = payment_method(in.method, require_active_account(db, in.account_id));

  // The balance is checked before a document number is taken or any row is written.
  ensure_can_pay(db, in.account_id, in.amount_tmt);
  const std::string doc_no = next_doc_no(db, "payment", "EXP", in.doc_date);
  const std::string ref = trim(in.ref), notes = trim(in.notes);
  SQLite::Statement q(db,
                      "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, coa_code, doc_date, "
                      "amount_tmt, method, ref, notes, user_id, external_ref, status) "
                      "VALUES(?, ?, ?, 'out', 'expense', ?, ?, ?, ?, ?, ?, ?, ?, 'posted')");
  q.bind(1, doc_no);
  // Optional fields are bound as NULL when absent, and blank ref or notes are stored as NULL
  // rather than as empty text.
  if (in.party_id) q.bind(2, *in.party_id);
  else q.bind(2);
  q.bind(3, in.account_id);
  q.bind(4, code);
  q.bind(5, in.doc_date);
  q.bind(6, in.amount_tmt);
  q.bind(7, method);
  if (ref.empty()) q.bind(8);
  else q.bind(8, ref);
  if (notes.empty()) q.bind(9);
  else q.bind(9, notes);
  if (user_id) q.bind(10, *user_id);
  else q.bind(10);
  if (in.external_ref && !in.external_ref->empty()) q.bind(11, *in.external_ref);
  else q.bind(11);
  q.exec();
  const int64_t id = last_insert_id(db);
  {
    // The cash movement points back at the new payment id, and its notes carry the document number
    // and the code.
    SQLite::Statement m(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, 'out', ?, 'payment', ?, ?, ?)");
    m.bind(1, in.account_id);
    m.bind(2, in.amount_tmt);
    m.bind(3, id);
    m.bind(4, in.doc_date);
    m.bind(5, doc_no + " " + code);
    m.exec();
  }
  // The memo names the party, or else the first 40 characters of the notes. rtrim drops the
  // trailing space when both are empty.
  const std::string who = !party_name.empty() ? party_name : cut_chars(notes, 40);
  // Debits the expense code and credits the account's ledger code by the same amount, so the
  // payment, the cash movement and the ledger all agree.
  post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = id, .debit_coa = code,
               .credit_coa = account_coa_for(db, in.account_id), .amount_tmt = in.amount_tmt,
               .memo = rtrim(doc_no + " expense " + who)});
  write_audit(db, user_id, audit_action, "payment", id, doc_no);
  return {id, doc_no};
}

}  // namespace qb
