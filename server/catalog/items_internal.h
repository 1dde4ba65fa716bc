// The item and unit pages' views and operations (item_views.cpp): the SQL behind the item routes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/common.h"

namespace qb::catalog_detail {

// ---- Views, formatted for the pages ----

// Active units for pickers, in list order; a retired unit `selected` still shows, so a save keeps it.
json unit_options(Db& db, const std::string& selected);
// The items page's data (list, search text, whether the user may edit) for `q`.
json items_page_data(Context& ctx, const std::string& q);
// The item list: {rows, wh_break, n_wh_with_stock, multi_wh}; `q` filters by the item search (up to `limit`).
json item_list(Db& db, const std::string& q, int limit);
// One item's own fields, or none when it does not exist.
std::optional<json> item_record(Db& db, int64_t item_id);
// Every lot of the item, oldest first.
json item_lots(Db& db, int64_t item_id);

struct PurchaseHistory {
  json rows;        // newest first
  json cost_stats;  // the last purchase's cost and supplier
  double received = 0, value = 0;
  double last_cost = -1;  // none bought yet: below zero
};
PurchaseHistory item_purchases(Db& db, int64_t item_id);

struct SalesHistory {
  json rows;  // posted sales, newest first
  double sold = 0, value = 0, cogs = 0;
};
SalesHistory item_sales(Db& db, int64_t item_id);

struct OnHand {
  double qty = 0, value = 0;
};
OnHand item_on_hand(Db& db, int64_t item_id);
double item_retail(Db& db, int64_t item_id);

// ---- Operations; each is one write transaction with its audit row ----

struct ItemFields {
  std::string name;
  std::optional<std::string> barcode, brand, category;
  std::string uom;
  double retail = 0, wholesale = 0;
  bool is_service = false;
  std::optional<int64_t> cover_days;
};
// Inserts (no id: the next item code, barcode defaulting to it) or updates the
// item. Returns its id. Refusals: 404 unknown id, 400 a code or barcode another item holds.
int64_t save_item(Db& db, const Context& ctx, const ItemFields& f, std::optional<int64_t> id);

struct QuickItem {
  std::string name, uom;
  std::optional<std::string> barcode, brand, category;
};
// A new item with zero prices from a document screen: {id, code, name, uom}.
json quick_create_item(Db& db, const Context& ctx, const QuickItem& in);
// Refused (400) while lots or document lines name the item.
void delete_item(Db& db, const Context& ctx, int64_t iid);
void deactivate_item(Db& db, const Context& ctx, int64_t iid);
void reset_all_prices(Db& db, const Context& ctx);

// ---- Units of measure ----

// Every unit in list order, each with the id of its row's form.
json unit_rows(Db& db);
struct UnitFields {
  std::string code, name;
  std::optional<std::string> category;
  int64_t sort_order = 0;
  bool active = true;
};
// Inserts the unit, or replaces the fields of the unit with that code.
void save_unit(Db& db, const UnitFields& u);

}  // namespace qb::catalog_detail
