/*
 * Puts rows straight into the company database so tests can set up items, stock, parties and
 * documents without going through the routes. Each helper opens its own connection through db(),
 * so nothing is held open between calls. warehouse and account look up a row and create it only
 * when missing; purchase, sale and order all use warehouse "MAIN", purchase also creates the
 * matching lot, and payment uses account(). value, count and audits read results back as text.
 */
#include "catalog_fixture.h"

#include <gtest/gtest.h>

#include "support/books.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

// The admin is set up and signed in while members are built; switching to English makes page texts
// match the English strings tests look for.
Shop::Shop() : admin(co.setup_admin()) { admin.post_form("/settings/lang", {{"lang", "en"}}); }

int64_t Shop::item(const ItemSpec& s) {
  Db d = db();
  return insert_stored_item(d, {.code = s.code,
                                .name = s.name,
                                .barcode = s.barcode,
                                .retail = s.retail,
                                .wholesale = s.wholesale,
                                .is_service = s.is_service,
                                .active = s.active});
}

int64_t Shop::warehouse(const std::string& code) {
  Db d = db();
  // Returns the id of an existing warehouse with that code, whether seeded or made earlier;
  // otherwise creates one named after its code.
  if (auto id = read_id(d, "SELECT id FROM warehouse WHERE code = ?", {code})) return *id;
  return insert_row(d, "warehouse", {{"code", code}, {"name", code + " warehouse"}});
}

// Stock sold before receipt is modelled as a negative lot: qty_received is clamped to zero while
// qty_remaining keeps the sign, so lot(item, wh, -2) stores received 0 and remaining -2.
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
  return insert_row(d, "party", {{"code", code}, {"type", type}, {"name", name}});
}

int64_t Shop::party_id(const std::string& code) {
  auto v = value("SELECT id FROM party WHERE code = ?", {code});
  return v == "<none>" ? -1 : std::stoll(v);
}

int64_t Shop::purchase(const std::string& doc_no, const std::string& date, int64_t supplier, int64_t item_id,
                       double qty, double unit_cost, const std::string& status) {
  // Taken before this function opens its own connection; warehouse opens and closes another one.
  const int64_t wh = warehouse("MAIN");
  Db d = db();
  DbScope none;
  // One line in USD at rate 1; the total is qty times unit cost and the USD unit cost is half of
  // it, so qty 5 at cost 2 gives total 10 and USD cost 1.
  const int64_t pid = insert_stored_purchase(d, none,
                                             {.supplier = supplier,
                                              .date = date,
                                              .doc_no = doc_no,
                                              .status = status,
                                              .currency = "USD",
                                              .fx_rate = 1.0,
                                              .total = qty * unit_cost,
                                              .lines = {{.item = item_id,
                                                         .warehouse = wh,
                                                         .qty = qty,
                                                         .unit_cost_ccy = unit_cost,
                                                         .unit_cost_tmt = unit_cost,
                                                         .unit_cost_usd = unit_cost / 2}},
                                              .on_account = false})
                          .id;
  // The lot gets the same quantity, costs, supplier and date, so a zero or negative qty also makes
  // a lot following lot's clamping.
  lot(item_id, wh, qty, unit_cost, unit_cost / 2, supplier, date);
  return pid;
}

int64_t Shop::sale(const std::string& doc_no, const std::string& date, int64_t customer, int64_t item_id, double qty,
                   double line_total, double line_cogs, const std::string& status) {
  const int64_t wh = warehouse("MAIN");
  Db d = db();
  // Paid equals the total, so the sale is fully settled; one line in warehouse MAIN.
  return insert_stored_sale(d, {.customer = customer,
                                .date = date,
                                .doc_no = doc_no,
                                .status = status,
                                .total = line_total,
                                .paid = line_total,
                                .cogs = line_cogs,
                                .lines = {{.item = item_id,
                                           .warehouse = wh,
                                           .qty = qty,
                                           .total = line_total,
                                           .cogs = line_cogs}}})
      .id;
}

int64_t Shop::order(int64_t customer, int64_t item_id, double qty, double fulfilled, const std::string& status) {
  // Order numbers follow the count of existing orders: the first is ORD-1, the next ORD-2. All
  // orders are dated 2025-02-01.
  const int64_t n = count("SELECT COUNT(*) FROM customer_order") + 1;
  const int64_t wh = warehouse("MAIN");
  Db d = db();
  const int64_t oid = insert_row(d, "customer_order",
                                 {{"doc_no", "ORD-" + std::to_string(n)},
                                  {"customer_id", customer},
                                  {"doc_date", "2025-02-01"},
                                  {"status", status}});
  insert_row(d, "customer_order_line",
             {{"order_id", oid}, {"item_id", item_id}, {"warehouse_id", wh}, {"qty", qty}, {"qty_fulfilled", fulfilled}});
  return oid;
}

int64_t Shop::account() {
  // The first account by id, or a new cash account when there is none.
  auto v = value("SELECT id FROM account ORDER BY id LIMIT 1");
  if (v != "<none>") return std::stoll(v);
  Db d = db();
  return insert_row(d, "account", {{"code", "CASH"}, {"name", "Till"}, {"kind", "cash"}, {"currency", "USD"}});
}

int64_t Shop::payment(const std::string& doc_no, int64_t party) {
  const int64_t acc = account();
  Db d = db();
  // Always an incoming payment of 10 on the same date, through account().
  return insert_row(d, "payment",
                    {{"doc_no", doc_no},
                     {"party_id", party},
                     {"account_id", acc},
                     {"direction", "in"},
                     {"kind", "bill"},
                     {"doc_date", "2025-02-01"},
                     {"amount_tmt", 10},
                     {"method", "cash"}});
}

std::string Shop::value(const std::string& sql, const std::vector<std::string>& args) {
  Db d = db();
  // Every argument is bound as a text value.
  return read_text(d, sql, std::vector<Value>(args.begin(), args.end()));
}

int64_t Shop::count(const std::string& sql, const std::vector<std::string>& args) {
  return std::stoll(value(sql, args));
}

std::vector<std::vector<std::string>> Shop::audits(const std::string& action) {
  Db d = db();
  // Rows in insertion order, with nulls written as "<null>".
  return read_rows(d, "SELECT table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id", {action}, "<null>");
}

TestClient Shop::user(const std::string& username, const std::string& role, const std::vector<std::string>& sections) {
  // The admin adds the user, then the new user signs in and switches to English.
  co.add_user(admin, username, role, sections);
  TestClient c = co.sign_in(username);
  c.post_form("/settings/lang", {{"lang", "en"}});
  return c;
}

}  // namespace qb::test
