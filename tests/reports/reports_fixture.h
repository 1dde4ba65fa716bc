// A small shop whose right answers the report tests work out by hand: items, stock at known
// costs and dates, sales through the real posting, expenses, a second store when asked for.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "frame/http.h"
#include "support/shop.h"

namespace qb::test {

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
};

// Money text as the pages show it.
std::string m(double v);

}  // namespace qb::test
