// The to-buy list and the replenishment plan.
#include "reports/replenish.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "frame/columns.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

// Whole units that cover `qty`: a quantity a hair above a whole number through binary noise is
// that whole number.
int64_t whole_up(double qty) {
  // Zero or negative quantities give 0. Otherwise the value is reduced by EPS_ZERO before rounding
  // up, so 3 plus binary noise gives 3, while 3.2 gives 4 as long as EPS_ZERO is well below 0.2.
  if (qty <= EPS_ZERO) return 0;
  return static_cast<int64_t>(std::ceil(qty - EPS_ZERO));
}

// Both members stay empty when the column is NULL; the supplier is also NULL when the LEFT JOIN
// finds no party for the lot.
struct NewestLot {
  std::optional<std::string> supplier;
  std::optional<double> cost;
};

// The newest lot is the one with the highest id, not the latest date. An item with no lot gets an
// empty supplier and an empty cost.
NewestLot newest_lot(Db& db, int64_t item_id) {
  auto q = db.cached(
      "SELECT p.name, l.unit_cost_tmt FROM lot l LEFT JOIN party p ON p.id = l.supplier_id "
      "WHERE l.item_id = ? ORDER BY l.id DESC LIMIT 1");
  q->bind(1, item_id);
  NewestLot out;
  if (q->executeStep()) {
    if (!q->getColumn(0).isNull()) out.supplier = q->getColumn(0).getString();
    if (!q->getColumn(1).isNull()) out.cost = q->getColumn(1).getDouble();
  }
  return out;
}

struct ItemInfo {
  std::string code, name, uom;
  bool active = true;
  int64_t cover = 0;
};

// Returns nullopt when no item has this id. A NULL active flag counts as active, and a NULL
// cover_days counts as 0, which the plan reads as "use the default cover".
std::optional<ItemInfo> item_info(Db& db, int64_t item_id) {
  auto q = db.cached("SELECT code, name, uom, COALESCE(active, 1), COALESCE(cover_days, 0) FROM item WHERE id = ?");
  q->bind(1, item_id);
  if (!q->executeStep()) return std::nullopt;
  return ItemInfo{text_or_empty(q->getColumn(0)), text_or_empty(q->getColumn(1)), text_or_empty(q->getColumn(2)),
                  q->getColumn(3).getInt64() != 0, q->getColumn(4).getInt64()};
}

}  // namespace

// The window starts at today minus `days`, but the daily rate divides by days_of_data rather than
// by `days`. Example: 60 sold, days_of_data 30 and 10 on hand give a rate of 2 and 5 days left.
// With horizon 10 the item is kept, and with cover 30 the suggestion is 2 × 30 − 10 = 50.
ToBuy compute_to_buy(Db& db, int days, int horizon, int cover, const std::string& today) {
  const std::string start = add_days(today, -days);
  ToBuy out;
  out.days_of_data = days_of_data(db, days, today);

  std::map<int64_t, double> net;
  {
    SQLite::Statement q(db,
                        "SELECT sl.item_id, SUM(sl.qty) FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
                        "WHERE s.status = 'posted' AND s.doc_date >= ? GROUP BY sl.item_id");
    q.bind(1, start);
    while (q.executeStep()) net[q.getColumn(0).getInt64()] = number_or_zero(q.getColumn(1));
  }
  {
    SQLite::Statement q(db,
                        "SELECT rl.item_id, SUM(rl.qty) FROM sales_return_line rl JOIN sales_return r ON r.id = rl.return_id "
                        "WHERE r.status = 'posted' AND r.doc_date >= ? GROUP BY rl.item_id");
    q.bind(1, start);
    // Returns count only against what was sold in the same window.
    while (q.executeStep()) {
      auto it = net.find(q.getColumn(0).getInt64());
      if (it != net.end()) it->second -= number_or_zero(q.getColumn(1));
    }
  }
  auto on_hand_q = db.cached("SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE item_id = ?");
  auto last_q = db.cached(
      "SELECT MAX(s.doc_date) FROM sale s JOIN sale_line sl ON sl.sale_id = s.id WHERE s.status = 'posted' "
      "AND sl.item_id = ?");
  for (const auto& [item_id, sold] : net) {
    // Items whose returns cancel out their sales in the window drop out here.
    if (sold <= EPS_ZERO) continue;
    const auto info = item_info(db, item_id);
    if (!info || !info->active) continue;
    const double rate = sold / out.days_of_data;
    if (rate <= EPS_ZERO) continue;
    // The cached statement is reset after each read so that it can be bound again for the next
    // item.
    on_hand_q->bind(1, item_id);
    on_hand_q->executeStep();
    const double on_hand = on_hand_q->getColumn(0).getDouble();
    on_hand_q->reset();
    const double days_left = on_hand / rate;
    if (days_left > horizon) continue;
    // Stock already at or above the cover need gives 0, and such an item is left off the list even
    // though it runs out within the horizon.
    const int64_t suggest = whole_up(std::max(0.0, rate * cover - on_hand));
    if (suggest == 0) continue;
    last_q->bind(1, item_id);
    last_q->executeStep();
    const std::string last_sold = text_or_empty(last_q->getColumn(0));
    last_q->reset();
    const NewestLot lot = newest_lot(db, item_id);
    out.rows.push_back({item_id, info->code, info->name, info->uom, round_to(sold, 3), round_to(rate, 2),
                        round_to(on_hand, 3), round_to(days_left, 1), suggest, last_sold, lot.supplier, lot.cost});
  }
  // net is a map, so rows come in item-id order, and the stable sort keeps that order among equal
  // days_left.
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [](const ToBuyRow& a, const ToBuyRow& b) { return a.days_left < b.days_left; });
  return out;
}

// Sales and returns count only when the document has a store, and on-hand stock only from
// warehouses tied to a store. An item becomes a candidate by being sold or held in a store;
// returns alone never add one. With no stores the plan carries only its settings and days_of_data.
ReplenishmentPlan compute_replenishment(Db& db, const std::string& today) {
  const ReplenishConfig cfg = replenish_config(db);
  ReplenishmentPlan plan;
  plan.velocity_days = cfg.velocity_days;
  plan.cover_default = cfg.cover_default;
  plan.days_of_data = days_of_data(db, cfg.velocity_days, today);
  const std::vector<StoreInfo> stores = list_stores(db, true);
  if (stores.empty()) return plan;
  const std::string start = add_days(today, -cfg.velocity_days);

  using Key = std::pair<int64_t, int64_t>;  // store, item
  std::map<Key, double> net, on_hand;
  std::set<int64_t> candidates;
  {
    SQLite::Statement q(db,
                        "SELECT s.store_id, sl.item_id, SUM(sl.qty) FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
                        "WHERE s.status = 'posted' AND s.doc_date >= ? AND s.store_id IS NOT NULL "
                        "GROUP BY s.store_id, sl.item_id");
    q.bind(1, start);
    while (q.executeStep()) {
      net[{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()}] = number_or_zero(q.getColumn(2));
      candidates.insert(q.getColumn(1).getInt64());
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT r.store_id, rl.item_id, SUM(rl.qty) FROM sales_return_line rl "
                        "JOIN sales_return r ON r.id = rl.return_id WHERE r.status = 'posted' AND r.doc_date >= ? "
                        "AND r.store_id IS NOT NULL GROUP BY r.store_id, rl.item_id");
    q.bind(1, start);
    while (q.executeStep()) {
      auto it = net.find({q.getColumn(0).getInt64(), q.getColumn(1).getInt64()});
      if (it != net.end()) it->second -= number_or_zero(q.getColumn(2));
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT w.store_id, l.item_id, SUM(l.qty_remaining) FROM lot l "
                        "JOIN warehouse w ON w.id = l.warehouse_id WHERE w.store_id IS NOT NULL "
                        "GROUP BY w.store_id, l.item_id");
    while (q.executeStep()) {
      on_hand[{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()}] = number_or_zero(q.getColumn(2));
      candidates.insert(q.getColumn(1).getInt64());
    }
  }
  auto at = [](const std::map<Key, double>& m, int64_t store, int64_t item) {
    auto it = m.find({store, item});
    return it == m.end() ? 0.0 : it->second;
  };

  for (const int64_t item_id : candidates) {
    const auto info = item_info(db, item_id);
    if (!info || !info->active) continue;
    PlanItem p;
    p.item_id = item_id;
    p.code = info->code;
    p.name = info->name;
    p.uom = info->uom;
    // The item's own cover is used when it is positive; otherwise the configured default applies.
    p.cover_days = info->cover > 0 ? static_cast<int>(info->cover) : cfg.cover_default;
    double deficits = 0;
    for (const auto& s : stores) {
      const double held = at(on_hand, s.id, item_id);
      // When returns exceed sales at a store, its rate is zero, not negative.
      const double rate = std::max(0.0, at(net, s.id, item_id)) / plan.days_of_data;
      const double required = rate * p.cover_days;
      // Example: 50 held at a rate of 1 over a 30-day cover gives required 30, surplus 20 and
      // deficit 0. Surplus and deficit stay unrounded so the transfer arithmetic below works on
      // exact values.
      PlanPosition pos{s.id, s.code, s.name, round_to(held, 2), round_to(rate, 3), round_to(required, 2),
                       std::nullopt, std::max(0.0, held - required), std::max(0.0, required - held)};
      if (rate > EPS_ZERO) pos.days_cover = round_to(held / rate, 1);
      deficits += pos.deficit;
      p.positions.push_back(pos);
    }
    // Items with no deficit at any store are dropped, even when some store holds a surplus.
    if (deficits <= EPS_ZERO) continue;

    struct Side {
      std::size_t pos;  // index into positions, which is store order
      double left;
    };
    std::vector<Side> donors, receivers;
    for (std::size_t i = 0; i < p.positions.size(); ++i) {
      if (p.positions[i].surplus > EPS_ZERO) donors.push_back({i, p.positions[i].surplus});
      if (p.positions[i].deficit > EPS_ZERO) receivers.push_back({i, p.positions[i].deficit});
    }
    // The largest deficit is served first. Before each receiver, donors are sorted again by what
    // they have left, with ties going to store order, so the fullest donor gives first. Example: a
    // deficit of 25 against donors with 20 and 10 takes 20, then 5, leaving the second donor with
    // 5 for the next receiver.
    std::stable_sort(receivers.begin(), receivers.end(), [](const Side& a, const Side& b) { return a.left > b.left; });
    for (auto& r : receivers) {
      std::stable_sort(donors.begin(), donors.end(), [](const Side& a, const Side& b) {
        return a.left > b.left || (a.left == b.left && a.pos < b.pos);
      });
      for (auto& d : donors) {
        if (r.left <= EPS_ZERO) break;
        const double move = std::min(r.left, d.left);
        if (move <= EPS_ZERO) continue;
        const auto& from = p.positions[d.pos];
        const auto& to = p.positions[r.pos];
        // Only the reported quantity is rounded up; left is reduced by the exact move.
        p.transfers.push_back({from.store_id, to.store_id, from.code, to.code, whole_up(move)});
        d.left -= move;
        r.left -= move;
      }
    }
    double still = 0;
    // Whatever deficit no donor covered becomes the quantity to buy, rounded up to whole units.
    for (const auto& r : receivers) still += std::max(0.0, r.left);
    p.buy_qty = whole_up(still);
    for (const auto& pos : p.positions)
      if (pos.onhand > EPS_ZERO && pos.surplus <= EPS_ZERO) p.protected_sources.push_back(pos.store_id);
    const NewestLot lot = newest_lot(db, item_id);
    p.supplier = lot.supplier;
    p.last_cost = lot.cost;
    plan.items.push_back(std::move(p));
  }
  // Candidates come from a set in item-id order, and the stable sort keeps that order among items
  // that tie on buy_qty and transfer count.
  std::stable_sort(plan.items.begin(), plan.items.end(), [](const PlanItem& a, const PlanItem& b) {
    if (a.buy_qty != b.buy_qty) return a.buy_qty > b.buy_qty;
    return a.transfers.size() > b.transfers.size();
  });
  return plan;
}

}  // namespace qb
