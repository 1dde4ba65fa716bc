#include "sales_fixture.h"

#include <cmath>
#include <iomanip>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "store/store.h"

namespace qb::test {

bool Alloc::operator==(const Alloc& o) const {
  return lot_id == o.lot_id && std::fabs(qty - o.qty) < 1e-9 && std::fabs(unit_cost_tmt - o.unit_cost_tmt) < 1e-9;
}

std::ostream& operator<<(std::ostream& os, const Alloc& a) {
  return os << "lot " << a.lot_id << " x" << a.qty << " @" << a.unit_cost_tmt;
}

SalesTest::SalesTest() {
  Db d = db();
  ensure_integration_schema(d);
  currencies("EUR", {{"2025-01-01", kRate}});
  card = account("CARD", "Card terminal", "card");
  cust = customer("C-0001");
}

int64_t SalesTest::item(const std::string& code, bool service, const std::string& name) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO item(code, name, uom, is_service) VALUES(?, ?, 'pcs', ?)");
  q.bind(1, code);
  q.bind(2, name.empty() ? "Item " + code : name);
  q.bind(3, service ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t SalesTest::customer(const std::string& code) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO party(code, type, name) VALUES(?, 'C', ?)");
  q.bind(1, code);
  q.bind(2, "Customer " + code);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t SalesTest::warehouse(const std::string& code, const std::string& name, bool active, bool in_transit,
                             std::optional<int64_t> store_id) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO warehouse(code, name, active, in_transit, store_id) VALUES(?, ?, ?, ?, ?)");
  q.bind(1, code);
  q.bind(2, name);
  q.bind(3, active ? 1 : 0);
  q.bind(4, in_transit ? 1 : 0);
  q.bind(5, store_id.value_or(main_store));
  q.exec();
  return d.getLastInsertRowid();
}

int64_t SalesTest::store(const std::string& code) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO store(code, name) VALUES(?, ?)");
  q.bind(1, code);
  q.bind(2, "Store " + code);
  q.exec();
  return d.getLastInsertRowid();
}

double SalesTest::remaining(int64_t lot_id) {
  Db d = db();
  SQLite::Statement q(d, "SELECT qty_remaining FROM lot WHERE id = ?");
  q.bind(1, lot_id);
  return q.executeStep() ? q.getColumn(0).getDouble() : -1;
}

json SalesTest::line(int64_t item_id, double qty, double price, double discount, std::optional<int64_t> wh) {
  json l = {{"item_id", item_id}, {"qty", qty}, {"unit_price", price}, {"discount", discount}};
  if (wh) l["warehouse_id"] = *wh;
  return l;
}

json SalesTest::tender(const std::string& method, double amount, std::optional<int64_t> account) {
  json t = {{"method", method}, {"amount", amount}};
  if (account) t["account_id"] = *account;
  return t;
}

json SalesTest::cart(json lines, json payments, int64_t customer_id, int64_t wh) const {
  return {{"customer_id", customer_id ? customer_id : cust},
          {"warehouse_id", wh ? wh : main_wh},
          {"lines", std::move(lines)},
          {"payments", std::move(payments)}};
}

int64_t SalesTest::sell(const json& body, TestClient* as) {
  TestClient& c = as ? *as : pos;
  auto r = c.post_json("/pos/sale", body);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return -1;
  return r.json_body().at("sale_id").get<int64_t>();
}

Refusal SalesTest::refuse(const json& body, TestClient* as) {
  TestClient& c = as ? *as : pos;
  auto r = c.post_json("/pos/sale", body);
  EXPECT_NE(r.status, 200) << "the sale was accepted: " << r.body;
  json j = json::parse(r.body, nullptr, false);
  return {r.status, j.is_object() && j.contains("detail") ? j["detail"] : json(r.body)};
}

SaleCreated SalesTest::post(SaleInput in) { return create_sale_tx(co.app->config(), scope, in); }

Refusal SalesTest::refuse_post(SaleInput in) {
  try {
    create_sale_tx(co.app->config(), scope, in);
  } catch (const HttpError& e) {
    return {e.status, e.detail};
  }
  ADD_FAILURE() << "the sale was accepted";
  return {};
}

SaleRow SalesTest::void_sale(int64_t sale_id, const std::string& label) {
  Db d = scoped_db();
  Tx tx(d);
  SaleRow s = delete_sale_in_tx(d, scope, sale_id, co.user_id("admin"), label);
  tx.commit();
  return s;
}

std::vector<Pair> SalesTest::pairs(int64_t sale_id) {
  Db d = db();
  SQLite::Statement q(d, "SELECT debit_tmt, debit_usd FROM gl_entry WHERE source_table = 'sale' AND source_id = ? "
                         "AND debit_tmt > 0");
  q.bind(1, sale_id);
  // the secondary twin converts at the date's rate
  while (q.executeStep()) EXPECT_NEAR(q.getColumn(1).getDouble(), q.getColumn(0).getDouble() / kRate, 1e-9);
  return ShopTest::pairs("sale", sale_id);
}

std::vector<Alloc> SalesTest::allocs(int64_t sale_id) {
  Db d = db();
  std::vector<Alloc> out;
  SQLite::Statement q(d,
                      "SELECT a.lot_id, a.qty, a.unit_cost_tmt FROM sale_lot_alloc a "
                      "JOIN sale_line sl ON sl.id = a.sale_line_id WHERE sl.sale_id = ? ORDER BY a.id");
  q.bind(1, sale_id);
  while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble()});
  return out;
}

std::vector<std::vector<std::string>> SalesTest::ledger_rows(int64_t sale_id) {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d,
                      "SELECT printf('%.2f', debit_tmt), printf('%.2f', credit_tmt), notes FROM ledger "
                      "WHERE source_table = 'sale' AND source_id = ? ORDER BY id");
  q.bind(1, sale_id);
  while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()});
  return out;
}

std::vector<std::vector<std::string>> SalesTest::events() {
  return rows("SELECT event, document_type, source_id, party_id, external_ref FROM api_event ORDER BY id");
}


std::vector<double> SalesTest::footprint() {
  std::vector<double> out;
  for (const char* t : {"sale", "sale_line", "sale_lot_alloc", "sale_payment", "cash_move", "ledger", "gl_entry",
                        "audit", "api_event", "lot"})
    out.push_back(static_cast<double>(count(t)));
  out.push_back(number("SELECT COALESCE(SUM(qty_remaining), 0) FROM lot"));
  out.push_back(number("SELECT COALESCE(SUM(balance_tmt), 0) FROM ledger"));
  return out;
}

}  // namespace qb::test
