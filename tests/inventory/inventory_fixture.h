// A provisioned company with the stock routes installed, and short ways to put items, lots and
// stores in place with SQL.
#pragma once
#include <string>
#include <vector>

#include "support/company.h"
#include "inventory/inventory.h"

namespace qb::test {

struct LotRow {
  int64_t id;
  double qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd;
};

// The company is set up (warehouses MAIN and SHOP, store MAIN) with `admin` signed in, in English.
struct Stock {
  Company co{Company::Start::set_up};
  TestClient admin;
  Stock();
  Db db() { return co.db(); }

  int64_t item(const std::string& code, const std::string& name = "", bool service = false, bool active = true);
  int64_t warehouse_id(const std::string& code);
  int64_t store_id(const std::string& code);
  // A lot inserted as it stands, bypassing create_lot's checks; a quantity below zero is a backorder
  // placeholder of an older database (the floor trigger is lifted for it).
  int64_t lot(int64_t item, int64_t wh, double qty, double cost_tmt, const std::string& received = "2025-03-01",
              double cost_usd = -1, std::optional<int64_t> supplier = std::nullopt, double qty_received = -1);
  int64_t supplier(const std::string& code);
  LotRow lot_row(int64_t id);
  int64_t count(const std::string& sql);
  std::vector<std::vector<std::string>> audits(const std::string& action);  // table, row_id, notes
  void exec(const std::string& sql);
};

// Runs `fn` inside an immediate transaction on a fresh connection and commits.
template <class F>
auto in_tx(Stock& s, F&& fn) {
  Db d = s.db();
  Tx tx(d);
  if constexpr (std::is_void_v<decltype(fn(d))>) {
    fn(d);
    tx.commit();
  } else {
    auto out = fn(d);
    tx.commit();
    return out;
  }
}

}  // namespace qb::test
