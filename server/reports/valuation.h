// Stock at lot cost: what every screen that shows a stock value uses, so they all agree with the
// books. Lots are valued one by one, never netted per item: a lot below zero (goods sold before
// they were received) is a backorder owed, not a smaller stock.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "frame/db.h"

namespace qb {

struct InventoryValue {
  double asset_tmt = 0, asset_usd = 0;          // lots above 0 at their unit costs
  double backorder_tmt = 0, backorder_usd = 0;  // lots below 0, as positive amounts
  InventoryValue& operator+=(const InventoryValue& o);
};

// Over every warehouse, or one.
InventoryValue inventory_valuation(Db& db, std::optional<int64_t> warehouse_id = std::nullopt);
// One entry per warehouse that has lots.
std::map<int64_t, InventoryValue> inventory_valuation_by_warehouse(Db& db);

}  // namespace qb
