/*
 * Registers the account, journal, payment, payroll and expense route groups on the app's router.
 */
#include "money/internal.h"
#include "money/money.h"

namespace qb {

void install_money(App& app) {
  Router& r = app.router();
  money::install_account_routes(r);
  money::install_journal_routes(r);
  money::install_payment_routes(r);
  money::install_payroll_routes(r);
  money::install_expense_routes(r);
}

}  // namespace qb
