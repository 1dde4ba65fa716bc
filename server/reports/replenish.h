// Purchase planning from recent sales: the to-buy list (items about to run out and how many to buy)
// and the replenishment plan (per store: transfers from stores above their cover to stores below it,
// and what to buy for the rest). Both read the caller's connection and write nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/context.h"
#include "frame/db.h"

namespace qb {

struct ToBuyRow {
  int64_t item_id = 0;
  std::string code, name, uom;
  double sold = 0;       // net quantity sold in the window, 3 decimals
  double per_day = 0;    // 2 decimals
  double on_hand = 0;    // every lot of every warehouse, 3 decimals
  double days_left = 0;  // 1 decimal; at or below 0 when nothing is left
  int64_t suggest = 0;   // whole units that cover `cover` days
  std::string last_sold;  // date of the item's last posted sale
  std::optional<std::string> supplier;  // of the item's newest lot
  std::optional<double> last_cost;      // that lot's primary unit cost
};

struct ToBuy {
  std::vector<ToBuyRow> rows;  // fewest days left first
  int days_of_data = 0;
};

// Items that at their rate over the last `days` days run out within `horizon` days, with what to buy
// to cover `cover` days.
ToBuy compute_to_buy(Db& db, int days, int horizon, int cover, const std::string& today);

// The to-buy filters as the page holds them: each in its range, 0 or nothing takes the default
// (30, 10 and 30 days). A value that is not a whole number is refused (Input's refusal).
struct ToBuyWindow {
  int days = 30, horizon = 10, cover = 30;
};
ToBuyWindow read_to_buy_window(const Context& ctx);

struct PlanPosition {
  int64_t store_id = 0;
  std::string code, name;
  double onhand = 0;    // 2 decimals
  double rate = 0;      // per day, 3 decimals
  double required = 0;  // rate x cover, 2 decimals
  std::optional<double> days_cover;  // 1 decimal; none without sales
  double surplus = 0, deficit = 0;   // unrounded
};

struct PlanTransfer {
  int64_t from = 0, to = 0;
  std::string from_code, to_code;
  int64_t qty = 0;
};

struct PlanItem {
  int64_t item_id = 0;
  std::string code, name, uom;
  int cover_days = 0;
  std::vector<PlanPosition> positions;  // one per active store, in store order
  std::vector<PlanTransfer> transfers;
  int64_t buy_qty = 0;
  std::optional<std::string> supplier;
  std::optional<double> last_cost;
  std::vector<int64_t> protected_sources;  // stores holding the item with nothing above their own cover
};

struct ReplenishmentPlan {
  std::vector<PlanItem> items;  // most to buy first, then most transfers
  int velocity_days = 0, cover_default = 0, days_of_data = 0;
};

ReplenishmentPlan compute_replenishment(Db& db, const std::string& today);

// GET /reports/to-buy, GET /reports/replenishment and POST /settings/replenish.
void install_replenishment(App& app);

}  // namespace qb
