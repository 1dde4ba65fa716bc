// Helpers shared by the inventory sources; not part of the subsystem's public face.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"
#include "frame/router.h"
#include "frame/sql.h"
#include "inventory/inventory.h"

namespace qb::inventory_detail {

// Writers run inside the document's transaction; outside one, a failure halfway would leave
// half a document behind.
// A code as stored: trimmed and upper-cased (letters of any script).
std::string upper_code(std::string_view raw);
// Text of a number as "general" form: at most six significant digits, no trailing zeros.
std::string general_number(double v);

// ---- Stores (stores.cpp), for their page ----

bool store_exists(Db& db, int64_t sid);
struct StoreActivity {
  std::map<int64_t, int64_t> sales, staff;  // by store id: sales, active users
};
StoreActivity store_activity(Db& db);

enum class StoreChange { done, duplicate, last_store, unknown };
struct NewStore {
  std::string code, name, address, phone;
};
// The store and its first warehouse; `duplicate` when the code is taken or is the shared cost centre's.
StoreChange create_store(Db& db, const NewStore& s);
struct StoreEdit {
  std::string name, address, phone;
  std::optional<double> daily_target_tmt, monthly_target_tmt;
};
void update_store(Db& db, int64_t sid, const StoreEdit& e);
// Deactivating moves the store's users to the first other active store; the last active store stays
// (`last_store`).
StoreChange toggle_store_active(Db& db, int64_t sid);

// ---- Warehouses (warehouses.cpp), for their page ----

struct WarehouseRow {
  int64_t id = 0;
  std::string code;
};
std::optional<WarehouseRow> find_warehouse(Db& db, int64_t wid);
// Another warehouse than `except` holds the code.
bool warehouse_code_taken(Db& db, const std::string& code, std::optional<int64_t> except = std::nullopt);
struct WarehouseListRow {
  int64_t id = 0;
  std::string code, name, store_name;
  bool active = false, in_transit = false;
  std::optional<int64_t> store_id;
  double stock_qty = 0, stock_value = 0;  // lots with stock left, at their TMT cost
};
// Every warehouse, active first, then by id.
std::vector<WarehouseListRow> warehouse_list(Db& db);
// No store given: the attribution trigger gives it the acting user's store.
int64_t insert_warehouse(Db& db, const std::string& code, const std::string& name);
void update_warehouse(Db& db, int64_t wid, const std::string& code, const std::string& name, bool active);
void set_warehouse_store(Db& db, int64_t wid, std::optional<int64_t> store_id);
void delete_warehouse_row(Db& db, int64_t wid);
// Book quantity per active item of one warehouse, with the average cost of its lots there: the list a
// full stock count starts from. [{id, code, name, uom, book, cost_tmt}]
json warehouse_book_stock(Db& db, int64_t wh);

// ---- Transfers and counts (transfers.cpp, counts.cpp) ----

// One document line per item, in the order items first appear: quantities of one item summed,
// quantities below 0 (and 0 unless `keep_zero`) dropped, items that do not exist and services dropped.
struct MergedLine {
  int64_t item_id = 0;
  double qty = 0;
  std::string code, name, uom;
};
std::vector<MergedLine> merge_stock_lines(Db& db, const std::vector<MoveLine>& lines, bool keep_zero);

void register_lot_routes(Router& r);
void register_store_routes(Router& r);
void register_warehouse_routes(Router& r);
void register_transfer_routes(Router& r);
void register_count_routes(Router& r);
void register_request_routes(Router& r);

}  // namespace qb::inventory_detail
