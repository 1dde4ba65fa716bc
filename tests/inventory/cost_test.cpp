// Average cost, the lot cost correction and its revaluation pair, and the warehouse stock list.
#include <gtest/gtest.h>

#include "frame/num.h"
#include "inventory_fixture.h"
#include "ledger/ledger.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// ---- Average cost ----------------------------------------------------------------------------

struct AvgCase {
  // The case name, which the instantiation's name generator also uses as the test's name.
  const char* name;
  // Builds the case's lots and sales; it receives the item id and the MAIN and SHOP warehouse ids.
  std::function<void(Stock&, int64_t item, int64_t main, int64_t shop)> setup;
  // The expected primary and secondary average cost for the item in MAIN.
  double tmt, usd;
};

class AverageCost : public ::testing::TestWithParam<AvgCase> {};

// A sale of one unit out of `lot` at that cost (no secondary cost when `cost_usd` is below zero).
void sale_alloc(Stock& s, int64_t item, int64_t wh, int64_t lot, double cost_tmt, double cost_usd) {
  // Shared by every call in the test binary, so each sale gets a distinct document number (S-1,
  // S-2, ...) even across test cases.
  static int n = 0;
  Db d = s.db();
  // A negative cost_usd becomes an empty optional, so sale_alloc(..., 6, -1) stores 6 with no
  // secondary cost.
  const StoredAlloc taken{.lot = lot,
                          .unit_cost_tmt = cost_tmt,
                          .unit_cost_usd = cost_usd < 0 ? std::nullopt : std::optional<double>(cost_usd)};
  // The customer is the lowest party id, and the sale has one line carrying exactly this one
  // allocation.
  insert_stored_sale(d, {.customer = *read_id(d, "SELECT MIN(id) FROM party"),
                         .date = "2025-03-01",
                         .doc_no = "S-" + std::to_string(++n),
                         .lines = {{.item = item, .warehouse = wh, .allocs = {taken}}}});
}

// Each case runs its setup, then asks for the cost in MAIN and compares both currencies to within
// 1e-12.
TEST_P(AverageCost, FirstStepWithAValueWins) {
  const AvgCase& c = GetParam();
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  s.lot(s.item("OTHER"), main, 5, 99.0);  // another item's stock never counts
  c.setup(s, item, main, shop);
  Db d = s.db();
  UnitCost got = current_avg_cost(d, item, main);
  EXPECT_NEAR(got.tmt, c.tmt, 1e-12);
  EXPECT_NEAR(got.usd, c.usd, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AverageCost,
    ::testing::Values(
        AvgCase{"WeightedOverThisWarehouse",
                [](Stock& s, int64_t i, int64_t m, int64_t sh) {
                  // The average is weighted by remaining quantity in MAIN: (3×10 + 1×14) / 4 = 11
                  // and (3×0.5 + 1×0.7) / 4 = 0.55. The placeholder's negative quantity and its
                  // cost of 100 leave no trace.
                  s.lot(i, m, 3, 10, "2025-03-01", 0.5);
                  s.lot(i, m, 1, 14, "2025-03-02", 0.7);
                  s.lot(i, m, -2, 100, "2025-03-03", 5, std::nullopt, 0);  // placeholder: no weight
                  s.lot(i, sh, 10, 50, "2025-03-01", 2.5);                // other warehouse: not needed
                },
                11, 0.55},
        AvgCase{"AllWarehousesWhenThisOneIsEmpty",
                [](Stock& s, int64_t i, int64_t m, int64_t sh) {
                  // MAIN's only lot is empty, so SHOP's lots decide: (2×8 + 2×12) / 4 = 10 and
                  // (2×0.4 + 2×0.6) / 4 = 0.5. The empty lot's 30 is not used.
                  s.lot(i, m, 0, 30, "2025-03-05", 1.5);
                  s.lot(i, sh, 2, 8, "2025-03-01", 0.4);
                  s.lot(i, sh, 2, 12, "2025-03-01", 0.6);
                },
                10, 0.5},
        AvgCase{"NewestSaleAllocation",
                [](Stock& s, int64_t i, int64_t m, int64_t) {
                  // With no stock anywhere, the newest sale allocation gives the cost: 6, not the
                  // older allocation's 5.
                  int64_t empty = s.lot(i, m, 0, 30, "2025-03-05", 1.5);
                  sale_alloc(s, i, m, empty, 5, 0.25);
                  sale_alloc(s, i, m, empty, 6, -1);  // newest; no secondary cost reads as 0
                },
                6, 0},
        AvgCase{"NewestLotWhenTheNewestAllocationHasNoCost",
                [](Stock& s, int64_t i, int64_t m, int64_t sh) {
                  int64_t older = s.lot(i, m, 0, 7, "2025-03-01", 0.35);
                  s.lot(i, sh, 0, 9, "2025-03-09", 0.45);
                  s.lot(i, m, 0, 8, "2025-03-09", 0.4);  // same date, higher id: the newest
                  sale_alloc(s, i, m, older, 5, 0.25);
                  // This newest allocation costs 0, so it is passed over and the newest lot
                  // decides at 8 and 0.4, not the allocation at 5 or the older lot at 7.
                  sale_alloc(s, i, m, older, 0, 0);
                },
                8, 0.4},
        AvgCase{"NothingWithACost",
                [](Stock& s, int64_t i, int64_t m, int64_t) {
                  // Both lots are empty and no sale exists, so the result is 0 and 0, not the
                  // older lot's 4.
                  s.lot(i, m, 0, 4, "2025-03-01", 0.2);
                  s.lot(i, m, 0, 0, "2025-03-02", 0);
                },
                0, 0},
        AvgCase{"NeverHadALot", [](Stock&, int64_t, int64_t, int64_t) {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lot cost correction ---------------------------------------------------------------------

struct GlPairRow {
  std::string coa;
  double debit, credit;
  std::string memo, source;
  int64_t source_id;
};

// Returns every ledger entry in id order; the tests index into the result, so that order matters.
std::vector<GlPairRow> gl(Stock& s) {
  Db d = s.db();
  std::vector<GlPairRow> out;
  SQLite::Statement q(d, "SELECT coa_code, debit_tmt, credit_tmt, memo, source_table, source_id FROM gl_entry ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
                   q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getInt64()});
  return out;
}

// One cost correction: the lot's starting state, the typed cost, and what the lot, ledger and
// audit should show afterwards.
struct CorrectionCase {
  const char* name;
  // lot_rate is written into the lot's fx_rate after creation; across the cases it has no effect
  // on the new secondary cost.
  double remaining, old_tmt, old_usd, lot_rate;
  std::string typed;
  double new_usd;
  // Equals remaining × (new − old); for Decrease that is 3 × (4 − 5) = −3.
  double delta;
  const char* debit;  // null: no pair
  // memo is the text after "Lot #<id>" in both ledger memos; audit is the expected note of the
  // edit_cost audit row.
  std::string memo, audit;
};

class LotCostCorrection : public ::testing::TestWithParam<CorrectionCase> {};

// Corrects the lot's unit cost through the form, then checks the lot, the lot_adjust row, the
// ledger pair and the audit together.
TEST_P(LotCostCorrection, RevaluesWhatRemains) {
  const CorrectionCase& c = GetParam();
  Stock s;
  // TMT books with USD beside them; the lot came from a purchase in a third currency.
  s.exec("INSERT OR REPLACE INTO app_setting(key, value) VALUES('cur_primary', 'TMT'), ('cur_secondary', 'USD')");
  // The lot is received on 2025-03-01, so the 19.5 rate applies to it; the later rate of 25 never
  // does in these cases.
  s.exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2025-01-01', 'USD', 19.5), "
         "('2025-06-01', 'USD', 25)");
  const int64_t item = s.item("A");
  // 10 received with c.remaining still on hand; only the remaining quantity is revalued.
  const int64_t lot = s.lot(item, s.warehouse_id("MAIN"), c.remaining, c.old_tmt, "2025-03-01", c.old_usd, std::nullopt, 10);
  // Overwrites the lot's own rate after it is created.
  s.exec("UPDATE lot SET fx_rate = " + std::to_string(c.lot_rate) + " WHERE id = " + std::to_string(lot));

  auto r = s.admin.post_form("/lots/" + std::to_string(lot) + "/save", {{"unit_cost_tmt", c.typed}});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/items/" + std::to_string(item));
  // The flash message appears on the page the redirect leads to.
  EXPECT_NE(next_page(s.admin).find(">Saved<"), std::string::npos);

  LotRow after = s.lot_row(lot);
  // The stored cost equals the typed text parsed as a number, for example "1234567.5".
  EXPECT_DOUBLE_EQ(after.unit_cost_tmt, *parse_number(c.typed));
  // The tolerance is relative because new_usd ranges from 0.2 to about 61728.
  EXPECT_NEAR(after.unit_cost_usd, c.new_usd, 1e-12 * c.new_usd);
  EXPECT_EQ(after.qty_remaining, c.remaining);

  auto rows = gl(s);
  // With nothing on hand no ledger pair is made, and the lot_adjust table is not even created.
  if (!c.debit) {
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'lot_adjust'"), 0);  // made on first use
  } else {
    Db d = s.db();
    SQLite::Statement q(d, "SELECT id, lot_id, dated_at, qty_at_adjust, old_cost_tmt, new_cost_tmt, delta_tmt, user_id "
                           "FROM lot_adjust");
    // Exactly one lot_adjust row exists, dated today and owned by the admin who posted the form.
    ASSERT_TRUE(q.executeStep());
    const int64_t adjust = q.getColumn(0).getInt64();
    EXPECT_EQ(q.getColumn(1).getInt64(), lot);
    EXPECT_EQ(q.getColumn(2).getString(), today_date());
    EXPECT_EQ(q.getColumn(3).getDouble(), c.remaining);
    EXPECT_EQ(q.getColumn(4).getDouble(), c.old_tmt);
    EXPECT_DOUBLE_EQ(q.getColumn(6).getDouble(), c.delta);
    EXPECT_EQ(q.getColumn(7).getInt64(), s.co.user_id("admin"));
    EXPECT_FALSE(q.executeStep());
    // The pair's other side is whichever of 1300 and 5100 is not debited.
    const std::string credit = std::string(c.debit) == "1300" ? "5100" : "1300";
    const std::string memo = "Lot #" + std::to_string(lot) + c.memo;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].coa, c.debit);
    // Both sides carry the absolute delta; Decrease, for example, debits 5100 and credits 1300
    // with 3 each.
    EXPECT_DOUBLE_EQ(rows[0].debit, std::fabs(c.delta));
    EXPECT_EQ(rows[1].coa, credit);
    EXPECT_DOUBLE_EQ(rows[1].credit, std::fabs(c.delta));
    for (const auto& row : rows) {
      EXPECT_EQ(row.source, "lot_adjust");
      EXPECT_EQ(row.source_id, adjust);
      EXPECT_EQ(row.memo, memo);
    }
  }
  // Every case, including the one without a pair, writes one edit_cost audit row naming the lot.
  EXPECT_EQ(s.audits("edit_cost"), (std::vector<std::vector<std::string>>{{"lot", std::to_string(lot), c.audit}}));
}

// In Increase, 2 × (4.5 − 4) = 1, so 1300 is debited 1. In the long case the memo prints costs to
// six significant digits (12.3457, 1.23457e+06), while the audit keeps the full figures and a
// delta of 1234555.15. The last case starts from costs of 0, so the new secondary cost is 39 /
// 19.5 = 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LotCostCorrection,
    ::testing::Values(
        // Costs of these lots keep a 20:1 ratio whatever rate the purchase currency had.
        CorrectionCase{"Decrease", 3, 5, 0.25, 21.5, "4", 0.2, -3, "5100", " cost 5\u21924",
                       "unit_cost_tmt: 5.0 \u2192 4.0 (\u0394inv -3.00)"},
        CorrectionCase{"Increase", 2, 4, 0.2, 21.5, "4.5", 0.225, 1, "1300", " cost 4\u21924.5",
                       "unit_cost_tmt: 4.0 \u2192 4.5 (\u0394inv 1.00)"},
        CorrectionCase{"LongCostsInGeneralForm", 1, 12.3456789, 12.3456789 / 20, 20, "1234567.5", 1234567.5 / 20,
                       1234567.5 - 12.3456789, "1300", " cost 12.3457\u21921.23457e+06",
                       "unit_cost_tmt: 12.3456789 \u2192 1234567.5 (\u0394inv 1234555.15)"},
        CorrectionCase{"NothingRemainsSoNothingIsRevalued", 0, 5, 0.25, 21.5, "4", 0.2, 0, nullptr, "",
                       "unit_cost_tmt: 5.0 \u2192 4.0 (\u0394inv 0.00)"},
        // No secondary cost of its own: the secondary rate of the day it was received (19.5).
        CorrectionCase{"NoRatioTakesTheRateOfTheReceiptDate", 1, 0, 0, 21.5, "39", 2, 39, "1300", " cost 0\u219239",
                       "unit_cost_tmt: 0.0 \u2192 39.0 (\u0394inv 39.00)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LotCostCorrection, RefusalsChangeNothing) {
  Stock s;
  const int64_t lot = s.lot(s.item("A"), s.warehouse_id("MAIN"), 3, 5);
  const std::string path = "/lots/" + std::to_string(lot) + "/save";
  s.co.add_user(s.admin, "kassa", "cashier");
  s.co.add_user(s.admin, "salesmgr", "manager", {"sales"});
  TestClient kassa = s.co.sign_in("kassa"), salesmgr = s.co.sign_in("salesmgr");
  // All three clients have browser cleared, and each refusal's detail is then read from a JSON
  // body.
  s.admin.browser = kassa.browser = salesmgr.browser = false;
  struct Refusal {
    TestClient* who;
    std::string path, cost;
    int status;
    std::string detail;
  };
  // The cases are three bad values, an unknown lot, and two users without the right to edit costs.
  const std::vector<Refusal> cases = {
      {&s.admin, path, "-0.01", 400, "Cost cannot be negative"},
      {&s.admin, path, "abc", 400, "unit_cost_tmt must be a number"},
      {&s.admin, path, "nan", 400, "unit_cost_tmt must be a number"},
      {&s.admin, "/lots/9999/save", "4", 404, "Lot not found"},
      {&kassa, path, "4", 403, "Forbidden — your role can't do this"},
      {&salesmgr, path, "4", 403, ""},  // the section gate's own wording
  };
  for (const auto& c : cases) {
    auto r = c.who->post_form(c.path, {{"unit_cost_tmt", c.cost}});
    EXPECT_EQ(r.status, c.status) << c.cost;
    // An empty detail skips the wording check.
    if (!c.detail.empty()) {
      EXPECT_EQ(r.json_body()["detail"], c.detail) << c.cost;
    }
  }
  // After every refusal the lot keeps its cost of 5, and neither an audit row nor a ledger entry
  // exists.
  EXPECT_EQ(s.lot_row(lot).unit_cost_tmt, 5);
  EXPECT_TRUE(s.audits("edit_cost").empty());
  EXPECT_TRUE(gl(s).empty());
}

TEST(LotCostCorrection, AFailedPostingRollsTheWholeCorrectionBack) {
  Stock s;
  const int64_t lot = s.lot(s.item("A"), s.warehouse_id("MAIN"), 3, 5);
  // Makes every ledger insert for a lot adjustment fail, so the correction fails at its posting
  // step.
  s.exec("CREATE TRIGGER fail_gl BEFORE INSERT ON gl_entry WHEN NEW.source_table = 'lot_adjust' "
         "BEGIN SELECT RAISE(ABORT, 'ledger is read-only'); END");
  s.admin.browser = false;
  auto r = s.admin.post_form("/lots/" + std::to_string(lot) + "/save", {{"unit_cost_tmt", "4"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "ledger is read-only");
  EXPECT_EQ(s.lot_row(lot).unit_cost_tmt, 5);
  // The lot_adjust table, created on first use within the same correction, is rolled back with
  // everything else.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'lot_adjust'"), 0);
  EXPECT_TRUE(s.audits("edit_cost").empty());
}

TEST(LotCostCorrection, PastCostOfGoodsKeepsItsCost) {
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN");
  const int64_t lot = s.lot(item, main, 5, 5);
  // Takes 2 at cost 5 before the correction, giving 10.
  auto taken = in_tx(s, [&](Db& d) { return consume_fifo(d, item, main, 2); });
  ASSERT_EQ(s.admin.post_form("/lots/" + std::to_string(lot) + "/save", {{"unit_cost_tmt", "8"}}).status, 303);
  EXPECT_EQ(taken.cost_tmt, 10);
  // A take after the correction uses the new cost: 1 × 8.
  auto later = in_tx(s, [&](Db& d) { return consume_fifo(d, item, main, 1); });
  EXPECT_EQ(later.cost_tmt, 8);
  EXPECT_EQ(gl(s)[0].debit, 9);  // 3 remaining x 3 up
}

// ---- Warehouse stock JSON --------------------------------------------------------------------

TEST(WarehouseStock, BookQuantityPerActiveItemWithItsLotCost) {
  Stock s;
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  // Zeta is created first, yet the list comes out as A1, O1, Z1, so it is not in id order.
  const int64_t zeta = s.item("Z1", "Zeta"), alpha = s.item("A1", "Alpha"), owing = s.item("O1", "Owing");
  // Together with the next lot, Zeta's book is 4 at (3×10 + 1×14) / 4 = 11.
  s.lot(zeta, main, 3, 10);
  s.lot(zeta, main, 1, 14);
  s.lot(alpha, main, 5, 2);
  // A placeholder: Alpha's book quantity is 5 − 2 = 3, and its cost stays 2.
  s.lot(alpha, main, -2, 2, "2025-01-01", -1, std::nullopt, 0);
  // Owing has only a placeholder, so it shows book −2 and cost 0 despite the 6 on the lot.
  s.lot(owing, main, -2, 6, "2025-01-01", -1, std::nullopt, 0);
  // An empty lot gives Gone a book of 0, and Gone is left out.
  s.lot(s.item("G1", "Gone"), main, 0, 3);
  // Idle, created with both flags false, is left out although 2 are on hand.
  s.lot(s.item("I1", "Idle", false, false), main, 2, 3);
  // Stock that sits only in SHOP is not listed for MAIN.
  s.lot(s.item("S1", "Shop only"), shop, 2, 3);

  auto r = s.admin.get("/api/warehouse-stock?wh=" + std::to_string(main));
  ASSERT_EQ(r.status, 200);
  json want = json::array({
      {{"id", alpha}, {"code", "A1"}, {"name", "Alpha"}, {"uom", "pcs"}, {"book", 3.0}, {"cost_tmt", 2.0}},
      {{"id", owing}, {"code", "O1"}, {"name", "Owing"}, {"uom", "pcs"}, {"book", -2.0}, {"cost_tmt", 0.0}},
      {{"id", zeta}, {"code", "Z1"}, {"name", "Zeta"}, {"uom", "pcs"}, {"book", 4.0}, {"cost_tmt", 11.0}},
  });
  EXPECT_EQ(r.json_body(), want);
  // An unknown warehouse gives an empty array, not an error.
  EXPECT_EQ(s.admin.get("/api/warehouse-stock?wh=9999").json_body(), json::array());
}

TEST(WarehouseStock, WhoMayReadIt) {
  Stock s;
  s.co.add_user(s.admin, "mgr", "manager", {"warehouse"});
  s.co.add_user(s.admin, "salesmgr", "manager", {"sales"});
  s.co.add_user(s.admin, "kassa", "cashier");
  s.co.add_user(s.admin, "view", "viewer");
  const std::string path = "/api/warehouse-stock?wh=" + std::to_string(s.warehouse_id("MAIN"));
  struct Who {
    std::string user;
    int status;
  };
  // Only the manager of the warehouse section may read; a sales-section manager, a cashier and a
  // viewer get 403.
  for (const auto& [user, status] : std::vector<Who>{{"mgr", 200}, {"salesmgr", 403}, {"kassa", 403}, {"view", 403}}) {
    TestClient c = s.co.sign_in(user);
    c.browser = false;
    EXPECT_EQ(c.get(path).status, status) << user;
  }
  s.admin.browser = false;
  // A missing wh is refused with 400, and so is a non-numeric one.
  auto r = s.admin.get("/api/warehouse-stock");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "wh is required");
  EXPECT_EQ(s.admin.get("/api/warehouse-stock?wh=x").status, 400);
}

}  // namespace
}  // namespace qb::test
