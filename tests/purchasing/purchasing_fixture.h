// A signed-in shop for purchases: primary TMT with a second currency USD at 19.5 from 2025-01-01 and
// 20 from 2025-03-15, two items, two suppliers, the seeded warehouses and money accounts.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "purchasing/purchasing.h"
#include "support/shop.h"

namespace qb::test {

struct Refusal {
  int status = 0;
  std::string detail;
};

struct LotRow {
  int64_t id = 0, item_id = 0, warehouse_id = 0;
  double qty_received = 0, qty_remaining = 0, unit_cost_tmt = 0, unit_cost_usd = 0, fx_rate = 0;
  std::optional<int64_t> supplier_id, purchase_id, purchase_line_id;
  std::string received_at;
};

class PurchasingTest : public ShopTest {
 protected:
  int64_t apples = 0, pears = 0;   // items APL and PER
  int64_t acme = 0, globex = 0;    // suppliers

  PurchasingTest();

  void single_currency();
  int64_t item(const std::string& code, const std::string& name, double retail = 0, double wholesale = 0,
               bool service = false);

  // POST /purchases/save as a program would (JSON in, JSON out) with `client`'s session.
  Result save(const json& body, TestClient* client = nullptr);
  // A saved purchase's id; the save must succeed.
  int64_t post(const json& body);
  // {supplier_id, doc_date, lines: [{item_id, warehouse_id, qty, unit_cost}]} and any extra keys.
  json body(int64_t supplier, const std::string& date, const std::vector<std::vector<double>>& lines,
            const json& extra = json::object());
  Result void_purchase(int64_t id, TestClient* client = nullptr);

  std::vector<LotRow> lots_of(int64_t purchase_id);
  // Purchase events as (event, document_type, source_id, party_id or "null") in append order.
  std::vector<std::vector<std::string>> events();
  // (action, row_id, notes) of the table's audit rows in append order.
  std::vector<std::vector<std::string>> audits(const std::string& table_name);
};

}  // namespace qb::test
