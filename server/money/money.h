// Money: money accounts and their adjustments, the cash-movement browser, manual journal entries,
// customer and supplier payments, the payment detail page and voucher, voiding payments, the
// employee register with salaries, advances and bonuses, and expenses.
//
// The document operations work on the caller's connection inside the caller's immediate
// transaction (none opens, commits or rolls back). `scope` must be the scope the connection was
// opened with: the postings attribute rows through it.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Chart codes -----------------------------------------------------------------------------

// Control accounts: only their own documents (sales, purchases, payments, stock) move them.
inline const std::set<std::string> CONTROL_COAS = {"1200", "1300", "2000", "2100", "3000", "5000", "5100", "5200"};
// Cash codes: a journal line on one of them names the money account it moves.
inline const std::set<std::string> CASH_COAS = {"1000", "1100"};
// Salaries and bonuses go through payroll; the journal page does not offer them.
inline const std::set<std::string> PAYROLL_COAS = {"6100", "6150"};

struct CoaChoice {
  std::string code;
  std::string name;
};
// Codes the journal page offers: active, outside the control set and payroll, by code.
std::vector<CoaChoice> journal_coa_choices(Db& db);
// Contra codes of a money-account adjustment: active Income, Expense and Equity codes outside the
// control set, the cash codes and payroll, by code.
std::vector<CoaChoice> adjustment_contra_choices(Db& db);

// ---- Journal entries -------------------------------------------------------------------------

struct JournalLineInput {
  std::string coa_code;
  double debit = 0;
  double credit = 0;
  std::optional<int64_t> account_id{};  // required on 1000 / 1100 lines, dropped on others
};

struct JournalCreated {
  int64_t id = 0;
  std::string doc_no;
};

// Validates and posts one entry: lines rounded to cents, zero lines dropped, control and unknown
// codes refused (422), cash lines tied to a money account of the matching kind, debits equal to
// credits to the cent. Writes the lines, a cash movement per money-account line (with the overdraw
// check on money leaving), the ledger pairs (company-level: current store cleared), the
// journal.created event and the audit row.
JournalCreated create_journal_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id, std::string_view doc_date,
                                 std::string_view memo, const std::vector<JournalLineInput>& lines,
                                 std::optional<std::string> external_ref = std::nullopt);

struct JournalRow {
  int64_t id = 0;
  std::string doc_no;
  std::string doc_date;
  std::optional<std::string> memo{};
  std::optional<std::string> external_ref{};
  std::string status;
};

// Voids one entry (400 when already voided, 422 in a locked period): its cash movements and
// ledger pairs go, its lines stay. `action_label` is the audit action; "replace" suppresses the
// document.voided event. Returns the entry as it was before the void. 404 when it does not exist.
JournalRow delete_journal_in_tx(Db& db, int64_t journal_id, std::optional<int64_t> user_id,
                                std::string_view action_label = "void");

// ---- Money accounts --------------------------------------------------------------------------

struct AccountInput {
  std::optional<int64_t> id{};  // none: a new account
  std::string code;             // trimmed, required
  std::string name;             // trimmed, required
  std::string kind = "cash";    // cash, bank, card
  std::string currency;         // empty: the primary currency
  bool active = true;
};
// Inserts or updates one account (400 on a code already in use, a kind outside cash/bank/card,
// deactivating an account that still holds money, or moving an account with movements to the
// other cash code; 404 for an unknown id) and writes the account_save audit row. Returns its id.
int64_t save_account_in_tx(Db& db, std::optional<int64_t> user_id, const AccountInput& in);

struct AdjustInput {
  int64_t account_id = 0;
  std::string direction;           // in, out
  double amount_tmt = 0;           // above 0
  std::string dated_at;            // YYYY-MM-DD
  std::string contra_coa = "9999"; // one of adjustment_contra_choices
  std::string reason;              // the memo; empty: "Manual in/out adjustment"
};
// A hand correction of an account's balance: a two-line journal entry between the account's cash
// code and the contra code (400 amount/direction, 404 account, 422 contra or journal refusals).
JournalCreated adjust_account_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id, const AdjustInput& in);

// ---- Payments --------------------------------------------------------------------------------

struct BillPaymentInput {
  std::string direction;  // "in" (from a customer) or "out" (to a supplier)
  int64_t party_id = 0;
  int64_t account_id = 0;
  double amount_tmt = 0;
  std::string method;           // cash, bank, card, credit; empty: the account's kind (cash, bank, card)
  std::string doc_date;         // YYYY-MM-DD
  std::string ref;              // empty: none
  std::string notes;            // empty: none
  std::optional<std::string> external_ref{};  // an outside system's reference (unique among live payments)
};

struct PaymentCreated {
  int64_t id = 0;
  std::string doc_no;
};

// A customer receipt or supplier payment (kind bill, PAY-...): overdraw check for money going out,
// the payment row, its cash movement, the party-ledger row, the repaired chain and the ledger pairs
// (an incoming payment re-derives the party's later sales and receipts), and the audit row.
PaymentCreated create_bill_payment_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                         const BillPaymentInput& in, std::string_view audit_action = "payment");

struct PaymentRow {
  int64_t id = 0;
  std::string doc_no;
  std::string kind;
  std::string direction;
  std::string doc_date;
  double amount_tmt = 0;
  std::optional<int64_t> party_id{};
  std::optional<int64_t> employee_id{};
  std::optional<std::string> external_ref{};
  std::string status;
};
std::optional<PaymentRow> load_payment(Db& db, int64_t payment_id);

// Voids one payment of any kind (400 when already voided, 422 in a locked period): its cash
// movements, party-ledger rows and ledger pairs go, the party's chain is repaired and re-derived
// from the payment date. `action_label`: "delete" (pages), "void_api"; "replace" suppresses the
// document.voided event. Returns the payment as it was before the void. 404 when it does not exist.
PaymentRow delete_payment_in_tx(Db& db, DbScope& scope, int64_t payment_id, std::optional<int64_t> user_id,
                                std::string_view action_label = "delete");

// A void asked for on the pages: 404 when missing, a dividend only by an admin (403), an employee
// advance that a standing salary drew on refused (400); then delete_payment_in_tx with "delete".
PaymentRow void_payment_in_tx(Db& db, DbScope& scope, int64_t payment_id, std::optional<int64_t> user_id,
                              bool by_admin);

// Which documents a bill payment with a party settled: first in, first out over the party ledger.
struct SettledDoc {
  std::string kind;  // the ledger row's source table
  int64_t src_id = 0;
  std::string doc_no;
  std::string doc_date;
  double applied = 0;
  double outstanding = 0;  // open before this payment
  std::string notes;
};
std::vector<SettledDoc> settled_documents(Db& db, int64_t payment_id);

// ---- Employees and payroll -------------------------------------------------------------------

struct EmployeeInput {
  std::optional<int64_t> id{};  // none: a new employee
  std::string code{};           // trimmed; empty: E-NNNN for a new one, the current code for an update
  std::string full_name{};      // required
  std::string phone{}, position{}, hired_at{}, notes{};  // empty: none
  double monthly_salary_tmt = 0;                 // a reference figure, not posted; not negative
};
// Inserts or updates one employee (400 full name missing or salary negative, 400 "Code already
// exists: {code}", 404 unknown id) and writes the employee_save audit row. Returns its id.
int64_t save_employee_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeeInput& in);
// E-0001 upwards: the number of employees plus one, moved on past codes already taken.
std::string next_employee_code(Db& db);

// Advances paid out and still owed: posted advances minus what posted salaries settled.
double employee_advance_balance(Db& db, int64_t employee_id);

// The employee's register entry changes (404 when it does not exist), each with its audit row.
void set_employee_active_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id, bool active);
// Inactive with a date and a note; refused (400) while an advance above 0.01 is outstanding.
void terminate_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id, std::string_view date,
                              std::string_view notes);
void rehire_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id);
// Only while no payment (of any kind or status) names the employee (400 otherwise).
void delete_employee_in_tx(Db& db, std::optional<int64_t> user_id, int64_t employee_id);

struct EmployeePayInput {
  int64_t employee_id = 0;
  int64_t account_id = 0;
  double amount_tmt = 0;          // salary: the gross pay
  double settle_advance_tmt = 0;  // salary only: the part withheld to clear advances
  std::string method{};           // cash, bank, card, credit; empty: the account's kind
  std::string doc_date{};         // YYYY-MM-DD
  std::string notes{};            // empty: "Salary {name}", "Advance to {name}", "Bonus {name}"
};
// A salary (SAL-...): 6100 / cash code for the cash part (amount - settled) with its money
// movement and overdraw check, 6100 / 1250 for the advance settled, each only when above 1e-6.
PaymentCreated pay_salary_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in);
// An advance (ADV-...): 1250 / cash code. Refused for an employee who has been terminated.
PaymentCreated pay_advance_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in);
// A bonus (BON-...): 6150 / cash code.
PaymentCreated pay_bonus_in_tx(Db& db, std::optional<int64_t> user_id, const EmployeePayInput& in);

// ---- Expenses --------------------------------------------------------------------------------

// Chart codes an expense posts through payroll instead.
inline const std::string SALARY_COA = "6100", BONUS_COA = "6150";

struct ExpenseInput {
  std::string coa_code{};  // an active Expense code other than 5000, 5100, 5200, 6100, 6150
  int64_t account_id = 0;
  double amount_tmt = 0;
  std::optional<int64_t> party_id{};  // who was paid; no party-ledger row
  std::string method{};               // empty: the account's kind
  std::string doc_date{};             // YYYY-MM-DD
  std::string ref{}, notes{};         // empty: none
  std::optional<std::string> external_ref{};  // an outside system's reference (unique among live payments)
};
// An expense (EXP-...) charged to the scope's current store: overdraw check, the payment, its
// money movement, the pair expense code / cash code and the audit row. 400 for a code an expense
// may not use (each with its reason; salaries and bonuses go through payroll).
PaymentCreated create_expense_in_tx(Db& db, std::optional<int64_t> user_id, const ExpenseInput& in,
                                    std::string_view audit_action = "expense");
// Refuses (400) a code an expense may not post to, each with its reason; the payroll codes pass.
void check_expense_code(Db& db, const std::string& code);

// ---- Shareholders ----------------------------------------------------------------------------

struct DividendInput {
  std::string shareholder_code;
  int64_t account_id = 0;
  double amount_tmt = 0;
  std::string method{};    // cash, bank, card, credit; empty: the account's kind
  std::string doc_date{};  // YYYY-MM-DD
  std::string notes{};     // empty: "Dividend {shareholder name}"
};
// A dividend (DIV-...) paid to one shareholder out of an account: overdraw check, the payment,
// its money movement, the pair 3100 / cash code and the audit row. 400 "Shareholder not found".
PaymentCreated pay_dividend_in_tx(Db& db, std::optional<int64_t> user_id, const DividendInput& in);

struct CapitalInput {
  int64_t account_id = 0;
  double amount = 0;
  std::string currency = "USD";  // USD: the amount is in the secondary currency; TMT: in the primary
  std::string doc_date{};        // YYYY-MM-DD
  std::string notes{};           // empty: "Capital injection"
};
struct CapitalInjected {
  int64_t cash_move_id = 0;
  double primary = 0, secondary = 0, rate = 1.0;
};
// Money the owners put in: one money movement in, the pair cash code / 3000 (source capital, the
// movement's id), each shareholder's capital raised by their share of it, and the audit row.
// Refused in a closed period (422) like every dated document.
CapitalInjected inject_capital_in_tx(Db& db, std::optional<int64_t> user_id, const CapitalInput& in);

// ---- Payment forms ---------------------------------------------------------------------------

// The method money moves by through an account of `kind`: cash, bank or card.
std::string method_for_kind(std::string_view kind);
// The account picker for a payment form {id, code, name, kind, method, currency, balance_tmt,
// balance, selected}: `selected`, else the first account, is marked.
json account_choices(Db& db, std::optional<int64_t> selected = std::nullopt);
// cash / bank / card {method, label, selected} with the one in force marked: `typed`, else the
// method of the selected account, so the form starts with the method its account takes.
json method_choices(const Context& ctx, const json& accounts, const std::string& typed = "");

// ---- Pages -----------------------------------------------------------------------------------

// Money accounts, adjustments, the cash page, journal entries and payments.
void install_money(App& app);

}  // namespace qb
