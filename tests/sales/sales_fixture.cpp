/*
 * Shared helpers for the sale tests. The constructor seeds the schema, one EUR rate, a card
 * account and a default customer. line, tender and cart build POS JSON bodies; sell and refuse
 * post them to /pos/sale through a TestClient, while post and refuse_post call create_sale_tx
 * directly. The read-back helpers query the database for assertions, and footprint takes a
 * snapshot to compare before and after a refused operation. Each helper opens its own Db handle
 * and does not reuse one.
 */
#include "sales_fixture.h"

#include <cmath>
#include <iomanip>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

bool Alloc::operator==(const Alloc& o) const {
  // Lot ids must match exactly, but quantity and cost only need to agree within 1e-9, so small
  // floating-point noise from costing does not break a match.
  return lot_id == o.lot_id && std::fabs(qty - o.qty) < 1e-9 && std::fabs(unit_cost_tmt - o.unit_cost_tmt) < 1e-9;
}

std::ostream& operator<<(std::ostream& os, const Alloc& a) {
  return os << "lot " << a.lot_id << " x" << a.qty << " @" << a.unit_cost_tmt;
}

SalesTest::SalesTest() {
  Db d = db();
  ensure_integration_schema(d);
  // A single rate dated 2025-01-01 is in force for every later test date, which is what lets
  // pairs() check every secondary amount against kRate.
  currencies("EUR", {{"2025-01-01", kRate}});
  card = account("CARD", "Card terminal", "card");
  // cust is the customer that cart() falls back to when its customer argument is 0.
  cust = customer("C-0001");
}

int64_t SalesTest::item(const std::string& code, bool service, const std::string& name) {
  Db d = db();
  // An empty name becomes "Item " + code; for example, code "D" gives "Item D".
  return insert_stored_item(d, {.code = code, .name = name.empty() ? "Item " + code : name, .is_service = service});
}

int64_t SalesTest::customer(const std::string& code) {
  Db d = db();
  return insert_row(d, "party", {{"code", code}, {"type", "C"}, {"name", "Customer " + code}});
}

int64_t SalesTest::warehouse(const std::string& code, const std::string& name, bool active, bool in_transit,
                             std::optional<int64_t> store_id) {
  Db d = db();
  // A nullopt store_id falls back to main_store, so every warehouse made here belongs to some
  // store.
  return insert_row(d, "warehouse",
                    {{"code", code},
                     {"name", name},
                     {"active", active},
                     {"in_transit", in_transit},
                     {"store_id", store_id.value_or(main_store)}});
}

int64_t SalesTest::store(const std::string& code) {
  Db d = db();
  return insert_row(d, "store", {{"code", code}, {"name", "Store " + code}});
}

double SalesTest::remaining(int64_t lot_id) {
  Db d = db();
  const auto row = read_row(d, "SELECT qty_remaining FROM lot WHERE id = ?", {lot_id});
  // -1 marks a missing lot row, keeping it distinct from a lot that exists with 0 left.
  return row ? row->front().number() : -1;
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

// Zero means "use the default" for both the customer and the warehouse, so an explicit id of 0
// cannot be sent through this helper.
json SalesTest::cart(json lines, json payments, int64_t customer_id, int64_t wh) const {
  return {{"customer_id", customer_id ? customer_id : cust},
          {"warehouse_id", wh ? wh : main_wh},
          {"lines", std::move(lines)},
          {"payments", std::move(payments)}};
}

int64_t SalesTest::sell(const json& body, TestClient* as) {
  TestClient& c = as ? *as : pos;
  auto r = c.post_json("/pos/sale", body);
  // EXPECT rather than ASSERT records the failure but lets the test go on; the early return below
  // avoids reading a sale_id that a failed answer may not contain.
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return -1;
  return r.json_body().at("sale_id").get<int64_t>();
}

Refusal SalesTest::refuse(const json& body, TestClient* as) {
  TestClient& c = as ? *as : pos;
  auto r = c.post_json("/pos/sale", body);
  EXPECT_NE(r.status, 200) << "the sale was accepted: " << r.body;
  // Parsing with exceptions off gives a discarded value for a non-JSON body; in that case the raw
  // body text becomes the detail as a JSON string.
  json j = json::parse(r.body, nullptr, false);
  return {r.status, j.is_object() && j.contains("detail") ? j["detail"] : json(r.body)};
}

SaleCreated SalesTest::post(SaleInput in) { return create_sale_tx(co.app->config(), scope, in); }

Refusal SalesTest::refuse_post(SaleInput in) {
  try {
    // Only HttpError becomes a Refusal; any other exception propagates. If no exception is thrown,
    // the test fails and an empty Refusal (status 0) is returned.
    create_sale_tx(co.app->config(), scope, in);
  } catch (const HttpError& e) {
    return {e.status, e.detail};
  }
  ADD_FAILURE() << "the sale was accepted";
  return {};
}

SaleRow SalesTest::void_sale(int64_t sale_id, const std::string& label) {
  Db d = scoped_db();
  // The void runs inside one transaction that is committed only if delete_sale_in_tx returns.
  Tx tx(d);
  SaleRow s = delete_sale_in_tx(d, scope, sale_id, co.user_id("admin"), label);
  tx.commit();
  return s;
}

std::vector<Pair> SalesTest::pairs(int64_t sale_id) {
  Db d = db();
  // the secondary twin converts at the date's rate
  for (const auto& r : read_values(d,
                                   "SELECT debit_tmt, debit_usd FROM gl_entry WHERE source_table = 'sale' AND "
                                   "source_id = ? AND debit_tmt > 0",
                                   {sale_id}))
    EXPECT_NEAR(r[1].number(), r[0].number() / kRate, 1e-9);
  // The checks above run before delegating. For example, a debit_tmt of 40 must carry a debit_usd
  // of 2 at a kRate of 20.
  return ShopTest::pairs("sale", sale_id);
}

std::vector<Alloc> SalesTest::allocs(int64_t sale_id) {
  Db d = db();
  std::vector<Alloc> out;
  // ORDER BY a.id keeps allocations in the order they were written, so comparisons against a
  // vector depend on that order.
  for (const auto& r : read_values(d,
                                   "SELECT a.lot_id, a.qty, a.unit_cost_tmt FROM sale_lot_alloc a "
                                   "JOIN sale_line sl ON sl.id = a.sale_line_id WHERE sl.sale_id = ? ORDER BY a.id",
                                   {sale_id}))
    out.push_back({r[0].id(), r[1].number(), r[2].number()});
  return out;
}

std::vector<std::vector<std::string>> SalesTest::ledger_rows(int64_t sale_id) {
  Db d = db();
  // printf formats amounts as two-decimal text so they compare exactly as strings (40 becomes
  // "40.00"), and NULL notes read as an empty string.
  return read_rows(d,
                   "SELECT printf('%.2f', debit_tmt), printf('%.2f', credit_tmt), COALESCE(notes, '') FROM ledger "
                   "WHERE source_table = 'sale' AND source_id = ? ORDER BY id",
                   {sale_id});
}

std::vector<std::vector<std::string>> SalesTest::events() {
  return rows("SELECT event, document_type, source_id, party_id, external_ref FROM api_event ORDER BY id");
}


std::vector<double> SalesTest::footprint() {
  std::vector<double> out;
  // The table order is fixed, so two snapshots compare element by element. The two sums after the
  // counts catch quantity or balance changes that leave row counts as they were.
  for (const char* t : {"sale", "sale_line", "sale_lot_alloc", "sale_payment", "cash_move", "ledger", "gl_entry",
                        "audit", "api_event", "lot"})
    out.push_back(static_cast<double>(count(t)));
  out.push_back(number("SELECT COALESCE(SUM(qty_remaining), 0) FROM lot"));
  out.push_back(number("SELECT COALESCE(SUM(balance_tmt), 0) FROM ledger"));
  return out;
}

}  // namespace qb::test
