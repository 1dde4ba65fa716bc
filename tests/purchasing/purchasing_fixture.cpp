#include "purchasing_fixture.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb::test {

PurchasingTest::PurchasingTest() {
  currencies("USD", {{"2025-01-01", 19.5}, {"2025-03-15", 20}});
  apples = item("APL", "Apples", 15, 12);
  pears = item("PER", "Pears");
  acme = party("S-ACME", "S", "Acme Supply");
  globex = party("B-GLOBEX", "B", "Globex Trading");
}

void PurchasingTest::single_currency() {
  Db d = db();
  set_setting(d, "cur_secondary", "");
}

int64_t PurchasingTest::item(const std::string& code, const std::string& name, double retail, double wholesale,
                             bool service) {
  Db d = db();
  SQLite::Statement q(d,
                      "INSERT INTO item(code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service, active) "
                      "VALUES(?, ?, ?, 'pcs', ?, ?, ?, 1)");
  q.bind(1, code);
  q.bind(2, name);
  q.bind(3, code);
  q.bind(4, retail);
  q.bind(5, wholesale);
  q.bind(6, service ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

Result PurchasingTest::save(const json& b, TestClient* client) {
  TestClient& c = client ? *client : admin;
  return c.post_json("/purchases/save", b, {{"Accept", "application/json"}});
}

int64_t PurchasingTest::post(const json& b) {
  auto r = save(b);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return 0;
  return r.json_body().at("purchase_id").get<int64_t>();
}

json PurchasingTest::body(int64_t supplier, const std::string& date, const std::vector<std::vector<double>>& lines,
                          const json& extra) {
  json b = {{"supplier_id", supplier}, {"doc_date", date}, {"lines", json::array()}};
  for (const auto& l : lines)
    b["lines"].push_back({{"item_id", static_cast<int64_t>(l.at(0))},
                          {"warehouse_id", static_cast<int64_t>(l.at(1))},
                          {"qty", l.at(2)},
                          {"unit_cost", l.at(3)}});
  for (const auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

Result PurchasingTest::void_purchase(int64_t id, TestClient* client) {
  TestClient& c = client ? *client : admin;
  return c.post_form("/purchases/" + std::to_string(id) + "/delete", {}, {{"Accept", "application/json"}});
}

void PurchasingTest::sell(int64_t item_id, int64_t warehouse_id, double qty, const std::string& date) {
  Db d = scoped_db();
  Tx tx(d);
  const FifoResult taken = consume_fifo(d, item_id, warehouse_id, qty);
  ASSERT_FALSE(taken.short_of_stock());
  post_gl(d, {.dated_at = date,
              .source_table = "sale",
              .source_id = 999,
              .debit_coa = "5000",
              .credit_coa = "1300",
              .amount_tmt = taken.cost_tmt,
              .memo = "test sale COGS"});
  tx.commit();
}

int64_t PurchasingTest::placeholder(int64_t item_id, int64_t warehouse_id, double qty, double cost,
                                    const std::string& date) {
  Db d = scoped_db();
  Tx tx(d);
  const int64_t id = insert_stored_lot(d, {.item_id = item_id,
                                           .warehouse_id = warehouse_id,
                                           .qty_remaining = qty,
                                           .unit_cost_tmt = cost,
                                           .unit_cost_usd = cost,
                                           .fx_rate = 1.0,
                                           .received_at = date});
  post_gl(d, {.dated_at = date,
              .source_table = "sale",
              .source_id = 998,
              .debit_coa = "5000",
              .credit_coa = "1300",
              .amount_tmt = -qty * cost,
              .memo = "test oversold COGS"});
  tx.commit();
  return id;
}

std::vector<LotRow> PurchasingTest::lots_of(int64_t purchase_id) {
  Db d = db();
  SQLite::Statement q(d,
                      "SELECT id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, "
                      "fx_rate, supplier_id, purchase_id, purchase_line_id, received_at FROM lot "
                      "WHERE purchase_id = ? ORDER BY id");
  q.bind(1, purchase_id);
  std::vector<LotRow> out;
  auto opt = [](const SQLite::Column& c) { return c.isNull() ? std::nullopt : std::optional<int64_t>(c.getInt64()); };
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                   q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), q.getColumn(5).getDouble(),
                   q.getColumn(6).getDouble(), q.getColumn(7).getDouble(), opt(q.getColumn(8)), opt(q.getColumn(9)),
                   opt(q.getColumn(10)), q.getColumn(11).getString()});
  return out;
}

std::vector<std::vector<std::string>> PurchasingTest::events() {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement exists(d, "SELECT 1 FROM sqlite_master WHERE name = 'api_event'");
  if (!exists.executeStep()) return out;
  SQLite::Statement q(d, "SELECT event, document_type, source_id, party_id FROM api_event WHERE document_type = 'purchase' ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), std::to_string(q.getColumn(2).getInt64()),
                   q.getColumn(3).isNull() ? "null" : std::to_string(q.getColumn(3).getInt64())});
  return out;
}

std::vector<std::vector<std::string>> PurchasingTest::audits(const std::string& table_name) {
  Db d = db();
  SQLite::Statement q(d, "SELECT action, row_id, notes FROM audit WHERE table_name = ? ORDER BY id");
  q.bind(1, table_name);
  std::vector<std::vector<std::string>> out;
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).isNull() ? "null" : std::to_string(q.getColumn(1).getInt64()),
                   q.getColumn(2).isNull() ? "" : q.getColumn(2).getString()});
  return out;
}

}  // namespace qb::test
