/*
 * Implements MovesTest's helpers. Lot reads and book quantities go straight to the database, each
 * through a fresh connection. Transfers and stock counts are posted as JSON through script, the
 * client that drives the routes as the screens' scripts do. The checked variants (transferred,
 * counted) record a failed expectation when the route does not answer 200 but still return a
 * value, 0 when the body has no id. today is fixed once at construction, and tests build their
 * dates from it.
 */
#include "moves_fixture.h"

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

MovesTest::MovesTest() : today(today_date()) {}

int64_t MovesTest::item(const std::string& code, bool service) {
  Db d = db();
  // Items are named after their code plus " item", and route details quote that name back, e.g.
  // "NAIL item".
  return insert_stored_item(d, {.code = code, .name = code + " item", .is_service = service});
}

std::vector<Lot> MovesTest::lots(int64_t item_id, int64_t warehouse_id) {
  Db d = db();
  std::vector<Lot> out;
  for (const auto& r :
       read_values(d,
                   "SELECT id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, "
                   "fx_rate, supplier_id, received_at, notes FROM lot "
                   "WHERE item_id = ? AND warehouse_id = ? ORDER BY id",
                   {item_id, warehouse_id}))
    out.push_back({r[0].id(), r[1].id(), r[2].number(), r[3].number(), r[4].number(), r[5].number(), r[6].number(),
                   r[7].is_null() ? "null" : r[7].text(), r[8].text(), r[9].text()});
  return out;
}

double MovesTest::book(int64_t item_id, int64_t warehouse_id) {
  Db d = db();
  return item_book_qty(d, item_id, warehouse_id);
}

Result MovesTest::transfer(int64_t from, int64_t to, const std::vector<std::pair<int64_t, double>>& lines,
                           const std::string& notes) {
  json body = {{"from_wh_id", from}, {"to_wh_id", to}, {"notes", notes}, {"lines", json::array()}};
  // Each (item, qty) pair becomes its own line, so a repeated item reaches the route as two lines.
  for (const auto& [it, qty] : lines) body["lines"].push_back({{"item_id", it}, {"qty", qty}});
  return script.post_json("/transfers/save", body);
}

int64_t MovesTest::transferred(int64_t from, int64_t to, const std::vector<std::pair<int64_t, double>>& lines) {
  const Result r = transfer(from, to, lines);
  EXPECT_EQ(r.status, 200) << r.body;
  // EXPECT_EQ rather than ASSERT_EQ: a refused transfer is reported, but the caller still gets a
  // value, 0 when the body carries no id.
  return r.json_body().value("id", int64_t{0});
}

Result MovesTest::save_count(int64_t wh, const std::vector<std::pair<int64_t, double>>& lines, int64_t cid,
                             const std::string& notes) {
  json body = {{"warehouse_id", wh}, {"notes", notes}, {"lines", json::array()}};
  // cid is sent only when non-zero, so the default 0 leaves the field out of the body entirely.
  if (cid) body["cid"] = cid;
  for (const auto& [it, qty] : lines) body["lines"].push_back({{"item_id", it}, {"counted_qty", qty}});
  return script.post_json("/stock-counts/save", body);
}

int64_t MovesTest::counted(int64_t wh, const std::vector<std::pair<int64_t, double>>& lines, int64_t cid) {
  const Result r = save_count(wh, lines, cid);
  EXPECT_EQ(r.status, 200) << r.body;
  // A saved count reports its id under cid, not id.
  return r.json_body().value("cid", int64_t{0});
}

Result MovesTest::complete(int64_t cid) {
  // The body is an empty object; the count is named only in the path.
  return script.post_json("/stock-counts/" + std::to_string(cid) + "/complete", json::object());
}

}  // namespace qb::test
