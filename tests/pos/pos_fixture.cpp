#include "pos_fixture.h"

#include "frame/crypto.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "pos/pos.h"
#include "sales/sales.h"
#include "store/store.h"

namespace qb::test {

std::optional<std::string> attribute(const std::string& html, const std::string& marker, const std::string& name) {
  const auto at = html.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto tag_start = html.rfind('<', at);
  const auto tag_end = html.find('>', at);
  const std::string tag = html.substr(tag_start, tag_end - tag_start);
  const std::string key = " " + name + "=\"";
  const auto k = tag.find(key);
  if (k == std::string::npos) return std::nullopt;
  const auto v = k + key.size();
  const std::string raw = tag.substr(v, tag.find('"', v) - v);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const auto semi = raw.find(';', i);
    const std::string entity = raw.substr(i, semi - i + 1);
    if (entity == "&quot;") out += '"';
    else if (entity == "&amp;") out += '&';
    else if (entity == "&lt;") out += '<';
    else if (entity == "&gt;") out += '>';
    else if (entity == "&#39;") out += '\'';
    else if (entity == "&#x2F;" || entity == "&#47;") out += '/';
    else if (entity == "&#x3D;" || entity == "&#61;") out += '=';
    else if (entity == "&#x60;" || entity == "&#96;") out += '`';
    else ADD_FAILURE() << "unknown entity " << entity;
    i = semi;
  }
  return out;
}

std::string expected_signature(const std::string& secret, const std::string& slug) {
  return to_hex(hmac_sha256(secret, slug)).substr(0, 16);
}

namespace {
TestClient ready(Company& co) {
  if (!co.app->router().match("POST", "/pos/sale").route) install_sales(*co.app);
  if (!co.app->router().match("GET", "/pos").route) install_pos(*co.app);
  TestClient admin = co.setup_admin();
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);
  return admin;
}
}  // namespace

PosTest::PosTest() : admin(ready(co)), till(*co.app, false) {
  till.cookies = admin.cookies;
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
  walk_in = *query_int(d, "SELECT id FROM party WHERE code = 'WALK-IN'");
  cust = party("C-0100", "C");
}

void PosTest::TearDown() { expect_books_hold(); }

void PosTest::expect_books_hold() {
  Db d = db();
  SQLite::Statement q(d,
                      "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), COALESCE(SUM(debit_usd), 0), "
                      "COALESCE(SUM(credit_usd), 0) FROM gl_entry");
  q.executeStep();
  EXPECT_NEAR(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), 1e-6) << "primary debits != credits";
  EXPECT_NEAR(q.getColumn(2).getDouble(), q.getColumn(3).getDouble(), 1e-6) << "secondary debits != credits";
  EXPECT_NEAR(number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '1300'"),
              number("SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot"), 1e-6)
      << "inventory account != value of the lots";
}

int64_t PosTest::count(const std::string& table, const std::string& where) {
  Db d = db();
  return *query_int(d, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

double PosTest::number(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
  return q.getColumn(0).getDouble();
}

std::string PosTest::text(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

void PosTest::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
}

int64_t PosTest::item(const std::string& code, double retail, double wholesale, bool service) {
  Db d = db();
  SQLite::Statement q(d,
                      "INSERT INTO item(code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service) "
                      "VALUES(?, ?, ?, 'pcs', ?, ?, ?)");
  q.bind(1, code);
  q.bind(2, "Item " + code);
  q.bind(3, code);
  q.bind(4, retail);
  q.bind(5, wholesale);
  q.bind(6, service ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t PosTest::party(const std::string& code, const std::string& type, double credit_limit, bool active) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO party(code, type, name, credit_limit_tmt, active) VALUES(?, ?, ?, ?, ?)");
  q.bind(1, code);
  q.bind(2, type);
  q.bind(3, "Party " + code);
  q.bind(4, credit_limit);
  q.bind(5, active ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t PosTest::stock(int64_t item_id, int64_t wh, double qty, double cost) {
  DbScope scope;
  scope.current_store = main_store;
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  const int64_t id = create_lot(d, {.item_id = item_id,
                                    .warehouse_id = wh,
                                    .qty = qty,
                                    .unit_cost_tmt = cost,
                                    .unit_cost_usd = cost / 20.0,
                                    .fx_rate = 20.0,
                                    .received_at = "2025-03-01",
                                    .is_seed = true,
                                    .notes = "Opening inventory import"});
  post_gl(d, {.dated_at = "2025-03-01",
              .source_table = "open_bal_lot",
              .source_id = id,
              .debit_coa = "1300",
              .credit_coa = "9999",
              .amount_tmt = qty * cost,
              .memo = "opening stock"});
  tx.commit();
  return id;
}

TestClient PosTest::user(const std::string& username, const std::string& role, bool json,
                         const std::vector<std::string>& sections) {
  co.add_user(admin, username, role, sections);
  TestClient browser = co.sign_in(username);
  browser.post_form("/settings/lang", {{"lang", "en"}});
  if (!json) return browser;
  TestClient script(*co.app, false);
  script.cookies = browser.cookies;
  return script;
}

int64_t PosTest::sell(const json& body, TestClient* as) {
  auto r = (as ? *as : till).post_json("/pos/sale", body);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return 0;
  return r.json_body().at("sale_id").get<int64_t>();
}

}  // namespace qb::test
