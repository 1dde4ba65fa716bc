// Stores: the branches of the business and the shared cost centre (their page is store_routes.cpp).
#include <algorithm>
#include <map>

#include "frame/log.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

// The reserved code of the company-wide cost centre row. shared_store_id looks it up by the same
// text written literally in its SELECT, so the two must stay equal.
constexpr const char* kSharedCode = "SHARED";

// A null column becomes nullopt, so an unset target stays distinct from a target of 0.
std::optional<double> opt_double(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getDouble();
}

// A null text column reads as an empty string.
std::string opt_text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Returns warehouses that can sell: active and not in transit, limited to one store when store_id
// is given, ordered by id.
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

// Any warehouse row counts, inactive ones included.
bool warehouse_code_taken(Db& db, const std::string& code) {
  SQLite::Statement q(db, "SELECT 1 FROM warehouse WHERE code = ?");
  q.bind(1, code);
  return q.executeStep();
}

// The store's first warehouse takes the store's code, or CODE-2, CODE-3, ... when that is taken.
std::string first_warehouse_code(Db& db, const std::string& store_code) {
  // For example, store code MAIN with MAIN and MAIN-2 already taken yields MAIN-3. The loop has no
  // bound and ends at the first free code.
  if (!warehouse_code_taken(db, store_code)) return store_code;
  for (int n = 2;; ++n) {
    std::string candidate = store_code + "-" + std::to_string(n);
    if (!warehouse_code_taken(db, candidate)) return candidate;
  }
}

// Expects rows of (store id, count). Rows whose store id is null are skipped.
std::map<int64_t, int64_t> counts_by_store(Db& db, const std::string& sql) {
  std::map<int64_t, int64_t> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep())
    if (!q.getColumn(0).isNull()) out[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
  return out;
}

}  // namespace

// Returns branches only, with the shared cost centre excluded. Active ones come first, then the
// rest by id, and a null active reads as inactive.
std::vector<StoreInfo> list_stores(Db& db, bool active_only) {
  std::string sql =
      "SELECT id, code, name, address, phone, daily_target_tmt, monthly_target_tmt, COALESCE(active, 0) "
      "FROM store WHERE COALESCE(is_shared, 0) = 0";
  // Filters to rows whose active is exactly 1.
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

// Counts active branches. When the query yields no value or throws, it answers 1, which makes
// store_warehouses offer every warehouse and makes toggle_store_active refuse to deactivate a
// branch.
int64_t store_count(Db& db) noexcept {
  try {
    return query_int(db, "SELECT COUNT(*) FROM store WHERE active = 1 AND COALESCE(is_shared, 0) = 0").value_or(1);
  } catch (...) {
    log_caught("store count");
    return 1;
  }
}

// Finds the cost centre row, or creates it active with the reserved code, so the caller always
// gets an id.
int64_t shared_store_id(Db& db) {
  if (auto id = query_int(db, "SELECT id FROM store WHERE code = 'SHARED'")) return *id;
  SQLite::Statement ins(db, "INSERT INTO store(code, name, is_shared, active) VALUES(?, 'Shared / HQ', 1, 1)");
  ins.bind(1, kSharedCode);
  ins.exec();
  return last_insert_id(db);
}

std::vector<WarehouseRef> store_warehouses(Db& db, std::optional<int64_t> store_id) {
  // With no store, or at most one active branch, every sellable warehouse is offered. Otherwise
  // the store's own are offered, falling back to all when it has none.
  if (!store_id || store_count(db) <= 1) return sellable_warehouses(db, std::nullopt);
  auto own = sellable_warehouses(db, store_id);
  return own.empty() ? sellable_warehouses(db, std::nullopt) : own;
}

namespace inventory_detail {

// Matches any store row, shared or inactive ones included.
bool store_exists(Db& db, int64_t sid) {
  SQLite::Statement q(db, "SELECT 1 FROM store WHERE id = ?");
  q.bind(1, sid);
  return q.executeStep();
}

// Sales are counted over all rows per store; staff counts include only active users.
StoreActivity store_activity(Db& db) {
  return {counts_by_store(db, "SELECT store_id, COUNT(*) FROM sale GROUP BY store_id"),
          counts_by_store(db, "SELECT store_id, COUNT(*) FROM app_user WHERE active = 1 GROUP BY store_id")};
}

StoreChange create_store(Db& db, const NewStore& s) {
  // The store and its first warehouse are written under one Tx and committed together at the end.
  Tx tx(db);
  // SHARED is the company-wide cost centre's code: a branch under it would be taken for it.
  SQLite::Statement dup(db, "SELECT 1 FROM store WHERE code = ?");
  dup.bind(1, s.code);
  // An existing code and the reserved shared code both answer duplicate before anything is
  // inserted.
  if (dup.executeStep() || s.code == kSharedCode) return StoreChange::duplicate;

  SQLite::Statement ins(db, "INSERT INTO store(code, name, address, phone, is_shared, active) VALUES(?, ?, ?, ?, 0, 1)");
  ins.bind(1, s.code);
  ins.bind(2, s.name);
  ins.bind(3, s.address);
  ins.bind(4, s.phone);
  ins.exec();
  // Read right after the store insert, since the warehouse insert below changes last_insert_id.
  const int64_t sid = last_insert_id(db);

  SQLite::Statement wh(db, "INSERT INTO warehouse(code, name, active, store_id) VALUES(?, ?, 1, ?)");
  // The first warehouse takes the store's name and a code from first_warehouse_code.
  wh.bind(1, first_warehouse_code(db, s.code));
  wh.bind(2, s.name);
  wh.bind(3, sid);
  wh.exec();
  tx.commit();
  return StoreChange::done;
}

// Does not check that sid exists, and leaves code and active untouched; save_store checks
// existence first.
void update_store(Db& db, int64_t sid, const StoreEdit& e) {
  SQLite::Statement upd(db,
                        "UPDATE store SET name = ?, address = ?, phone = ?, daily_target_tmt = ?, "
                        "monthly_target_tmt = ? WHERE id = ?");
  upd.bind(1, e.name);
  upd.bind(2, e.address);
  upd.bind(3, e.phone);
  int i = 4;
  // Binds parameters 4 and 5 in order; an empty target binds NULL.
  for (const auto& target : {e.daily_target_tmt, e.monthly_target_tmt}) {
    if (target) upd.bind(i, *target);
    else upd.bind(i);
    ++i;
  }
  upd.bind(6, sid);
  upd.exec();
}

StoreChange toggle_store_active(Db& db, int64_t sid) {
  // The read, the user move and the flag change all run under one Tx.
  Tx tx(db);
  bool active = false, shared = false;
  {
    SQLite::Statement q(db, "SELECT COALESCE(active, 0), COALESCE(is_shared, 0) FROM store WHERE id = ?");
    q.bind(1, sid);
    // For an unknown id, nothing is written.
    if (!q.executeStep()) return StoreChange::unknown;
    active = q.getColumn(0).getInt64() == 1;
    shared = q.getColumn(1).getInt64() != 0;
  }
  if (active) {
    // The shared row may be toggled at any time. Deactivating a branch is refused while
    // store_count is 1 or less, that is, while it is the only active branch or the count failed.
    if (!shared && store_count(db) <= 1) return StoreChange::last_store;
    // Its users move to the lowest-id other active branch; never to the shared cost centre,
    // which is no branch anyone works in.
    SQLite::Statement move(db,
                           "UPDATE app_user SET store_id = (SELECT id FROM store WHERE active = 1 "
                           "AND COALESCE(is_shared, 0) = 0 AND id <> ?1 ORDER BY id LIMIT 1) "
                           "WHERE store_id = ?1 AND EXISTS (SELECT 1 FROM store WHERE active = 1 "
                           "AND COALESCE(is_shared, 0) = 0 AND id <> ?1)");
    // ?1 appears three times in the SQL, so one bind fills all of them. The EXISTS guard leaves
    // users as they are when no other active branch exists, where the subquery would give NULL.
    // For example, deactivating store 3 with active branches 2 and 5 moves its users to 2.
    move.bind(1, sid);
    move.exec();
  }
  SQLite::Statement upd(db, "UPDATE store SET active = ? WHERE id = ?");
  // Flips the flag. Activating a store moves no users back.
  upd.bind(1, active ? 0 : 1);
  upd.bind(2, sid);
  upd.exec();
  tx.commit();
  return StoreChange::done;
}

}  // namespace inventory_detail

}  // namespace qb
