#include "inventory_fixture.h"

#include <gtest/gtest.h>

#include "support/books.h"

namespace qb::test {

namespace {
TestClient ready(Company& co) {
  TestClient admin = co.setup_admin();
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);  // the welcome flash of the set-up is shown and gone
  return admin;
}
}  // namespace

Stock::Stock() : admin(ready(co)) {}

int64_t Stock::item(const std::string& code, const std::string& name, bool service, bool active) {
  Db d = db();
  SQLite::Statement ins(d, "INSERT INTO item(code, name, uom, is_service, active) VALUES(?, ?, 'pcs', ?, ?)");
  ins.bind(1, code);
  ins.bind(2, name.empty() ? "Item " + code : name);
  ins.bind(3, service ? 1 : 0);
  ins.bind(4, active ? 1 : 0);
  ins.exec();
  return d.getLastInsertRowid();
}

int64_t Stock::warehouse_id(const std::string& code) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM warehouse WHERE code = ?");
  q.bind(1, code);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

int64_t Stock::store_id(const std::string& code) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM store WHERE code = ?");
  q.bind(1, code);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

int64_t Stock::lot(int64_t item, int64_t wh, double qty, double cost_tmt, const std::string& received,
                   double cost_usd, std::optional<int64_t> supplier, double qty_received) {
  Db d = db();
  Tx tx(d);
  const int64_t id = insert_stored_lot(d, {.item_id = item,
                                           .warehouse_id = wh,
                                           .qty_received = qty_received >= 0 ? qty_received : qty,
                                           .qty_remaining = qty,
                                           .unit_cost_tmt = cost_tmt,
                                           .unit_cost_usd = cost_usd >= 0 ? cost_usd : cost_tmt,
                                           .fx_rate = 1.0,
                                           .supplier_id = supplier,
                                           .received_at = received});
  tx.commit();
  return id;
}

int64_t Stock::supplier(const std::string& code) {
  Db d = db();
  SQLite::Statement ins(d, "INSERT INTO party(code, name, type) VALUES(?, ?, 'S')");
  ins.bind(1, code);
  ins.bind(2, "Supplier " + code);
  ins.exec();
  return d.getLastInsertRowid();
}

LotRow Stock::lot_row(int64_t id) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return {-1, 0, 0, 0, 0};
  return {q.getColumn(0).getInt64(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
          q.getColumn(3).getDouble(), q.getColumn(4).getDouble()};
}

int64_t Stock::count(const std::string& sql) {
  Db d = db();
  return query_int(d, sql).value_or(-1);
}

std::vector<std::vector<std::string>> Stock::audits(const std::string& action) {
  Db d = db();
  SQLite::Statement q(d, "SELECT table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id");
  q.bind(1, action);
  std::vector<std::vector<std::string>> out;
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).isNull() ? "<null>" : q.getColumn(1).getString(),
                   q.getColumn(2).getString()});
  return out;
}

void Stock::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
}

}  // namespace qb::test
