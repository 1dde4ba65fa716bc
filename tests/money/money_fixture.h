// A signed-in shop for the money pages: two currencies (so every pair has a distinct secondary
// twin), the seeded CASH and BANK accounts plus a card terminal, and small writers for the
// documents other subsystems own (credit sales, purchases on account) the way their writers do.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "money/money.h"
#include "support/shop.h"

namespace qb::test {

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

class MoneyTest : public ShopTest {
 protected:
  int64_t card = 0;

  MoneyTest();

  double balance(int64_t account_id);

  // Documents of other subsystems, written as their writers write them.
  int64_t credit_sale(int64_t customer, double total, const std::string& date);
  int64_t credit_purchase(int64_t supplier, double total, const std::string& date);

  // Through the pages.
  Result save_payment(const std::string& direction, int64_t party, double amount, const std::string& date,
                      std::optional<int64_t> account = std::nullopt, const Fields& extra = {});
  int64_t payment_id(const std::string& doc_no);
  int64_t last_id(const std::string& table);

  // A refusal as a program sees it: status and the detail text.
  Refusal refuse(const std::string& path, const Fields& fields);
  Refusal refuse_get(const std::string& path);

  std::vector<Move> moves(const std::string& source_table, int64_t source_id);
  // (event, document_type, source_id, party_id or "null") in append order.
  std::vector<std::vector<std::string>> events();

 private:
  int64_t goods_ = 0;  // what the purchases on account bring in
};

}  // namespace qb::test
