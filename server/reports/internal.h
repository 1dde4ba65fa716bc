// Shared by the report pages: who sees which store, the period filter, and formatting for views.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "frame/context.h"
#include "frame/db.h"
#include "frame/router.h"
#include "reports/reports.h"

namespace qb::reports {

void install_stock_reports(Router& r);
void install_sales_reports(Router& r);
void install_ledger_reports(Router& r);
// Profit and loss, aged receivables and payables, collections and the account statement.
void install_party_reports(Router& r);
// The balance sheet with its reconciliation, and the shareholders page with dividends and capital.
void install_balance_sheet(Router& r);
void install_shareholder_pages(Router& r);

// The store whose figures the signed-in user sees, or none for the whole company: in a
// multi-store company every user but an administrator sees the store they work in.
std::optional<int64_t> branch_scope(Db& db, const Context& ctx);
// The signed-in user's store, when they have one.
std::optional<int64_t> user_store(const Context& ctx);

// The first day of the current month.
std::string month_start();

// An inclusive period of calendar dates, read from the query with these defaults. Upper bounds in
// SQL are the day after `end`, so a stored date with a time part still falls on its day.
struct Period {
  std::string start, end;
  std::string end_exclusive() const;
};
Period read_period(const Context& ctx, const std::string& start_default, const std::string& end_default);

// Replaces each named number of `obj` by its money text ("1,234.50").
void money_fields(json& obj, std::initializer_list<const char*> keys);
// Replaces each named number of `obj` by its quantity text ("2.5").
void qty_fields(json& obj, std::initializer_list<const char*> keys);
// gp / rev x 100, 0 when rev is 0.
double margin_pct(double gp, double rev);

// A report page whose filters may be refused: `build` reads the query and returns the view; a
// refusal renders `tmpl` again with `fallback()` (the defaults), the reason, and what was typed
// into the named filters.
Response report_page(Context& ctx, const std::string& tmpl, std::initializer_list<const char*> filters,
                     const std::function<json()>& build, const std::function<json()>& fallback);


}  // namespace qb::reports
