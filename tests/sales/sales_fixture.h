// A signed-in shop for selling: two currencies (every pair has a distinct secondary twin), the
// seeded warehouses MAIN and SHOP, the seeded CASH and BANK accounts plus a card terminal, a
// customer, and stock put in as opening lots with their inventory pair, so that the books hold
// from the first line. After every test the books must balance in both currencies, the
// inventory account must equal the value of the lots, and each money account's movements must
// agree with its cash code.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "sales/sales.h"

namespace qb::test {

struct Pair {
  std::string debit, credit;
  double amount = 0;
  std::string memo;
  bool operator==(const Pair& o) const;
};
std::ostream& operator<<(std::ostream& os, const Pair& p);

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

class SalesTest : public ::testing::Test {
 protected:
  Company co;
  TestClient admin;   // browser: pages and redirects
  TestClient pos;     // the same admin session as the POS script: JSON answers
  DbScope scope;      // for posting directly, attributed to store MAIN
  int64_t main_wh = 0, shop_wh = 0, main_store = 0;
  int64_t cash = 0, bank = 0, card = 0;
  int64_t walk_in = 0, cust = 0;

  static constexpr double kRate = 20.0;  // EUR in force for every test date

  SalesTest();
  void TearDown() override;
  // The book checks; callable mid-test too.
  void expect_books_hold();

  Db db() { return co.db(); }
  int64_t count(const std::string& table, const std::string& where = "1=1");
  std::string text(const std::string& sql);  // first column of the first row; "<none>" without rows
  double number(const std::string& sql);
  void exec(const std::string& sql);

  int64_t item(const std::string& code, bool service = false, const std::string& name = "");
  int64_t customer(const std::string& code);
  int64_t warehouse(const std::string& code, const std::string& name, bool active = true, bool in_transit = false,
                    std::optional<int64_t> store = std::nullopt);
  int64_t store(const std::string& code);
  // Opening stock: a lot through create_lot and its 1300 / 9999 pair.
  int64_t stock(int64_t item, int64_t wh, double qty, double cost, const std::string& received = "2025-03-01");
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

  std::vector<Pair> pairs(int64_t sale_id);
  std::vector<Alloc> allocs(int64_t sale_id);
  // (debit, credit, notes) of the sale's party-ledger rows.
  std::vector<std::vector<std::string>> ledger_rows(int64_t sale_id);
  std::vector<std::vector<std::string>> events();            // (event, document_type, source_id, party_id)
  std::vector<std::vector<std::string>> audits(const std::string& action);  // (user, table, row, notes)
  // Row counts of everything a sale writes, to prove a refusal left nothing behind.
  std::vector<double> footprint();
  void lock_books(const std::string& through);
};

}  // namespace qb::test
