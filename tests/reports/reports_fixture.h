// A small shop whose right answers the report tests work out by hand: items, stock at known
// costs and dates, sales through the real posting, expenses, a second store when asked for, and
// parties' ledgers written row by row as the documents would leave them (each row with a
// 1200 / 9999 pair of its amount, so the parties still agree with the control accounts).
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/http.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "reports/reports.h"
#include "support/shop.h"

namespace qb::test {

struct Row {
  std::string date;
  double debit = 0, credit = 0;
};

class ReportsTest : public ShopTest {
 protected:
  int64_t item(const std::string& code, const std::string& name);
  // A store with one warehouse of its own; returns the store id (its warehouse in `wh_out`).
  int64_t branch(const std::string& code, const std::string& name, int64_t* wh_out = nullptr);
  // A cash sale of one line at `price` each, posted for `store` (MAIN when none).
  int64_t sale(int64_t item_id, int64_t wh, double qty, double price, const std::string& date,
               std::optional<int64_t> store = std::nullopt);
  // An expense paid from the till, charged to `store` (MAIN when none).
  int64_t expense(const std::string& coa, double amount, const std::string& date,
                  std::optional<int64_t> store = std::nullopt);
  // A page's body, failing the test unless it answers `status`.
  std::string page(TestClient& c, const std::string& path, int status = 200);

  // Appends the rows to the party's ledger, in the order given, and repairs its chain.
  void ledger(int64_t party_id, const std::vector<Row>& rows) {
    Db d = scoped_db();
    Tx tx(d);
    std::string earliest = rows.front().date;
    for (const auto& r : rows) {
      const int64_t id = insert_ledger_row(
          d, {.party_id = party_id, .dated_at = r.date, .source_table = "open_bal", .source_id = 0,
              .debit_tmt = r.debit, .credit_tmt = r.credit, .notes = "hand-made"});
      const bool up = r.debit > 0;
      post_gl(d, {.dated_at = r.date, .source_table = "adjustment", .source_id = id,
                  .debit_coa = up ? "1200" : "9999", .credit_coa = up ? "9999" : "1200",
                  .amount_tmt = up ? r.debit : r.credit, .memo = "hand-made"});
      earliest = std::min(earliest, r.date);
    }
    rebuild_party_running_balance(d, scope, party_id, earliest);
    tx.commit();
  }
};

// Money text as the pages show it.
std::string m(double v);

}  // namespace qb::test
