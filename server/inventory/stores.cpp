// Stores: the branches of the business, their page and routes, and the shared cost centre.
#include <algorithm>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

constexpr const char* kSharedCode = "SHARED";

std::optional<double> opt_double(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getDouble();
}

std::string opt_text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

std::vector<WarehouseRef> sellable_warehouses(Db& db, std::optional<int64_t> store_id) {
  std::string sql = "SELECT id, code, name FROM warehouse WHERE active = 1 AND COALESCE(in_transit, 0) = 0";
  if (store_id) sql += " AND store_id = ?";
  sql += " ORDER BY id";
  auto q = db.cached(sql);
  if (store_id) q.bind(1, *store_id);
  std::vector<WarehouseRef> out;
  while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString()});
  return out;
}

bool store_exists(Db& db, int64_t sid) {
  SQLite::Statement q(db, "SELECT 1 FROM store WHERE id = ?");
  q.bind(1, sid);
  return q.executeStep();
}

bool warehouse_code_taken(Db& db, const std::string& code) {
  SQLite::Statement q(db, "SELECT 1 FROM warehouse WHERE code = ?");
  q.bind(1, code);
  return q.executeStep();
}

// The store's first warehouse takes the store's code, or CODE-2, CODE-3, ... when that is taken.
std::string first_warehouse_code(Db& db, const std::string& store_code) {
  if (!warehouse_code_taken(db, store_code)) return store_code;
  for (int n = 2;; ++n) {
    std::string candidate = store_code + "-" + std::to_string(n);
    if (!warehouse_code_taken(db, candidate)) return candidate;
  }
}

Response to_stores(Context& ctx, const char* key, const char* level = "success") {
  ctx.flash(ctx.t(key), level);
  return Response::redirect("/settings/stores");
}

// A number for an input's value: shortest form, whole numbers without ".0".
std::string input_number(double v) {
  std::string t = number_text(v);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

// A target from the form: blank or not a number is stored as null.
std::optional<double> target_from_form(const std::string& raw) { return parse_number(raw); }

std::map<int64_t, int64_t> counts_by_store(Db& db, const std::string& sql) {
  std::map<int64_t, int64_t> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep())
    if (!q.getColumn(0).isNull()) out[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
  return out;
}

Response stores_page(Context& ctx) {
  Db db = ctx.connect();
  auto sales = counts_by_store(db, "SELECT store_id, COUNT(*) FROM sale GROUP BY store_id");
  auto staff = counts_by_store(db, "SELECT store_id, COUNT(*) FROM app_user WHERE active = 1 GROUP BY store_id");
  json stores = json::array(), sale_counts = json::object(), staff_counts = json::object();
  for (const auto& s : list_stores(db)) {
    const std::string id = std::to_string(s.id);
    const std::string n_sales = std::to_string(sales.count(s.id) ? sales[s.id] : 0);
    const std::string n_staff = std::to_string(staff.count(s.id) ? staff[s.id] : 0);
    sale_counts[id] = n_sales;
    staff_counts[id] = n_staff;
    stores.push_back({{"id", id},
                      {"code", s.code},
                      {"name", s.name},
                      {"address", s.address},
                      {"phone", s.phone},
                      {"daily_target_tmt", s.daily_target_tmt ? input_number(*s.daily_target_tmt) : ""},
                      {"monthly_target_tmt", s.monthly_target_tmt ? input_number(*s.monthly_target_tmt) : ""},
                      {"daily_target_fmt", s.daily_target_tmt ? format_money(*s.daily_target_tmt) : ""},
                      {"monthly_target_fmt", s.monthly_target_tmt ? format_money(*s.monthly_target_tmt) : ""},
                      {"active", s.active},
                      {"sale_count", n_sales},
                      {"staff_count", n_staff}});
  }
  return ctx.render("settings_stores.html", {{"title", ctx.t("st.title")},
                                             {"stores", stores},
                                             {"sale_counts", sale_counts},
                                             {"staff_counts", staff_counts}});
}

Response create_store(Context& ctx) {
  const std::string code = inventory_detail::upper_code(ctx.form_or("code"));
  const std::string name = trim(ctx.form_or("name"));
  if (code.empty() || name.empty()) return to_stores(ctx, "st.bad_input", "danger");
  Db db = ctx.connect();
  Tx tx(db);
  // SHARED is the company-wide cost centre's code: a branch under it would be taken for it.
  SQLite::Statement dup(db, "SELECT 1 FROM store WHERE code = ?");
  dup.bind(1, code);
  if (dup.executeStep() || code == kSharedCode) return to_stores(ctx, "st.dup", "danger");

  SQLite::Statement ins(db, "INSERT INTO store(code, name, address, phone, is_shared, active) VALUES(?, ?, ?, ?, 0, 1)");
  ins.bind(1, code);
  ins.bind(2, name);
  ins.bind(3, trim(ctx.form_or("address")));
  ins.bind(4, trim(ctx.form_or("phone")));
  ins.exec();
  const int64_t sid = last_insert_id(db);

  SQLite::Statement wh(db, "INSERT INTO warehouse(code, name, active, store_id) VALUES(?, ?, 1, ?)");
  wh.bind(1, first_warehouse_code(db, code));
  wh.bind(2, name);
  wh.bind(3, sid);
  wh.exec();
  tx.commit();
  return to_stores(ctx, "st.added");
}

Response save_store(Context& ctx) {
  const int64_t sid = ctx.path_int("sid");
  const std::string name = trim(ctx.form_or("name"));
  Db db = ctx.connect();
  if (!store_exists(db, sid)) throw HttpError(404, "Store not found");
  if (name.empty()) return to_stores(ctx, "st.bad_input", "danger");
  SQLite::Statement upd(db,
                        "UPDATE store SET name = ?, address = ?, phone = ?, daily_target_tmt = ?, "
                        "monthly_target_tmt = ? WHERE id = ?");
  upd.bind(1, name);
  upd.bind(2, trim(ctx.form_or("address")));
  upd.bind(3, trim(ctx.form_or("phone")));
  int i = 4;
  for (const char* field : {"daily_target_tmt", "monthly_target_tmt"}) {
    if (auto v = target_from_form(ctx.form_or(field))) upd.bind(i, *v);
    else upd.bind(i);
    ++i;
  }
  upd.bind(6, sid);
  upd.exec();
  return to_stores(ctx, "st.saved");
}

Response toggle_store(Context& ctx) {
  const int64_t sid = ctx.path_int("sid");
  Db db = ctx.connect();
  Tx tx(db);
  bool active = false, shared = false;
  {
    SQLite::Statement q(db, "SELECT COALESCE(active, 0), COALESCE(is_shared, 0) FROM store WHERE id = ?");
    q.bind(1, sid);
    if (!q.executeStep()) throw HttpError(404, "Store not found");
    active = q.getColumn(0).getInt64() == 1;
    shared = q.getColumn(1).getInt64() != 0;
  }
  if (active) {
    if (!shared && store_count(db) <= 1) return to_stores(ctx, "st.last_store", "danger");
    // Its users move to the lowest-id other active branch; never to the shared cost centre,
    // which is no branch anyone works in.
    SQLite::Statement move(db,
                           "UPDATE app_user SET store_id = (SELECT id FROM store WHERE active = 1 "
                           "AND COALESCE(is_shared, 0) = 0 AND id <> ?1 ORDER BY id LIMIT 1) "
                           "WHERE store_id = ?1 AND EXISTS (SELECT 1 FROM store WHERE active = 1 "
                           "AND COALESCE(is_shared, 0) = 0 AND id <> ?1)");
    move.bind(1, sid);
    move.exec();
  }
  SQLite::Statement upd(db, "UPDATE store SET active = ? WHERE id = ?");
  upd.bind(1, active ? 0 : 1);
  upd.bind(2, sid);
  upd.exec();
  tx.commit();
  return to_stores(ctx, "st.active_set");
}

}  // namespace

std::vector<StoreInfo> list_stores(Db& db, bool active_only) {
  std::string sql =
      "SELECT id, code, name, address, phone, daily_target_tmt, monthly_target_tmt, COALESCE(active, 0) "
      "FROM store WHERE COALESCE(is_shared, 0) = 0";
  if (active_only) sql += " AND active = 1";
  sql += " ORDER BY COALESCE(active, 0) DESC, id";
  SQLite::Statement q(db, sql);
  std::vector<StoreInfo> out;
  while (q.executeStep()) {
    out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   opt_text(q.getColumn(3)), opt_text(q.getColumn(4)), opt_double(q.getColumn(5)),
                   opt_double(q.getColumn(6)), q.getColumn(7).getInt64() == 1});
  }
  return out;
}

int64_t store_count(Db& db) noexcept {
  try {
    return query_int(db, "SELECT COUNT(*) FROM store WHERE active = 1 AND COALESCE(is_shared, 0) = 0").value_or(1);
  } catch (...) {
    return 1;
  }
}

int64_t shared_store_id(Db& db) {
  if (auto id = query_int(db, "SELECT id FROM store WHERE code = 'SHARED'")) return *id;
  SQLite::Statement ins(db, "INSERT INTO store(code, name, is_shared, active) VALUES(?, 'Shared / HQ', 1, 1)");
  ins.bind(1, kSharedCode);
  ins.exec();
  return last_insert_id(db);
}

std::vector<WarehouseRef> store_warehouses(Db& db, std::optional<int64_t> store_id) {
  if (!store_id || store_count(db) <= 1) return sellable_warehouses(db, std::nullopt);
  auto own = sellable_warehouses(db, store_id);
  return own.empty() ? sellable_warehouses(db, std::nullopt) : own;
}

namespace inventory_detail {

void register_store_routes(Router& r) {
  r.get("/settings/stores", stores_page, {role(ADMIN_ONLY)});
  r.post("/settings/stores/create", create_store, {role(ADMIN_ONLY)});
  r.post("/settings/stores/{sid:int}/save", save_store, {role(ADMIN_ONLY)});
  r.post("/settings/stores/{sid:int}/active", toggle_store, {role(ADMIN_ONLY)});
}

}  // namespace inventory_detail

}  // namespace qb
