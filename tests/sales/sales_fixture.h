// A signed-in shop for selling: two currencies (every pair has a distinct secondary twin), a card
// terminal beside the seeded accounts, a customer, and stock put in as opening lots with their
// inventory pair, so that the books hold from the first line.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sales/sales.h"
#include "support/shop.h"

namespace qb::test {

struct Alloc {
  int64_t lot_id = 0;
  double qty = 0, unit_cost_tmt = 0;
  bool operator==(const Alloc& o) const;
};
std::ostream& operator<<(std::ostream& os, const Alloc& a);

struct Refusal {
  int status = 0;
  json detail;
};

class SalesTest : public ShopTest {
 protected:
  TestClient& pos = script;  // the POS script: JSON answers
  int64_t card = 0, cust = 0;

  static constexpr double kRate = 20.0;  // EUR in force for every test date

  SalesTest();

  int64_t item(const std::string& code, bool service = false, const std::string& name = "");
  int64_t customer(const std::string& code);
  int64_t warehouse(const std::string& code, const std::string& name, bool active = true, bool in_transit = false,
                    std::optional<int64_t> store = std::nullopt);
  int64_t store(const std::string& code);
  double remaining(int64_t lot_id);  // -1 when the lot is gone

  // The POS body: customer, default warehouse, lines, tenders.
  static json line(int64_t item, double qty, double price, double discount = 0,
                   std::optional<int64_t> wh = std::nullopt);
  static json tender(const std::string& method, double amount, std::optional<int64_t> account = std::nullopt);
  json cart(json lines, json payments = json::array(), int64_t customer = 0, int64_t wh = 0) const;

  // POST /pos/sale as the POS script does; the answer must be 200 (returns the sale id).
  int64_t sell(const json& body, TestClient* as = nullptr);
  Refusal refuse(const json& body, TestClient* as = nullptr);
  // The posting operation itself, as the API would call it (dated, no till rule).
  SaleCreated post(SaleInput in);
  Refusal refuse_post(SaleInput in);
  SaleRow void_sale(int64_t sale_id, const std::string& label = "delete");

  // The sale's pairs; each secondary twin must convert at kRate.
  using ShopTest::pairs;
  std::vector<Pair> pairs(int64_t sale_id);
  std::vector<Alloc> allocs(int64_t sale_id);
  // (debit, credit, notes) of the sale's party-ledger rows.
  std::vector<std::vector<std::string>> ledger_rows(int64_t sale_id);
  std::vector<std::vector<std::string>> events();            // (event, document_type, source_id, party_id)
  // Row counts of everything a sale writes, to prove a refusal left nothing behind.
  std::vector<double> footprint();
};

}  // namespace qb::test
