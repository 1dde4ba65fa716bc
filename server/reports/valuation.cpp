/*
 * Values stock lot by lot at each lot's own unit cost. One shared set of four SQL sums is read
 * back into InventoryValue, either as a single total or grouped per warehouse. read_value must
 * take the columns in the same order as kValueColumns: the two asset sums first, then the two
 * backorder sums.
 */
#include "reports/valuation.h"

#include "frame/columns.h"

namespace qb {

namespace {

// Lots above zero add to the asset sums and lots below zero add to the backorder sums as positive
// amounts; a missing unit cost counts as 0. Example: a lot with qty_remaining -3 at unit_cost_tmt
// 10 adds 30 to backorder_tmt and nothing to asset_tmt.
constexpr const char* kValueColumns =
    "SUM(CASE WHEN qty_remaining > 0 THEN qty_remaining * COALESCE(unit_cost_tmt, 0) ELSE 0 END), "
    "SUM(CASE WHEN qty_remaining > 0 THEN qty_remaining * COALESCE(unit_cost_usd, 0) ELSE 0 END), "
    "SUM(CASE WHEN qty_remaining < 0 THEN -qty_remaining * COALESCE(unit_cost_tmt, 0) ELSE 0 END), "
    "SUM(CASE WHEN qty_remaining < 0 THEN -qty_remaining * COALESCE(unit_cost_usd, 0) ELSE 0 END)";

InventoryValue read_value(SQLite::Statement& q, int first) {
  return {number_or_zero(q.getColumn(first)), number_or_zero(q.getColumn(first + 1)),
          number_or_zero(q.getColumn(first + 2)), number_or_zero(q.getColumn(first + 3))};
}

}  // namespace

InventoryValue& InventoryValue::operator+=(const InventoryValue& o) {
  asset_tmt += o.asset_tmt;
  asset_usd += o.asset_usd;
  backorder_tmt += o.backorder_tmt;
  backorder_usd += o.backorder_usd;
  return *this;
}

InventoryValue inventory_valuation(Db& db, std::optional<int64_t> warehouse_id) {
  SQLite::Statement q(db, std::string("SELECT ") + kValueColumns + " FROM lot" +
                              (warehouse_id ? " WHERE warehouse_id = ?" : ""));
  if (warehouse_id) q.bind(1, *warehouse_id);
  // An aggregate without GROUP BY returns exactly one row even when no lot matches, so this single
  // step is not checked.
  q.executeStep();
  return read_value(q, 0);
}

std::map<int64_t, InventoryValue> inventory_valuation_by_warehouse(Db& db) {
  std::map<int64_t, InventoryValue> out;
  SQLite::Statement q(db, std::string("SELECT warehouse_id, ") + kValueColumns + " FROM lot GROUP BY warehouse_id");
  while (q.executeStep()) out[q.getColumn(0).getInt64()] = read_value(q, 1);
  return out;
}

}  // namespace qb
