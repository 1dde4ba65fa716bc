#include "purchasing_fixture.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "inventory/inventory.h"
#include "frame/sql.h"
#include "ledger/ledger.h"
#include "support/documents.h"
#include "support/rows.h"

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
  return insert_stored_item(
      d, {.code = code, .name = name, .barcode = code, .retail = retail, .wholesale = wholesale, .is_service = service});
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

std::vector<LotRow> PurchasingTest::lots_of(int64_t purchase_id) {
  Db d = db();
  std::vector<LotRow> out;
  auto opt = [](const Value& v) { return v.is_null() ? std::nullopt : std::optional<int64_t>(v.id()); };
  for (const auto& r : read_values(d,
                                   "SELECT id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                                   "unit_cost_usd, fx_rate, supplier_id, purchase_id, purchase_line_id, received_at "
                                   "FROM lot WHERE purchase_id = ? ORDER BY id",
                                   {purchase_id}))
    out.push_back({r[0].id(), r[1].id(), r[2].id(), r[3].number(), r[4].number(), r[5].number(), r[6].number(),
                   r[7].number(), opt(r[8]), opt(r[9]), opt(r[10]), r[11].text()});
  return out;
}

std::vector<std::vector<std::string>> PurchasingTest::events() {
  Db d = db();
  if (!table_exists(d, "api_event")) return {};
  return read_rows(d,
                   "SELECT event, document_type, CAST(source_id AS INTEGER), CAST(party_id AS INTEGER) FROM api_event "
                   "WHERE document_type = 'purchase' ORDER BY id");
}

std::vector<std::vector<std::string>> PurchasingTest::audits(const std::string& table_name) {
  Db d = db();
  return read_rows(d,
                   "SELECT action, CAST(row_id AS INTEGER), COALESCE(notes, '') FROM audit WHERE table_name = ? "
                   "ORDER BY id",
                   {table_name});
}

}  // namespace qb::test
