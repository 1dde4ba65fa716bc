// The selling reports over posted documents of a period (inclusive calendar dates): the sales
// register, item profitability and the store comparison. Figures are plain numbers in the primary
// currency; `store` limits a report to one store's documents.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/db.h"
#include "frame/http.h"

namespace qb {

struct SalesRegisterRow {
  int64_t id = 0;
  std::string doc_no, doc_date;
  int64_t customer_id = 0;
  std::string customer_name;
  double total_tmt = 0, cogs_tmt = 0, paid_tmt = 0, discount_tmt = 0;
  std::optional<int64_t> store_id;
};
struct SalesDay {
  std::string date;
  int64_t n = 0;
  double rev = 0;
};
struct SalesRegister {
  std::vector<SalesRegisterRow> sales;  // newest date, then id, first
  double rev = 0, cogs = 0;
  std::vector<SalesDay> by_day;  // oldest first
};
// Posted sales of the period. Plain rows rather than JSON: the register runs over whole months.
SalesRegister sales_register(Db& db, const std::string& start, const std::string& end,
                             std::optional<int64_t> store = std::nullopt);

// The register's sales one at a time, in its order, without holding them (the workbook export).
using SaleEntry = SalesRegisterRow;
void for_each_sale(Db& db, const std::string& start, const std::string& end, std::optional<int64_t> store,
                   const std::function<void(const SaleEntry&)>& fn);

// Lines grouped by item: {item_id, code, name, qty_sold, revenue_tmt, cogs_tmt, gp_tmt}, largest
// gross profit first, at most `limit`.
json item_profitability(Db& db, const std::string& start, const std::string& end, int64_t limit,
                        std::optional<int64_t> store = std::nullopt);

// {rows, totals, shared}: per store {store: {id, code, name, active}, n, rev, cogs, gp, margin, exp,
// net} by revenue, largest first; totals over the rows plus the shared cost centre's expenses;
// shared = {exp} when that is not 0, else null. With `store` only that store's row, no overhead.
json store_comparison(Db& db, const std::string& start, const std::string& end,
                      std::optional<int64_t> store = std::nullopt);

}  // namespace qb
