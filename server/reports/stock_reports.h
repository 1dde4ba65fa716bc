// The stock reports: inventory valuation per warehouse and the aged inventory. Figures are plain
// numbers (pages format them); `store` limits a report to the warehouses of one store.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frame/db.h"
#include "frame/http.h"

namespace qb {

// {rows, summary, warehouses, sel_wh, total_tmt, total_usd, backorder_tmt}. rows: the stock view's
// rows (item_id, item_code, item_name, warehouse_id, warehouse_code, warehouse_name, qty_on_hand,
// value_tmt, value_usd) of warehouse `wh` (0: all), by warehouse name then value, largest first.
// summary: per warehouse with rows, {warehouse_id, warehouse_code, warehouse_name, n_items, qty,
// value_tmt, value_usd} by lot-level value, largest first. A `wh` outside `store` reads as 0.
json stock_valuation_report(Db& db, int64_t wh, std::optional<int64_t> store = std::nullopt);

// Age buckets by days held: 0_30, 31_60, 61_90, 91_180, 181_plus.
const char* age_bucket(long long days);

// {buckets, rows, item_rows, col_qty, col_val, threshold_days} as of `today`: buckets (value per
// bucket over every open lot), rows (lots held `threshold_days` or more, largest value first, with
// age_days and value_tmt), item_rows (item and warehouse entries whose oldest lot is that old, with
// q per bucket, total_qty, total_val, oldest_age, is_seed; largest total_val first), col_qty (per
// bucket over item_rows, plus total) and col_val.
json aged_inventory_report(Db& db, int threshold_days, const std::string& today,
                           std::optional<int64_t> store = std::nullopt);

}  // namespace qb
