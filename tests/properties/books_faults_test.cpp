// Short sequences the random run found breaking the books, cut down to the steps that matter.
// A case stays DISABLED_ while its fault is open (and listed in kOpenFaults, so the random run
// steers round it); once mended, it is enabled and the entry dropped.
#include <gtest/gtest.h>

#include "books_model.h"
#include "ledger/ledger.h"

namespace qb::test {
namespace {

class BooksFaults : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  Shop shop;

  std::string days_ago(int n) const { return add_days(shop.today, -n); }

  // Runs the steps; every one must go through and the books must hold after each.
  void expect_books_hold(const std::vector<Step>& steps) {
    RunResult r = replay_on(shop, steps);
    for (size_t i = 0; i < r.outcomes.size(); ++i)
      EXPECT_EQ(r.outcomes[i].status, 200) << "#" << i << " was refused: " << r.outcomes[i].detail;
    EXPECT_FALSE(r.problem) << r.problem->check << ": " << r.problem->text << "\n" << transcript(r);
  }
};

// Voiding a sale after the cost of a lot it drew from was corrected: the sale's cost of goods
// comes off 5000/1300 at the cost the allocation copied (4.00), so the quantity must come back at
// that cost, not into the lot that now carries the corrected one (10.00), which left inventory
// 4 x 6.00 = 24.00 above GL 1300.
TEST_F(BooksFaults, SaleVoidAfterLotCostCorrectionKeepsInventoryWithTheLedger) {
  Step purchase{.kind = Kind::Purchase, .date = days_ago(5), .party = shop.suppliers[0],
                .lines = {{.item = shop.items[0], .wh = shop.main_wh, .qty = 10, .price = 4}}};
  Step sale{.kind = Kind::SaleDated, .date = days_ago(3), .party = shop.customers[0], .wh = shop.main_wh,
            .lines = {{.item = shop.items[0], .wh = shop.main_wh, .qty = 4, .price = 9}},
            .tenders = {{"cash", 36, shop.cash}}};
  Step correct{.kind = Kind::LotCost, .ref = 0, .amount = 10, .line = 0};
  Step void_sale{.kind = Kind::SaleVoid, .ref = 1};
  expect_books_hold({purchase, sale, correct, void_sale});
}

// A negative tender beside one that overpays: the sale is accepted. The -5.00 becomes a money
// movement into the till (the till's balance drops by 5.00) while the replay posts no pair for it,
// so the till and GL 1000 disagree by 5.00, and the customer's ledger credit (15.00) no longer
// matches what 1200/2100 hold (20.00). The revenue proof does not catch it: the negative tender
// only lowers what was paid, and the overpayment keeps revenue at the total.
TEST_F(BooksFaults, NegativeTenderBesideAnOverpaymentIsRefused) {
  Step purchase{.kind = Kind::Purchase, .date = days_ago(5), .party = shop.suppliers[0],
                .lines = {{.item = shop.items[0], .wh = shop.main_wh, .qty = 10, .price = 4}}};
  Step sale{.kind = Kind::SaleTill, .party = shop.customers[0], .wh = shop.main_wh,
            .lines = {{.item = shop.items[0], .wh = shop.main_wh, .qty = 1, .price = 10}},
            .tenders = {{"cash", 30, shop.cash}, {"cash", -5, shop.cash}}};
  RunResult r = replay_on(shop, {purchase, sale});
  ASSERT_EQ(r.outcomes.size(), 2u) << transcript(r);
  EXPECT_EQ(r.outcomes[1].status, 400) << "a negative tender was accepted";
  EXPECT_FALSE(r.problem) << r.problem->check << ": " << r.problem->text << "\n" << transcript(r);
}

}  // namespace
}  // namespace qb::test

