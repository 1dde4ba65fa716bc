// A shop whose parties' ledgers are written row by row, as the documents would leave them: each
// row with a 1200 / 9999 pair of its amount, so the parties still agree with the control accounts.
#pragma once
#include <string>
#include <vector>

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

}  // namespace qb::test
