/*
 * Builds the Stock fixture, which is a signed-in admin on a set-up company with helpers that put
 * items, lots and suppliers in place or read rows back with SQL. The admin is prepared once, in
 * the constructor. Each helper opens its own connection through db(), so a helper can be called at
 * any point after construction. Lookups that find nothing return -1 instead of throwing.
 */
#include "inventory_fixture.h"

#include <gtest/gtest.h>

#include "support/books.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

namespace {
// Sets the language to English so tests can match English texts. It then reads one page so that
// the set-up's welcome flash is used up and cannot show in a later check.
TestClient ready(Company& co) {
  TestClient admin = co.setup_admin();
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);  // the welcome flash of the set-up is shown and gone
  return admin;
}
}  // namespace

// co is declared before admin in Stock, so the company is already constructed when ready(co) runs
// here.
Stock::Stock() : admin(ready(co)) {}

int64_t Stock::item(const std::string& code, const std::string& name, bool service, bool active) {
  Db d = db();
  // An empty name becomes "Item " plus the code, so item("COLA") is named "Item COLA".
  return insert_stored_item(
      d, {.code = code, .name = name.empty() ? "Item " + code : name, .is_service = service, .active = active});
}

int64_t Stock::warehouse_id(const std::string& code) {
  Db d = db();
  // A code with no row gives -1 rather than an error, so a test can assert on absence.
  return read_id(d, "SELECT id FROM warehouse WHERE code = ?", {code}).value_or(-1);
}

int64_t Stock::store_id(const std::string& code) {
  Db d = db();
  return read_id(d, "SELECT id FROM store WHERE code = ?", {code}).value_or(-1);
}

int64_t Stock::lot(int64_t item, int64_t wh, double qty, double cost_tmt, const std::string& received,
                   double cost_usd, std::optional<int64_t> supplier, double qty_received) {
  Db d = db();
  Tx tx(d);
  // A qty_received below zero means "same as qty", and a cost_usd below zero copies the TMT cost.
  // For example, lot(i, w, -3, 1, "2025-01-01", -1, std::nullopt, 0) stores received 0, remaining
  // -3 and both costs 1.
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
  return insert_row(d, "party", {{"code", code}, {"name", "Supplier " + code}, {"type", "S"}});
}

LotRow Stock::lot_row(int64_t id) {
  Db d = db();
  const auto r =
      read_row(d, "SELECT id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot WHERE id = ?", {id});
  // A missing lot reads as id -1, with every quantity and cost 0.
  if (!r) return {-1, 0, 0, 0, 0};
  return {(*r)[0].id(), (*r)[1].number(), (*r)[2].number(), (*r)[3].number(), (*r)[4].number()};
}

int64_t Stock::count(const std::string& sql) {
  Db d = db();
  // Returns -1 when the query yields no value.
  return query_int(d, sql).value_or(-1);
}

std::vector<std::vector<std::string>> Stock::audits(const std::string& action) {
  Db d = db();
  // Null notes come back as empty strings, and rows keep the order of the audit table's ids.
  return read_rows(d, "SELECT table_name, row_id, COALESCE(notes, '') FROM audit WHERE action = ? ORDER BY id",
                   {action}, "<null>");
}

void Stock::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
}

}  // namespace qb::test
