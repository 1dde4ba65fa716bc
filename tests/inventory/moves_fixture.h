// A signed-in shop for transfers and stock counts: the seeded warehouses MAIN and SHOP, the routes
// driven as the screens' scripts drive them, and short ways to read lots back.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/shop.h"

namespace qb::test {

struct Lot {
  int64_t id = 0, warehouse_id = 0;
  double qty_received = 0, qty_remaining = 0, unit_cost_tmt = 0, unit_cost_usd = 0, fx_rate = 0;
  std::string supplier_id, received_at, notes;  // supplier "null" when none
};

class MovesTest : public ShopTest {
 protected:
  std::string today;
  MovesTest();

  int64_t item(const std::string& code, bool service = false);
  // The item's lots in one warehouse, by id.
  std::vector<Lot> lots(int64_t item_id, int64_t warehouse_id);
  double book(int64_t item_id, int64_t warehouse_id);

  // POST /transfers/save; `lines` are (item, qty).
  Result transfer(int64_t from, int64_t to, const std::vector<std::pair<int64_t, double>>& lines,
                  const std::string& notes = "");
  // A transfer that must go through; its id.
  int64_t transferred(int64_t from, int64_t to, const std::vector<std::pair<int64_t, double>>& lines);

  // POST /stock-counts/save; `lines` are (item, counted). cid 0: none.
  Result save_count(int64_t wh, const std::vector<std::pair<int64_t, double>>& lines, int64_t cid = 0,
                    const std::string& notes = "");
  // A draft that must save; its id.
  int64_t counted(int64_t wh, const std::vector<std::pair<int64_t, double>>& lines, int64_t cid = 0);
  Result complete(int64_t cid);
};

}  // namespace qb::test
