#include "catalog_fixture.h"

#include <gtest/gtest.h>

#include "support/books.h"

namespace qb::test {

namespace {

void bind_all(SQLite::Statement& q, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) q.bind(static_cast<int>(i + 1), args[i]);
}

}  // namespace

Shop::Shop() : admin(co.setup_admin()) { admin.post_form("/settings/lang", {{"lang", "en"}}); }

int64_t Shop::item(const ItemSpec& s) {
  Db d = db();
  SQLite::Statement q(d,
                      "INSERT INTO item(code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service, active) "
                      "VALUES(?, ?, ?, 'pcs', ?, ?, ?, ?)");
  q.bind(1, s.code);
  q.bind(2, s.name);
  if (s.barcode) q.bind(3, *s.barcode);
  else q.bind(3);
  q.bind(4, s.retail);
  q.bind(5, s.wholesale);
  q.bind(6, s.is_service ? 1 : 0);
  q.bind(7, s.active ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t Shop::warehouse(const std::string& code) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM warehouse WHERE code = ?");
  q.bind(1, code);
  if (q.executeStep()) return q.getColumn(0).getInt64();
  SQLite::Statement ins(d, "INSERT INTO warehouse(code, name) VALUES(?, ?)");
  ins.bind(1, code);
  ins.bind(2, code + " warehouse");
  ins.exec();
  return d.getLastInsertRowid();
}

int64_t Shop::lot(int64_t item_id, int64_t wh_id, double qty, double cost_tmt, double cost_usd,
                  std::optional<int64_t> supplier, const std::string& received_at) {
  Db d = db();
  // Stock sold before it was received sits in lots below zero.
  return insert_stored_lot(d, {.item_id = item_id,
                               .warehouse_id = wh_id,
                               .qty_received = qty > 0 ? qty : 0.0,
                               .qty_remaining = qty,
                               .unit_cost_tmt = cost_tmt,
                               .unit_cost_usd = cost_usd,
                               .supplier_id = supplier,
                               .received_at = received_at});
}

int64_t Shop::party(const std::string& code, const std::string& type, const std::string& name) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO party(code, type, name) VALUES(?, ?, ?)");
  q.bind(1, code);
  q.bind(2, type);
  q.bind(3, name);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t Shop::party_id(const std::string& code) {
  auto v = value("SELECT id FROM party WHERE code = ?", {code});
  return v == "<none>" ? -1 : std::stoll(v);
}

int64_t Shop::purchase(const std::string& doc_no, const std::string& date, int64_t supplier, int64_t item_id,
                       double qty, double unit_cost, const std::string& status) {
  Db d = db();
  SQLite::Statement p(d,
                      "INSERT INTO purchase(doc_no, supplier_id, doc_date, currency, fx_rate, paid_tmt, total_tmt, status) "
                      "VALUES(?, ?, ?, 'USD', 1, 0, ?, ?)");
  p.bind(1, doc_no);
  p.bind(2, supplier);
  p.bind(3, date);
  p.bind(4, qty * unit_cost);
  p.bind(5, status);
  p.exec();
  const int64_t pid = d.getLastInsertRowid();
  const int64_t wh = warehouse("MAIN");
  SQLite::Statement l(d,
                      "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, unit_cost_ccy, unit_cost_tmt, "
                      "unit_cost_usd, line_total_tmt) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  l.bind(1, pid);
  l.bind(2, item_id);
  l.bind(3, wh);
  l.bind(4, qty);
  l.bind(5, unit_cost);
  l.bind(6, unit_cost);
  l.bind(7, unit_cost / 2);
  l.bind(8, qty * unit_cost);
  l.exec();
  lot(item_id, wh, qty, unit_cost, unit_cost / 2, supplier, date);
  return pid;
}

int64_t Shop::sale(const std::string& doc_no, const std::string& date, int64_t customer, int64_t item_id, double qty,
                   double line_total, double line_cogs, const std::string& status) {
  Db d = db();
  SQLite::Statement s(d,
                      "INSERT INTO sale(doc_no, customer_id, doc_date, status, total_tmt, paid_tmt, cogs_tmt) "
                      "VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, doc_no);
  s.bind(2, customer);
  s.bind(3, date);
  s.bind(4, status);
  s.bind(5, line_total);
  s.bind(6, line_total);
  s.bind(7, line_cogs);
  s.exec();
  const int64_t sid = d.getLastInsertRowid();
  SQLite::Statement l(d,
                      "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, discount_tmt, "
                      "line_total_tmt, line_cogs_tmt) VALUES(?, ?, ?, ?, ?, 0, ?, ?)");
  l.bind(1, sid);
  l.bind(2, item_id);
  l.bind(3, warehouse("MAIN"));
  l.bind(4, qty);
  l.bind(5, line_total / qty);
  l.bind(6, line_total);
  l.bind(7, line_cogs);
  l.exec();
  return sid;
}

int64_t Shop::order(int64_t customer, int64_t item_id, double qty, double fulfilled, const std::string& status) {
  Db d = db();
  const int64_t n = count("SELECT COUNT(*) FROM customer_order") + 1;
  SQLite::Statement o(d, "INSERT INTO customer_order(doc_no, customer_id, doc_date, status) VALUES(?, ?, '2025-02-01', ?)");
  o.bind(1, "ORD-" + std::to_string(n));
  o.bind(2, customer);
  o.bind(3, status);
  o.exec();
  const int64_t oid = d.getLastInsertRowid();
  SQLite::Statement l(d,
                      "INSERT INTO customer_order_line(order_id, item_id, warehouse_id, qty, qty_fulfilled) "
                      "VALUES(?, ?, ?, ?, ?)");
  l.bind(1, oid);
  l.bind(2, item_id);
  l.bind(3, warehouse("MAIN"));
  l.bind(4, qty);
  l.bind(5, fulfilled);
  l.exec();
  return oid;
}

int64_t Shop::account() {
  auto v = value("SELECT id FROM account ORDER BY id LIMIT 1");
  if (v != "<none>") return std::stoll(v);
  Db d = db();
  d.exec("INSERT INTO account(code, name, kind, currency) VALUES('CASH', 'Till', 'cash', 'USD')");
  return d.getLastInsertRowid();
}

int64_t Shop::payment(const std::string& doc_no, int64_t party) {
  const int64_t acc = account();
  Db d = db();
  SQLite::Statement q(d,
                      "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, method) "
                      "VALUES(?, ?, ?, 'in', 'bill', '2025-02-01', 10, 'cash')");
  q.bind(1, doc_no);
  q.bind(2, party);
  q.bind(3, acc);
  q.exec();
  return d.getLastInsertRowid();
}

std::string Shop::value(const std::string& sql, const std::vector<std::string>& args) {
  Db d = db();
  SQLite::Statement q(d, sql);
  bind_all(q, args);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

int64_t Shop::count(const std::string& sql, const std::vector<std::string>& args) {
  return std::stoll(value(sql, args));
}

std::vector<std::vector<std::string>> Shop::audits(const std::string& action) {
  Db d = db();
  SQLite::Statement q(d, "SELECT table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id");
  q.bind(1, action);
  std::vector<std::vector<std::string>> out;
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).isNull() ? "<null>" : q.getColumn(1).getString(),
                   q.getColumn(2).isNull() ? "<null>" : q.getColumn(2).getString()});
  return out;
}

TestClient Shop::user(const std::string& username, const std::string& role, const std::vector<std::string>& sections) {
  co.add_user(admin, username, role, sections);
  TestClient c = co.sign_in(username);
  c.post_form("/settings/lang", {{"lang", "en"}});
  return c;
}

}  // namespace qb::test
