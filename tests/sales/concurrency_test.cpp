// Eight tills selling the same item at once, each through its own client and connection: the
// write lock serialises them, so stock never goes below what the lots hold and no number repeats.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "sales_fixture.h"

namespace qb::test {
namespace {

TEST_F(SalesTest, EightTillsOnOneItemNeverOversellOrRepeatANumber) {
  const int64_t it = item("HOT");
  stock(it, main_wh, 10, 2, "2025-03-01");
  stock(it, main_wh, 15, 3, "2025-03-02");
  constexpr int kTills = 8, kTries = 5;  // 40 tries at one unit against 25 in stock

  std::mutex mu;
  std::vector<std::string> numbers;
  std::vector<std::string> other_failures;
  std::atomic<int> short_refusals{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < kTills; ++t) {
    tills.emplace_back([&, t] {
      TestClient till(*co.app, false);
      till.cookies = pos.cookies;
      // Tills 0-3 take cash, the others sell on account to the walk-in customer.
      const json body = t < 4 ? cart({line(it, 1, 10)}, {tender("cash", 10, cash)})
                              : cart({line(it, 1, 10)}, json::array(), walk_in);
      for (int i = 0; i < kTries; ++i) {
        auto r = till.post_json("/pos/sale", body);
        std::lock_guard lk(mu);
        if (r.status == 200) {
          numbers.push_back(r.json_body().at("doc_no").get<std::string>());
        } else if (r.status == 400 && r.json_body()["detail"].is_object() &&
                   r.json_body()["detail"].value("code", "") == "stock_short") {
          ++short_refusals;
        } else {
          other_failures.push_back(std::to_string(r.status) + " " + r.body);
        }
      }
    });
  }
  for (auto& t : tills) t.join();

  EXPECT_TRUE(other_failures.empty()) << other_failures.front();
  EXPECT_EQ(numbers.size(), 25u) << "every unit in stock is sold once";
  EXPECT_EQ(short_refusals.load(), kTills * kTries - 25);
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size()) << "a number repeated";
  EXPECT_EQ(count("sale"), 25);
  EXPECT_EQ(count("lot", "qty_remaining < 0"), 0);
  EXPECT_DOUBLE_EQ(number("SELECT SUM(qty) FROM sale_lot_alloc"), 25);
  EXPECT_DOUBLE_EQ(number("SELECT SUM(qty_remaining) FROM lot"), 0);
  EXPECT_DOUBLE_EQ(number("SELECT SUM(cogs_tmt) FROM sale"), 10 * 2 + 15 * 3);
  // The walk-in customer's chain holds one row per credit sale with a consistent running balance.
  const double credit_sales = number("SELECT COUNT(*) FROM sale WHERE paid_tmt = 0");
  EXPECT_DOUBLE_EQ(number("SELECT balance_tmt FROM ledger WHERE party_id = " + std::to_string(walk_in) +
                          " ORDER BY dated_at DESC, id DESC LIMIT 1"),
                   credit_sales * 10);
}

}  // namespace
}  // namespace qb::test
