// A shop for the party-ledger tests: parties, items, money accounts and two stores, and small
// writers that put sales, bill payments, purchases and journal entries in place the way the
// document writers do (rows, party-ledger row, then the live posting of the books).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ledger/party_ledger.h"
#include "ledger_fixture.h"
#include "support/books.h"
#include "support/documents.h"

namespace qb::test {

// Compares pairs in posting order; amounts within 1e-9.
void expect_pairs(const std::vector<Pair>& actual, const std::vector<Pair>& expected, const std::string& label = "");

using Tender = StoredTender;

struct SaleSpec {
  int64_t customer = 0;
  std::string date = "2025-03-10";
  std::vector<std::pair<int64_t, double>> lines{};  // item, line total; empty: one goods line of `total`
  double total = 0;                               // used when `lines` is empty
  double discount = 0;
  std::vector<Tender> tenders{};
  double cogs = 0;
  std::optional<int64_t> store{};  // none: the current store's
  std::optional<double> paid{};    // none: the tenders that are not on account
};

struct Shop {
  Books books;
  DbScope scope;
  Db db;  // reads `scope` for current_store()
  int64_t main_store = 0, north_store = 0;
  int64_t warehouse = 0, goods = 0, service = 0;
  int64_t cash = 0, bank = 0, card = 0;

  Shop();

  int64_t party(const std::string& code, const std::string& type, const std::string& name = "");

  // Document writers, each in its own transaction.
  int64_t sell(const SaleSpec& spec);
  int64_t pay(std::optional<int64_t> party, const std::string& direction, double amount,
              const std::string& date = "2025-03-10", std::optional<int64_t> account = std::nullopt);
  int64_t purchase(int64_t supplier, double total, double paid, const std::string& date = "2025-03-10");
  void purchase_return(int64_t supplier, double applied, const std::string& date = "2025-03-10");
  void opening(int64_t party, double amount, const std::string& date = "2025-01-01");
  void void_sale(int64_t sale_id);
  void void_payment(int64_t payment_id);
  // A party-ledger row as a bare fact of the past (an opening balance of either side).
  void prior(int64_t party, double balance, const std::string& date = "2025-01-01");

  // Writes a sale's rows without posting anything (for the replay alone).
  int64_t sale_rows(const SaleSpec& spec);

  std::vector<Pair> pairs(const std::string& source_table, int64_t source_id);
  std::vector<std::string> stores_of(const std::string& source_table, int64_t source_id);
  // Every sale, payment and journal pair as sorted text: the books of those documents.
  std::vector<std::string> books_text();
  // The same documents' pairs derived from scratch in the rebuild's order (rolled back afterwards).
  std::vector<std::string> rebuilt_books_text();
  // (debit, credit, balance, source_table) of the party's rows in chain order.
  std::vector<std::vector<std::string>> chain(int64_t party);
  double view_balance(int64_t party);
};

}  // namespace qb::test
