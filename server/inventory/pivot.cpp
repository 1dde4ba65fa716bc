// Stock per store: the local branches from their lots, other branches from their last sync report.
#include <algorithm>

#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"

namespace qb {

// Columns come first: the active local stores in list_stores order, each with its numeric store id
// turned into a string as the column id. Peer columns follow, and each of those uses its store
// code as the column id. Every cell below is looked up by that column id.
StockPivot stock_by_store(Db& db) {
  StockPivot out;
  std::set<std::string> local_codes;
  for (const auto& s : list_stores(db, true)) {
    out.stores.push_back({std::to_string(s.id), s.code, s.name, false, ""});
    local_codes.insert(s.code);
  }

  // (item id -> column id -> qty) for the local stores.
  std::map<int64_t, std::map<std::string, double>> local;
  {
    // Only lots with stock left count toward a local branch. The lot's warehouse must belong to a
    // store and must not be an in-transit warehouse.
    SQLite::Statement q(db,
                        "SELECT w.store_id, l.item_id, SUM(l.qty_remaining) FROM lot l "
                        "JOIN warehouse w ON w.id = l.warehouse_id "
                        "WHERE l.qty_remaining > 0 AND w.store_id IS NOT NULL AND COALESCE(w.in_transit, 0) = 0 "
                        "GROUP BY w.store_id, l.item_id");
    // Column 1 is the item id and column 0 the store id, stringified so it matches the column ids
    // built above.
    while (q.executeStep())
      local[q.getColumn(1).getInt64()][std::to_string(q.getColumn(0).getInt64())] = q.getColumn(2).getDouble();
  }

  // Peers: store codes reported by sync that are not local stores. Newest reports are read last,
  // so their names, dates and quantities win.
  std::map<std::string, PivotColumn> peers;
  std::map<std::string, std::map<std::string, double>> peer_qty;  // item code -> store code -> qty
  // Without the sync table there are no peer columns, only local ones.
  if (table_exists(db, "stock_snapshot")) {
    SQLite::Statement q(db,
                        "SELECT store_code, store_name, updated_at, item_code, qty FROM stock_snapshot "
                        "WHERE store_code IS NOT NULL AND trim(store_code) <> '' "
                        "ORDER BY COALESCE(updated_at, ''), node, item_code");
    while (q.executeStep()) {
      const std::string code = q.getColumn(0).getString();
      // A report that carries a local store's code is skipped, so local lots alone fill local
      // columns.
      if (local_codes.count(code)) continue;
      const std::string name = q.getColumn(1).isNull() ? "" : q.getColumn(1).getString();
      // Each row overwrites the column, so its name and as_of come from the last report read. An
      // empty or null name falls back to the code.
      peers[code] = {code, code, name.empty() ? code : name, true,
                     q.getColumn(2).isNull() ? "" : q.getColumn(2).getString()};
      // Keyed by item code, which is what the item rows are matched on below. An item missing from
      // the newest report keeps the quantity from an older one.
      peer_qty[q.getColumn(3).getString()][code] = q.getColumn(4).getDouble();
    }
  }
  for (auto& [code, col] : peers) out.stores.push_back(col);  // std::map: sorted by code

  SQLite::Statement items(db,
                          "SELECT id, code, name, COALESCE(uom, '') FROM item "
                          "WHERE active = 1 AND COALESCE(is_service, 0) = 0 ORDER BY name, id");
  while (items.executeStep()) {
    PivotRow row{items.getColumn(1).getString(), items.getColumn(2).getString(), items.getColumn(3).getString(), {}, 0};
    // operator[] gives an empty map for an item with no local lots, so its local cells come out 0.
    const auto& mine = local[items.getColumn(0).getInt64()];
    const auto peer_it = peer_qty.find(row.code);
    for (const auto& col : out.stores) {
      double qty = 0;
      if (!col.peer) {
        auto it = mine.find(col.id);
        if (it != mine.end()) qty = it->second;
      } else if (peer_it != peer_qty.end()) {
        auto it = peer_it->second.find(col.id);
        if (it != peer_it->second.end()) qty = it->second;
      }
      // Every column gets a cell, zeros included, so per has one entry per store.
      row.per[col.id] = qty;
      row.total += qty;
    }
    // Items with nothing anywhere are left out. For example, an item at 0 in every store totals 0
    // and gets no row.
    if (row.total > EPS_ZERO) out.rows.push_back(std::move(row));
  }
  return out;
}

json stock_pivot_json(const StockPivot& pivot) {
  json stores = json::array(), rows = json::array();
  for (const auto& c : pivot.stores) {
    // Local column ids go back to numbers for the client, while peer ids stay as store-code
    // strings.
    json id = c.peer ? json(c.id) : json(std::stoll(c.id));
    stores.push_back({{"id", id}, {"code", c.code}, {"name", c.name}, {"peer", c.peer}, {"as_of", c.as_of}});
  }
  for (const auto& r : pivot.rows) {
    json per = json::object(), cells = json::array();
    for (const auto& c : pivot.stores) {
      // cells repeats per in column order, so it can be read by position alongside stores.
      const double qty = r.per.count(c.id) ? r.per.at(c.id) : 0.0;
      per[c.id] = qty;
      cells.push_back(qty);
    }
    rows.push_back({{"code", r.code}, {"name", r.name}, {"uom", r.uom}, {"per", per}, {"total", r.total},
                    {"cells", cells}});
  }
  return {{"stores", stores}, {"rows", rows}};
}

}  // namespace qb
