// Helpers shared by the money pages; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/columns.h"
#include "frame/context.h"
#include "frame/db.h"
#include "frame/router.h"
#include "frame/text.h"

namespace qb::money {

// Whether any of the texts contains the folded needle.
bool matches(const std::string& folded_needle, std::initializer_list<std::string_view> texts);


// "1,234.50"
std::string money_text(double v);

// A refusal people read, raised where no request is at hand: its detail is the key's English text
// with `values` filled in, and pages show it in the reader's language.
HttpError refused(int status, std::string_view key, const json& values = json::object());

// An account money may move through: it exists (400 "Pick an account") and is active (400).
// Returns the account's kind.
std::string require_active_account(Db& db, int64_t account_id);
// 400 unless the method is cash, bank, card or credit.
void require_method(std::string_view method);
// The method a payment records: the one typed (cash, bank, card or credit, else 400), or the way
// money moves through an account of `account_kind`.
std::string payment_method(std::string_view typed, std::string_view account_kind);
// The first day of the current month, YYYY-MM-DD.
std::string month_start();

// Opens the company connection after checking that the journal and event tables exist.
Db connect_books(Context& ctx);

// ---- Views of the payment pages (payment_views.cpp) -------------------------------------------

// How the money moved, in the reader's language.
std::string method_label(const Context& ctx, const std::string& method);

struct PaymentFilter {
  std::string q;          // folded substring of number, party, notes or reference
  std::string direction;  // "in", "out" or empty for both
  std::string start, end; // YYYY-MM-DD or empty
};
// Bill payments, newest first, at most `limit`.
json payment_list_view(Db& db, const Context& ctx, const PaymentFilter& f, int limit);
// Parties a payment of `direction` is for, with their balances.
json payment_party_choices(Db& db, const std::string& direction, std::optional<int64_t> selected);
// One payment with the names its pages show; 404 when it does not exist.
json payment_view(Db& db, const Context& ctx, int64_t id);
// The documents a bill payment settled, each with its reference.
json settled_documents_view(Db& db, const Context& ctx, int64_t payment_id);
// The money movements and the party-ledger rows one document wrote, in id order.
json document_cash_moves(Db& db, const Context& ctx, std::string_view source_table, int64_t source_id);
json document_party_rows(Db& db, std::string_view source_table, int64_t source_id);
// The customer order a deposit was taken for; null when it is gone.
json deposit_order_view(Db& db, int64_t order_id);

// ---- Views of the accounts and cash pages (accounts.cpp) ---------------------------------------

// Every account, active or not, by kind then code, with its balance and the kinds it may take.
json account_rows_view(Db& db);
// The kinds a new account may take, cash first.
json new_account_kinds();

struct CashFilter {
  std::string q;  // folded substring of account name, source or notes
  std::optional<int64_t> account_id;
  std::string direction;   // "in", "out" or empty
  std::string start, end;  // YYYY-MM-DD or empty
};
// Money movements, newest first, at most `limit`, each with the document it came from.
json cash_moves_view(Db& db, const Context& ctx, const CashFilter& f, int limit);

// The latest journal entries, newest first, each with its lines and their localised names.
json journal_rows_view(Db& db, const Context& ctx, int limit);

// ---- Views of the employee and expense pages (payroll_views.cpp) --------------------------------

// Every employee, active first then by name, with the last salary date and this month's salaries.
json employee_rows_view(Db& db);
// One employee for its page; null when it does not exist.
json employee_view(Db& db, int64_t id);
// The employee's payments of every kind and status, newest date first.
json employee_history_view(Db& db, const Context& ctx, int64_t id);
// Per kind: count and total of the employee's posted payments.
json employee_totals_view(Db& db, const Context& ctx, int64_t id);
// Active employees with what the salary form proposes: salary, paid this month, advance, remaining.
json employee_choices(Db& db);
// The latest expenses, salaries and bonuses, newest first.
json expense_rows_view(Db& db, const Context& ctx, int limit);
// This month's posted expenses, salaries and bonuses per chart code, largest first.
json expense_totals_view(Db& db, const Context& ctx, const std::string& since);
// Codes the expense form offers.
json expense_coa_choices(Db& db, const Context& ctx, const std::string& selected);

void install_payroll_routes(Router& r);
void install_expense_routes(Router& r);
void install_account_routes(Router& r);
void install_journal_routes(Router& r);
void install_payment_routes(Router& r);

}  // namespace qb::money
