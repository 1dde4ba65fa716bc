// A signed-in shop for the money pages: two currencies (so every pair has a distinct secondary
// twin), the seeded CASH and BANK accounts plus a card terminal, and small writers for the
// documents other subsystems own (credit sales, purchases on account) the way their writers do.
// After every test the books must balance in both currencies and every money account's movements
// must agree with the ledger's cash codes.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "money/money.h"

namespace qb::test {

struct Pair {
  std::string debit, credit;
  double amount = 0;
  std::string memo;
  bool operator==(const Pair& o) const;
};
std::ostream& operator<<(std::ostream& os, const Pair& p);

struct Move {
  int64_t account_id = 0;
  std::string direction;
  double amount = 0;
  std::string dated_at, notes;
};

struct Refusal {
  int status = 0;
  std::string detail;
};

class MoneyTest : public ::testing::Test {
 protected:
  Company co;
  TestClient admin;
  DbScope scope;
  int64_t cash = 0, bank = 0, card = 0;  // CASH (seeded), BANK (seeded), CARD

  MoneyTest();
  void TearDown() override;

  Db db() { return co.db(); }
  int64_t count(const std::string& table, const std::string& where = "1=1");
  std::string text(const std::string& sql);  // first column of the first row; "<none>" without rows

  int64_t account(const std::string& code, const std::string& name, const std::string& kind);
  int64_t party(const std::string& code, const std::string& type, const std::string& name = "");
  double balance(int64_t account_id);
  // Money in through the adjustment page (contra 9999).
  void fund(int64_t account_id, double amount, const std::string& date = "2025-03-01");

  // Documents of other subsystems, written as their writers write them.
  int64_t credit_sale(int64_t customer, double total, const std::string& date);
  int64_t credit_purchase(int64_t supplier, double total, const std::string& date);
  void lock_books(const std::string& through);

  // Through the pages.
  Result save_payment(const std::string& direction, int64_t party, double amount, const std::string& date,
                      std::optional<int64_t> account = std::nullopt, const Fields& extra = {});
  int64_t payment_id(const std::string& doc_no);
  int64_t last_id(const std::string& table);

  // A refusal as a program sees it: status and the detail text.
  Refusal refuse(const std::string& path, const Fields& fields);
  Refusal refuse_get(const std::string& path);

  std::vector<Pair> pairs(const std::string& source_table, int64_t source_id);
  std::vector<Move> moves(const std::string& source_table, int64_t source_id);
  // (event, document_type, source_id, party_id or "null") in append order.
  std::vector<std::vector<std::string>> events();
  // (user_id, table_name, row_id, notes) of the action in append order.
  std::vector<std::vector<std::string>> audits(const std::string& action);
};

}  // namespace qb::test
