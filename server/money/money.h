// Money: money accounts and their adjustments, the cash-movement browser, manual journal entries,
// customer and supplier payments, the payment detail page and voucher, and voiding payments.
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
