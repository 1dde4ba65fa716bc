// Stock per store: local branches from their lots, other branches from their last sync report.
#include <gtest/gtest.h>

#include "frame/num.h"
#include "inventory_fixture.h"

namespace qb::test {
namespace {

// Sets up two local stores with warehouses, plus stores and warehouses that must not become
// columns, and peer snapshots. It then checks the columns, the rows per store and the JSON of
// stock_by_store.
TEST(StockPivot, LocalBranchesThenPeersWithEmptyItemsLeftOut) {
  Stock s;
  Db d = s.db();
  const int64_t main_store = s.store_id("MAIN");
  // The shared store exists from here on, yet it is not among the expected columns below.
  shared_store_id(d);
  s.admin.post_form("/settings/stores/create", {{"code", "NORTH"}, {"name", "North"}});
  const int64_t north = s.store_id("NORTH");
  // An inactive store that gets a warehouse with stock, so that only its inactivity keeps it out.
  s.exec("INSERT INTO store(code, name, active) VALUES('CLOSED', 'Closed', 0)");
  const int64_t closed_wh = [&] {
    s.exec("INSERT INTO warehouse(code, name, store_id) VALUES('CL', 'Closed wh', " +
           std::to_string(s.store_id("CLOSED")) + ")");
    return s.warehouse_id("CL");
  }();
  // Neither the in-transit warehouse nor a warehouse without a store may count toward any store.
  s.exec("INSERT INTO warehouse(code, name, in_transit, store_id) VALUES('IN-TRANSIT', 'In transit', 1, NULL)");
  s.exec("INSERT INTO warehouse(code, name, store_id) VALUES('LOOSE', 'No store', NULL)");
  s.exec("UPDATE warehouse SET store_id = NULL WHERE code = 'LOOSE'");  // the trigger gave it one
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP"), nwh = s.warehouse_id("NORTH");

  const int64_t cola = s.item("COLA", "Cola"), beans = s.item("BEANS", "Beans");
  // idle is inactive and holds 3 in MAIN, yet no row is expected for it. svc and NONE have no lots
  // at all.
  const int64_t transit_only = s.item("TR", "Transit only"), idle = s.item("IDLE", "Idle", false, false);
  const int64_t svc = s.item("SVC", "Service", true);
  s.item("NONE", "Nothing anywhere");
  s.lot(cola, main, 4, 1);
  s.lot(cola, shop, 2, 1);
  s.lot(cola, main, -3, 1, "2025-01-01", -1, std::nullopt, 0);  // placeholders are no stock here
  s.lot(cola, nwh, 5, 1);
  s.lot(beans, nwh, 1.5, 1);
  s.lot(beans, closed_wh, 7, 1);                       // an inactive store is no column
  s.lot(transit_only, s.warehouse_id("IN-TRANSIT"), 9, 1);
  s.lot(transit_only, s.warehouse_id("LOOSE"), 9, 1);  // nor is a warehouse without a store
  s.lot(idle, main, 3, 1);
  (void)svc;

  // Snapshots: a peer store twice (the newer report wins), a local store's own code (ignored),
  // and a row without a store code (ignored).
  s.exec("INSERT INTO stock_snapshot(node, store_code, item_code, qty, updated_at, store_name) VALUES "
         "('east-old', 'EAST', 'COLA', 1, '2025-03-01 10:00:00', 'East (old)'), "
         "('east-new', 'EAST', 'COLA', 6, '2025-03-02 10:00:00', 'East branch'), "
         "('east-new', 'EAST', 'NONE', 2, '2025-03-02 10:00:00', 'East branch'), "
         "('east-new', 'EAST', 'UNKNOWN', 5, '2025-03-02 10:00:00', 'East branch'), "
         "('cent', 'CENTRAL', 'BEANS', 0.5, '2025-03-03 09:00:00', NULL), "
         "('self', 'NORTH', 'COLA', 100, '2025-03-03 09:00:00', 'North'), "
         "('anon', '', 'COLA', 100, '2025-03-03 09:00:00', 'Nobody')");

  // Expected columns: local stores first with an empty as_of, then the peers, CENTRAL before EAST.
  // CENTRAL has no store_name, so its code doubles as its name. EAST takes its name and time from
  // the newer report.
  StockPivot p = stock_by_store(d);
  std::vector<std::string> cols;
  for (const auto& c : p.stores) cols.push_back(c.id + "|" + c.code + "|" + c.name + "|" + (c.peer ? "peer" : "local") + "|" + c.as_of);
  EXPECT_EQ(cols, (std::vector<std::string>{
                      std::to_string(main_store) + "|MAIN|Main store|local|",
                      std::to_string(north) + "|NORTH|North|local|",
                      "CENTRAL|CENTRAL|CENTRAL|peer|2025-03-03 09:00:00",
                      "EAST|EAST|East branch|peer|2025-03-02 10:00:00",
                  }));

  std::vector<std::string> rows;
  // Quantities follow column order. For COLA: MAIN is 4 + 2 from SHOP = 6, with the -3 placeholder
  // left out. NORTH is 5, CENTRAL 0, and EAST 6 from the newer report rather than 1, for a total
  // of 17. NORTH's own snapshot of 100 and the codeless one do not count.
  for (const auto& r : p.rows) {
    std::string line = r.code + "|" + r.uom + ":";
    for (const auto& c : p.stores) line += " " + format_qty(r.per.at(c.id));
    rows.push_back(line + " = " + format_qty(r.total));
  }
  // BEANS: NORTH's 1.5 plus CENTRAL's 0.5 make 2, and the closed store's 7 is excluded. NONE has
  // only EAST's 2. UNKNOWN matches no item, and TR, IDLE and SVC give no row.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "BEANS|pcs: 0 1.5 0.5 0 = 2",
                      "COLA|pcs: 6 5 0 6 = 17",
                      "NONE|pcs: 0 0 0 2 = 2",
                  }));

  // In the JSON, per is keyed by the store id as text for local stores and by the code for peers,
  // while cells follows the column order.
  json j = stock_pivot_json(p);
  EXPECT_EQ(j["stores"][0]["id"], main_store);
  EXPECT_EQ(j["stores"][3]["id"], "EAST");
  EXPECT_EQ(j["rows"][1]["per"][std::to_string(north)], 5.0);
  EXPECT_EQ(j["rows"][1]["per"]["EAST"], 6.0);
  EXPECT_EQ(j["rows"][1]["cells"], json::array({6.0, 5.0, 0.0, 6.0}));
  EXPECT_EQ(j["rows"][1]["name"], "Cola");
}

}  // namespace
}  // namespace qb::test
