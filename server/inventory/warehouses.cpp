// Warehouses: which are in use, their codes, and the statements behind their page (warehouse_routes.cpp).
#include <cstdio>

#include "frame/num.h"
#include "frame/text.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

// Collects the id of every warehouse referenced by any listed column, as one set across all
// tables.
std::set<int64_t> warehouses_in_use(Db& db) {
  // Stock counts name their warehouse too: without them here a delete would end in a foreign-key
  // failure instead of the in-use message.
  static const std::pair<const char*, const char*> refs[] = {
      {"lot", "warehouse_id"},          {"purchase_line", "warehouse_id"},
      {"sale_line", "warehouse_id"},    {"customer_order_line", "warehouse_id"},
      {"purchase_return_line", "warehouse_id"}, {"sales_return_line", "warehouse_id"},
      {"stock_transfer", "from_wh_id"}, {"stock_transfer", "to_wh_id"},
      {"stock_count", "warehouse_id"}};
  std::set<int64_t> out;
  for (const auto& [table, column] : refs) {
    // A table absent from this company database cannot reference a warehouse, so it is skipped
    // rather than queried.
    if (!table_exists(db, table)) continue;
    // Identifiers come from the fixed table above, never from input.
    SQLite::Statement q(db, std::string("SELECT DISTINCT ") + column + " FROM " + table + " WHERE " + column +
                                " IS NOT NULL");
    while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
  }
  return out;
}

// Starts at the warehouse count plus one and steps up until a code is free: with three warehouses
// it tries WH-04 first, and if deletions or hand-typed codes make that taken it moves on to WH-05
// and so on.
std::string next_warehouse_code(Db& db) {
  int64_t n = query_int(db, "SELECT COUNT(*) FROM warehouse").value_or(0) + 1;
  for (;; ++n) {
    char buf[32];
    // %02lld pads to at least two digits, so 7 gives WH-07 while 100 gives WH-100.
    std::snprintf(buf, sizeof buf, "WH-%02lld", static_cast<long long>(n));
    if (!inventory_detail::warehouse_code_taken(db, buf)) return buf;
  }
}

namespace inventory_detail {

// Reads only id and code, enough for the existence checks and audit notes of the routes.
std::optional<WarehouseRow> find_warehouse(Db& db, int64_t wid) {
  SQLite::Statement q(db, "SELECT id, code FROM warehouse WHERE id = ?");
  q.bind(1, wid);
  if (!q.executeStep()) return std::nullopt;
  return WarehouseRow{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

// except lets a warehouse keep its own code on edit; every row with the code is walked, so any
// other row holding it counts as taken.
bool warehouse_code_taken(Db& db, const std::string& code, std::optional<int64_t> except) {
  SQLite::Statement q(db, "SELECT id FROM warehouse WHERE code = ?");
  q.bind(1, code);
  while (q.executeStep())
    if (!except || q.getColumn(0).getInt64() != *except) return true;
  return false;
}

std::vector<WarehouseListRow> warehouse_list(Db& db) {
  // One row per warehouse even without stock, because lots are left-joined and their sums default
  // to 0; only lots with stock left are joined, a lot without a unit cost adds quantity but no
  // value, and active warehouses come first, each group in id order.
  SQLite::Statement q(db,
                      "SELECT w.id, w.code, w.name, COALESCE(w.active, 0), w.store_id, COALESCE(w.in_transit, 0), "
                      "s.name, COALESCE(SUM(l.qty_remaining), 0), "
                      "COALESCE(SUM(l.qty_remaining * COALESCE(l.unit_cost_tmt, 0)), 0) "
                      "FROM warehouse w LEFT JOIN store s ON s.id = w.store_id "
                      "LEFT JOIN lot l ON l.warehouse_id = w.id AND l.qty_remaining > 0 "
                      "GROUP BY w.id ORDER BY COALESCE(w.active, 0) DESC, w.id");
  std::vector<WarehouseListRow> out;
  while (q.executeStep()) {
    WarehouseListRow r;
    r.id = q.getColumn(0).getInt64();
    r.code = q.getColumn(1).getString();
    r.name = q.getColumn(2).getString();
    // Only a stored 1 reads as active; null became 0 in the query, and any other value is inactive
    // too.
    r.active = q.getColumn(3).getInt64() == 1;
    // A null store_id stays unset, and a warehouse without a store gets a blank store_name.
    if (!q.getColumn(4).isNull()) r.store_id = q.getColumn(4).getInt64();
    r.in_transit = q.getColumn(5).getInt64() != 0;
    r.store_name = q.getColumn(6).isNull() ? "" : q.getColumn(6).getString();
    r.stock_qty = q.getColumn(7).getDouble();
    r.stock_value = q.getColumn(8).getDouble();
    out.push_back(std::move(r));
  }
  return out;
}

int64_t insert_warehouse(Db& db, const std::string& code, const std::string& name) {
  // No store given: the attribution trigger gives it the acting user's store.
  SQLite::Statement ins(db, "INSERT INTO warehouse(code, name, active) VALUES(?, ?, 1)");
  ins.bind(1, code);
  ins.bind(2, name);
  ins.exec();
  // The new id is read right after the insert on the same connection.
  return last_insert_id(db);
}

void update_warehouse(Db& db, int64_t wid, const std::string& code, const std::string& name, bool active) {
  SQLite::Statement upd(db, "UPDATE warehouse SET code = ?, name = ?, active = ? WHERE id = ?");
  upd.bind(1, code);
  upd.bind(2, name);
  upd.bind(3, active ? 1 : 0);
  upd.bind(4, wid);
  upd.exec();
}

void set_warehouse_store(Db& db, int64_t wid, std::optional<int64_t> store_id) {
  SQLite::Statement upd(db, "UPDATE warehouse SET store_id = ? WHERE id = ?");
  // Without a store the parameter is bound to NULL, which detaches the warehouse from any store.
  if (store_id) upd.bind(1, *store_id);
  else upd.bind(1);
  upd.bind(2, wid);
  upd.exec();
}

// Book stock per active item in one warehouse: every lot of that item there is summed, negative
// remainders included, and items whose total lies within EPS_ZERO of zero are dropped.
json warehouse_book_stock(Db& db, int64_t wh) {
  SQLite::Statement q(db,
                      "SELECT i.id, i.code, i.name, COALESCE(i.uom, ''), SUM(l.qty_remaining), "
                      "SUM(l.qty_remaining * COALESCE(l.unit_cost_tmt, 0)) "
                      "FROM lot l JOIN item i ON i.id = l.item_id "
                      "WHERE l.warehouse_id = ? AND i.active = 1 "
                      "GROUP BY i.id HAVING ABS(SUM(l.qty_remaining)) > ? ORDER BY i.name, i.id");
  q.bind(1, wh);
  q.bind(2, EPS_ZERO);
  json out = json::array();
  while (q.executeStep()) {
    const double book = q.getColumn(4).getDouble();
    const double value = q.getColumn(5).getDouble();
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", q.getColumn(1).getString()},
                   {"name", q.getColumn(2).getString()},
                   {"uom", q.getColumn(3).getString()},
                   {"book", book},
                   {"cost_tmt", book > 0 ? value / book : 0.0}});
  }
  return out;
}

// Deletes only the row; delete_warehouse checks warehouses_in_use before calling this.
void delete_warehouse_row(Db& db, int64_t wid) {
  SQLite::Statement del(db, "DELETE FROM warehouse WHERE id = ?");
  del.bind(1, wid);
  del.exec();
}

}  // namespace inventory_detail

}  // namespace qb
