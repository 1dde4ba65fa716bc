#include "sales_fixture.h"

#include <cmath>
#include <iomanip>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "store/store.h"

namespace qb::test {

bool Pair::operator==(const Pair& o) const {
  return debit == o.debit && credit == o.credit && std::fabs(amount - o.amount) < 1e-6 && memo == o.memo;
}

std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << p.debit << "/" << p.credit << " " << std::setprecision(12) << p.amount << " '" << p.memo << "'";
}

bool Alloc::operator==(const Alloc& o) const {
  return lot_id == o.lot_id && std::fabs(qty - o.qty) < 1e-9 && std::fabs(unit_cost_tmt - o.unit_cost_tmt) < 1e-9;
}

std::ostream& operator<<(std::ostream& os, const Alloc& a) {
  return os << "lot " << a.lot_id << " x" << a.qty << " @" << a.unit_cost_tmt;
}

namespace {
TestClient ready(Company& co) {
  if (!co.app->router().match("POST", "/pos/sale").route) install_sales(*co.app);
  TestClient admin = co.setup_admin();
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);
  return admin;
}
}  // namespace

SalesTest::SalesTest() : admin(ready(co)), pos(*co.app, false) {
  pos.cookies = admin.cookies;
  Db d = db();
  ensure_integration_schema(d);
  set_setting(d, "cur_primary", "TMT");
  set_setting(d, "cur_secondary", "EUR");
  d.exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2025-01-01', 'EUR', 20)");
  main_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  shop_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'SHOP'");
  main_store = *query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  d.exec("INSERT INTO account(code, name, kind, currency) VALUES('CARD', 'Card terminal', 'card', 'TMT')");
  card = d.getLastInsertRowid();
  walk_in = *query_int(d, "SELECT id FROM party WHERE code = 'WALK-IN'");
  cust = customer("C-0001");
  scope.current_store = main_store;
}

void SalesTest::TearDown() { expect_books_hold(); }

void SalesTest::expect_books_hold() {
  Db d = db();
  {
    SQLite::Statement q(d,
                        "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), COALESCE(SUM(debit_usd), 0), "
                        "COALESCE(SUM(credit_usd), 0) FROM gl_entry");
    q.executeStep();
    EXPECT_NEAR(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), 1e-6) << "primary debits != credits";
    EXPECT_NEAR(q.getColumn(2).getDouble(), q.getColumn(3).getDouble(), 1e-6) << "secondary debits != credits";
  }
  const double gl_inventory =
      number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '1300'");
  const double lot_value = number("SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot");
  EXPECT_NEAR(gl_inventory, lot_value, 1e-6) << "inventory account != value of the lots";
  for (const char* code : {"1000", "1100"}) {
    double moves = 0;
    SQLite::Statement q(d,
                        "SELECT a.kind, COALESCE(SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt "
                        "END), 0) FROM cash_move m JOIN account a ON a.id = m.account_id GROUP BY a.id");
    while (q.executeStep())
      if (account_coa(q.getColumn(0).getString()) == code) moves += q.getColumn(1).getDouble();
    SQLite::Statement g(d, "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = ?");
    g.bind(1, code);
    g.executeStep();
    EXPECT_NEAR(moves, g.getColumn(0).getDouble(), 1e-6) << "money accounts and ledger code " << code << " disagree";
  }
}

int64_t SalesTest::count(const std::string& table, const std::string& where) {
  Db d = db();
  return *query_int(d, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

std::string SalesTest::text(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

double SalesTest::number(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
  return q.getColumn(0).getDouble();
}

void SalesTest::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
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

int64_t SalesTest::stock(int64_t item_id, int64_t wh, double qty, double cost, const std::string& received) {
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  const int64_t id = create_lot(d, {.item_id = item_id,
                                    .warehouse_id = wh,
                                    .qty = qty,
                                    .unit_cost_tmt = cost,
                                    .unit_cost_usd = cost / kRate,
                                    .fx_rate = kRate,
                                    .received_at = received,
                                    .is_seed = true,
                                    .notes = "Opening inventory import"});
  post_gl(d, {.dated_at = received,
              .source_table = "open_bal_lot",
              .source_id = id,
              .debit_coa = "1300",
              .credit_coa = "9999",
              .amount_tmt = qty * cost,
              .memo = "opening stock"});
  tx.commit();
  return id;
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
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  SaleRow s = delete_sale_in_tx(d, scope, sale_id, co.user_id("admin"), label);
  tx.commit();
  return s;
}

std::vector<Pair> SalesTest::pairs(int64_t sale_id) {
  Db d = db();
  std::vector<Pair> out;
  SQLite::Statement q(d,
                      "SELECT coa_code, debit_tmt, credit_tmt, memo, debit_usd, credit_usd FROM gl_entry "
                      "WHERE source_table = 'sale' AND source_id = ? ORDER BY id");
  q.bind(1, sale_id);
  while (q.executeStep()) {
    const std::string code = q.getColumn(0).getString();
    if (q.getColumn(1).getDouble() > 0) {
      // the secondary twin converts at the date's rate
      EXPECT_NEAR(q.getColumn(4).getDouble(), q.getColumn(1).getDouble() / kRate, 1e-9);
      out.push_back({code, "", q.getColumn(1).getDouble(), q.getColumn(3).getString()});
    } else if (!out.empty() && out.back().credit.empty()) {
      out.back().credit = code;
    }
  }
  return out;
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
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d, "SELECT event, document_type, source_id, party_id, external_ref FROM api_event ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).isNull() ? "null" : q.getColumn(3).getString(),
                   q.getColumn(4).isNull() ? "null" : q.getColumn(4).getString()});
  return out;
}

std::vector<std::vector<std::string>> SalesTest::audits(const std::string& action) {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d, "SELECT user_id, table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id");
  q.bind(1, action);
  while (q.executeStep())
    out.push_back({q.getColumn(0).isNull() ? "null" : q.getColumn(0).getString(), q.getColumn(1).getString(),
                   q.getColumn(2).getString(), q.getColumn(3).getString()});
  return out;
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

void SalesTest::lock_books(const std::string& through) {
  Db d = db();
  set_setting(d, "books_locked_before", through);
}

}  // namespace qb::test
