#include "purchasing_fixture.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb::test {

bool Pair::operator==(const Pair& o) const {
  return debit == o.debit && credit == o.credit && std::fabs(amount - o.amount) < 1e-9 && memo == o.memo;
}

std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << p.debit << "/" << p.credit << " " << std::setprecision(12) << p.amount << " '" << p.memo << "'";
}

PurchasingTest::PurchasingTest() : admin(co.setup_admin()) {
  // Until the application installs the purchase pages itself, the tests do.
  if (!co.app->router().match("GET", "/purchases").route) install_purchasing(*co.app);
  admin.post_form("/settings/lang", {{"lang", "en"}});
  Db d = db();
  set_setting(d, "cur_primary", "TMT");
  set_setting(d, "cur_secondary", "USD");
  d.exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2025-01-01', 'USD', 19.5), "
         "('2025-03-15', 'USD', 20)");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  main_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  shop_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'SHOP'");
  scope.current_store = query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
  apples = item("APL", "Apples", 15, 12);
  pears = item("PER", "Pears");
  acme = party("S-ACME", "S", "Acme Supply");
  globex = party("B-GLOBEX", "B", "Globex Trading");
}

void PurchasingTest::TearDown() {
  Db d = db();
  {
    SQLite::Statement q(d,
                        "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), COALESCE(SUM(debit_usd), 0), "
                        "COALESCE(SUM(credit_usd), 0) FROM gl_entry");
    q.executeStep();
    EXPECT_NEAR(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), 1e-6) << "primary debits != credits";
    EXPECT_NEAR(q.getColumn(2).getDouble(), q.getColumn(3).getDouble(), 1e-6) << "secondary debits != credits";
  }
  const double gl_stock = number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '1300'");
  const double lot_value = number("SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot");
  EXPECT_NEAR(gl_stock, lot_value, 1e-6) << "inventory account != value of the lots";
  // The party ledger is what receivables, customer advances and payables say together.
  const double gl_parties = number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry "
                                   "WHERE coa_code IN ('1200', '2000', '2100')");
  const double owed = number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM ledger");
  EXPECT_NEAR(gl_parties, owed, 1e-6) << "party ledger != 1200 + 2000 + 2100";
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

int64_t PurchasingTest::count(const std::string& table, const std::string& where) {
  Db d = db();
  return *query_int(d, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

double PurchasingTest::number(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
  return q.getColumn(0).getDouble();
}

std::string PurchasingTest::text(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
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

int64_t PurchasingTest::party(const std::string& code, const std::string& type, const std::string& name) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO party(code, type, name) VALUES(?, ?, ?)");
  q.bind(1, code);
  q.bind(2, type);
  q.bind(3, name.empty() ? code : name);
  q.exec();
  return d.getLastInsertRowid();
}

void PurchasingTest::fund(int64_t account_id, double amount, const std::string& date) {
  std::ostringstream amt;
  amt << std::setprecision(12) << amount;
  auto r = admin.post_form("/accounts/" + std::to_string(account_id) + "/adjust",
                           {{"amount_tmt", amt.str()}, {"direction", "in"}, {"dated_at", date}});
  ASSERT_EQ(r.status, 303) << r.body;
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
  Db d = open_connection(co.app->config().desktop_db, &scope);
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
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  // Placeholders predate the floor: put one in as an old database holds it.
  std::string floor_sql;
  {
    SQLite::Statement q(d, "SELECT sql FROM sqlite_master WHERE name = 'trg_lot_no_negative_insert'");
    if (q.executeStep()) floor_sql = q.getColumn(0).getString();
  }
  if (!floor_sql.empty()) d.exec("DROP TRIGGER trg_lot_no_negative_insert");
  SQLite::Statement ins(d,
                        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                        "unit_cost_usd, fx_rate, received_at, is_seed) VALUES(?, ?, 0, ?, ?, ?, 1, ?, 0)");
  ins.bind(1, item_id);
  ins.bind(2, warehouse_id);
  ins.bind(3, qty);
  ins.bind(4, cost);
  ins.bind(5, cost);
  ins.bind(6, date);
  ins.exec();
  const int64_t id = d.getLastInsertRowid();
  if (!floor_sql.empty()) d.exec(floor_sql);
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

void PurchasingTest::lock_books(const std::string& through) {
  Db d = db();
  set_setting(d, "books_locked_before", through);
}

std::vector<Pair> PurchasingTest::pairs(const std::string& source_table, int64_t source_id) {
  Db d = db();
  SQLite::Statement q(d,
                      "SELECT coa_code, debit_tmt, credit_tmt, memo FROM gl_entry WHERE source_table = ? "
                      "AND source_id = ? ORDER BY id");
  q.bind(1, source_table);
  q.bind(2, source_id);
  std::vector<Pair> out;
  while (q.executeStep()) {
    const std::string code = q.getColumn(0).getString();
    const double debit = q.getColumn(1).getDouble();
    const std::string memo = q.getColumn(3).isNull() ? "" : q.getColumn(3).getString();
    if (debit > 0) {
      out.push_back({code, "", debit, memo});
    } else {
      EXPECT_FALSE(out.empty()) << "a credit row without its debit";
      if (!out.empty()) out.back().credit = code;
    }
  }
  return out;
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
