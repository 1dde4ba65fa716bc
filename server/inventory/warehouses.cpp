// Warehouses: the list with stock and value, create/edit, store assignment, delete while unused,
// and the quick-create used by document screens.
#include <cstdio>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

struct WarehouseRow {
  int64_t id = 0;
  std::string code;
};

std::optional<WarehouseRow> find_warehouse(Db& db, int64_t wid) {
  SQLite::Statement q(db, "SELECT id, code FROM warehouse WHERE id = ?");
  q.bind(1, wid);
  if (!q.executeStep()) return std::nullopt;
  return WarehouseRow{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

// Another warehouse already holds the code.
bool code_taken(Db& db, const std::string& code, std::optional<int64_t> except = std::nullopt) {
  SQLite::Statement q(db, "SELECT id FROM warehouse WHERE code = ?");
  q.bind(1, code);
  while (q.executeStep())
    if (!except || q.getColumn(0).getInt64() != *except) return true;
  return false;
}

std::string dup_text(const std::string& code) { return "Code already exists: " + code; }

Response to_warehouses(Context& ctx, const std::string& msg, const char* level = "success") {
  ctx.flash(msg, level);
  return Response::redirect("/warehouses");
}

bool ticked(const std::string& v) {
  const std::string t = lower(trim(v));
  return t == "1" || t == "on" || t == "true";
}

int64_t insert_warehouse(Db& db, const std::string& code, const std::string& name) {
  // No store given: the attribution trigger gives it the acting user's store.
  SQLite::Statement ins(db, "INSERT INTO warehouse(code, name, active) VALUES(?, ?, 1)");
  ins.bind(1, code);
  ins.bind(2, name);
  ins.exec();
  return last_insert_id(db);
}

Response warehouses_page(Context& ctx) {
  Db db = ctx.connect();
  const auto in_use = warehouses_in_use(db);
  json stores = json::array();
  std::map<int64_t, std::string> store_names;
  for (const auto& s : list_stores(db, true)) {
    stores.push_back({{"id", std::to_string(s.id)}, {"code", s.code}, {"name", s.name}});
    store_names[s.id] = s.name;
  }
  SQLite::Statement q(db,
                      "SELECT w.id, w.code, w.name, COALESCE(w.active, 0), w.store_id, COALESCE(w.in_transit, 0), "
                      "s.name, COALESCE(SUM(l.qty_remaining), 0), "
                      "COALESCE(SUM(l.qty_remaining * COALESCE(l.unit_cost_tmt, 0)), 0) "
                      "FROM warehouse w LEFT JOIN store s ON s.id = w.store_id "
                      "LEFT JOIN lot l ON l.warehouse_id = w.id AND l.qty_remaining > 0 "
                      "GROUP BY w.id ORDER BY COALESCE(w.active, 0) DESC, w.id");
  json rows = json::array();
  double total_value = 0;
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    std::optional<int64_t> store;
    if (!q.getColumn(4).isNull()) store = q.getColumn(4).getInt64();
    json store_options = json::array();
    for (const auto& s : stores)
      store_options.push_back({{"value", s["id"]},
                               {"label", s["name"]},
                               {"selected", store && std::to_string(*store) == s["id"].get<std::string>()}});
    const double value = q.getColumn(8).getDouble();
    total_value += value;
    rows.push_back({{"id", std::to_string(id)},
                    {"code", q.getColumn(1).getString()},
                    {"name", q.getColumn(2).getString()},
                    {"active", q.getColumn(3).getInt64() == 1},
                    {"store_id", store ? json(std::to_string(*store)) : json(nullptr)},
                    {"store_name", q.getColumn(6).isNull() ? "" : q.getColumn(6).getString()},
                    {"in_transit", q.getColumn(5).getInt64() != 0},
                    {"stock_qty", format_qty(q.getColumn(7).getDouble())},
                    {"stock_val_tmt", format_money(value)},
                    {"deletable", in_use.count(id) == 0},
                    {"store_options", store_options}});
  }
  return ctx.render("warehouses.html", {{"title", ctx.t("wh.title")},
                                        {"rows", rows},
                                        {"stores", stores},
                                        {"total_val_tmt", format_money(total_value)}});
}

Response save_warehouse(Context& ctx) {
  const std::string raw_id = trim(ctx.form_or("id"));
  std::string code = inventory_detail::upper_code(ctx.form_or("code"));
  const std::string name = trim(ctx.form_or("name"));
  if (name.empty()) return to_warehouses(ctx, "Name required", "danger");
  Db db = ctx.connect();
  Tx tx(db);
  if (!raw_id.empty()) {
    auto wid = parse_int(raw_id);
    auto existing = wid ? find_warehouse(db, *wid) : std::nullopt;
    if (!existing) throw HttpError(404, "Warehouse not found");
    // A blank code keeps the current one: documents and people know the warehouse by it.
    if (code.empty()) code = existing->code;
    if (code_taken(db, code, existing->id)) return to_warehouses(ctx, dup_text(code), "danger");
    SQLite::Statement upd(db, "UPDATE warehouse SET code = ?, name = ?, active = ? WHERE id = ?");
    upd.bind(1, code);
    upd.bind(2, name);
    upd.bind(3, ticked(ctx.form_or("active")) ? 1 : 0);
    upd.bind(4, existing->id);
    upd.exec();
    audit_action(db, ctx, "warehouse_update", "warehouse", existing->id, code);
  } else {
    if (code.empty()) code = next_warehouse_code(db);
    if (code_taken(db, code)) return to_warehouses(ctx, dup_text(code), "danger");
    const int64_t id = insert_warehouse(db, code, name);
    audit_action(db, ctx, "warehouse_create", "warehouse", id, code);
  }
  tx.commit();
  return to_warehouses(ctx, ctx.t("wh.saved"));
}

// A text field of a JSON body: strings as they are, numbers in their text form, else empty.
std::string body_text(const json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  if (it == body.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

Response create_warehouse_api(Context& ctx) {
  const json& body = ctx.body_json();
  std::string code = inventory_detail::upper_code(body_text(body, "code"));
  const std::string name = trim(body_text(body, "name"));
  if (name.empty()) throw HttpError(400, "name required");
  Db db = ctx.connect();
  const int64_t id = run_posting(db, [&] {
    if (code.empty()) code = next_warehouse_code(db);
    if (code_taken(db, code)) throw HttpError(400, dup_text(code));
    const int64_t wid = insert_warehouse(db, code, name);
    audit_action(db, ctx, "warehouse_create_api", "warehouse", wid, code);
    return wid;
  });
  return Response::json_body({{"id", id}, {"code", code}, {"name", name}});
}

Response assign_store(Context& ctx) {
  const int64_t wid = ctx.path_int("wid");
  std::optional<int64_t> store;
  if (auto v = parse_number(ctx.form_or("store_id"))) store = static_cast<int64_t>(*v);
  Db db = ctx.connect();
  if (!find_warehouse(db, wid)) throw HttpError(404, "Warehouse not found");
  if (store) {
    SQLite::Statement q(db, "SELECT 1 FROM store WHERE id = ?");
    q.bind(1, *store);
    if (!q.executeStep()) throw HttpError(400, "bad store");
  }
  SQLite::Statement upd(db, "UPDATE warehouse SET store_id = ? WHERE id = ?");
  if (store) upd.bind(1, *store);
  else upd.bind(1);
  upd.bind(2, wid);
  upd.exec();
  return to_warehouses(ctx, ctx.t("usr.store_set"));
}

Response delete_warehouse(Context& ctx) {
  const int64_t wid = ctx.path_int("wid");
  Db db = ctx.connect();
  Tx tx(db);
  auto wh = find_warehouse(db, wid);
  if (!wh) throw HttpError(404, "Warehouse not found");
  if (warehouses_in_use(db).count(wid)) return to_warehouses(ctx, ctx.t("wh.del_in_use"), "danger");
  SQLite::Statement del(db, "DELETE FROM warehouse WHERE id = ?");
  del.bind(1, wid);
  del.exec();
  audit_action(db, ctx, "warehouse_delete", "warehouse", wid, wh->code);
  tx.commit();
  return to_warehouses(ctx, ctx.t("wh.deleted"));
}

}  // namespace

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
    if (!table_exists(db, table)) continue;
    // Identifiers come from the fixed table above, never from input.
    SQLite::Statement q(db, std::string("SELECT DISTINCT ") + column + " FROM " + table + " WHERE " + column +
                                " IS NOT NULL");
    while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
  }
  return out;
}

std::string next_warehouse_code(Db& db) {
  int64_t n = query_int(db, "SELECT COUNT(*) FROM warehouse").value_or(0) + 1;
  for (;; ++n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "WH-%02lld", static_cast<long long>(n));
    if (!code_taken(db, buf)) return buf;
  }
}

namespace inventory_detail {

void register_warehouse_routes(Router& r) {
  r.get("/warehouses", warehouses_page, {role(MANAGEMENT)});
  r.post("/warehouses/save", save_warehouse, {role(MANAGEMENT)});
  r.post("/warehouses/{wid:int}/store", assign_store, {role(MANAGEMENT)});
  r.post("/warehouses/{wid:int}/delete", delete_warehouse, {role(MANAGEMENT)});
  r.post("/api/warehouses/create", create_warehouse_api, {role(OPERATIONS), sections({"warehouse"})});
}

}  // namespace inventory_detail

}  // namespace qb
