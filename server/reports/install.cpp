/*
 * Registers each report route group on the application's router, one installer call per group.
 */
#include "reports/internal.h"
#include "reports/reports.h"

namespace qb {

void install_reports(App& app) {
  Router& r = app.router();
  reports::install_stock_reports(r);
  reports::install_sales_reports(r);
  reports::install_ledger_reports(r);
  reports::install_party_reports(r);
  reports::install_balance_sheet(r);
  reports::install_shareholder_pages(r);
}

}  // namespace qb
