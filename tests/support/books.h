// The book checks every company fixture runs after each test (and the property run after each
// step): debits equal credits in both currencies, overall and per document, every ledger row
// one-sided and positive; the inventory account equals the value of the lots; the money accounts'
// movements agree with the cash codes 1000 and 1100; every party's running balance is the sum of
// its rows, and all parties together equal 1200 + 2100 + 2000.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/db.h"

namespace qb::test {

// A broken check: `check` names it ("debits = credits", "GL 1300 = lots", ...), `why` says how.
struct BookFault {
  std::string check;
  std::string why;
};

// The first check the books fail, or none. Amounts are added up in long double; 1e-6 of slack.
std::optional<BookFault> books_fault(Db& db);

// A test failure naming the broken check, when there is one.
void expect_books_hold(Db& db);

// One ledger pair as a posting writes it.
struct Pair {
  std::string debit, credit;
  double amount = 0;
  std::string memo;
  bool operator==(const Pair& o) const;  // amounts within 1e-6
};
std::ostream& operator<<(std::ostream& os, const Pair& p);

// A document's pairs in posting order (a credit row without its debit fails the test).
std::vector<Pair> read_pairs(Db& db, const std::string& source_table, int64_t source_id);

// A lot row as an older database may hold it, inserted as it stands without create_lot's checks.
// A quantity below zero (a backorder placeholder from before the floor) lifts the floor trigger
// for the insert. Call inside the caller's transaction.
struct StoredLot {
  int64_t item_id = 0, warehouse_id = 0;
  double qty_received = 0, qty_remaining = 0, unit_cost_tmt = 0, unit_cost_usd = 0;
  std::optional<double> fx_rate{};
  std::optional<int64_t> supplier_id{};
  std::string received_at;
};
int64_t insert_stored_lot(Db& db, const StoredLot& lot);

// The sum of a query's single column in long double (0 without rows).
long double exact_sum(Db& db, const std::string& sql);

}  // namespace qb::test
