// The selling reports over posted documents of a period (inclusive calendar dates): the sales
// register, item profitability and the store comparison. Figures are plain numbers in the primary
// currency; `store` limits a report to one store's documents.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frame/db.h"
#include "frame/http.h"

namespace qb {

// {sales, tot: {rev, cogs, n}, by_day: [{date, n, rev}]}. sales: id, doc_no, doc_date, customer_id,
// customer_name, total_tmt, cogs_tmt, paid_tmt, discount_tmt, store_id; newest date, then id, first.
json sales_register(Db& db, const std::string& start, const std::string& end,
                    std::optional<int64_t> store = std::nullopt);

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
