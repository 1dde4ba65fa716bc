// The one FIFO rule, backorder absorption, the lot floor and the two stock measures.
#include <gtest/gtest.h>

#include "inventory_fixture.h"

namespace qb::test {
namespace {

// One lot to create: its remaining quantity, its unit cost and its received date.
struct LotSpec {
  double qty, cost;
  std::string received;
  // Passed unchanged as the fixture's last lot argument.
  double qty_received = -1;  // placeholders: 0
};

// One FIFO request against lots of one item in MAIN, with the takes and leftovers it must produce.
struct FifoCase {
  const char* name;
  std::vector<LotSpec> lots;
  double need;
  std::vector<std::pair<int, double>> takes;  // (index into lots, qty) in order taken
  double cost;
  // The need less what was taken.
  double residual;
  // The expected result of short_of_stock().
  bool short_of_stock;
  std::vector<double> remaining;  // per lot afterwards
};

class FifoTable : public ::testing::TestWithParam<FifoCase> {};

// Lots are created in list order, so a higher index always means a higher id.
TEST_P(FifoTable, TakesOldestFirstAndReportsWhatIsLeft) {
  const FifoCase& c = GetParam();
  Stock s;
  const int64_t item = s.item("A"), other_item = s.item("B");
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  std::vector<int64_t> ids;
  for (const auto& l : c.lots) ids.push_back(s.lot(item, main, l.qty, l.cost, l.received, -1, std::nullopt, l.qty_received));
  // Same item elsewhere and another item here: never touched.
  const int64_t decoy_wh = s.lot(item, shop, 50, 0.5, "2020-01-01");
  const int64_t decoy_item = s.lot(other_item, main, 50, 0.5, "2020-01-01");

  // Runs the take inside a transaction, which consume_fifo requires.
  FifoResult r = in_tx(s, [&](Db& d) { return consume_fifo(d, item, main, c.need); });

  ASSERT_EQ(r.takes.size(), c.takes.size());
  for (std::size_t i = 0; i < c.takes.size(); ++i) {
    EXPECT_EQ(r.takes[i].lot_id, ids[c.takes[i].first]) << "take " << i;
    EXPECT_DOUBLE_EQ(r.takes[i].qty, c.takes[i].second) << "take " << i;
    // Each take reports the cost of the lot it came from.
    EXPECT_DOUBLE_EQ(r.takes[i].unit_cost_tmt, c.lots[c.takes[i].first].cost);
  }
  EXPECT_NEAR(r.cost_tmt, c.cost, 1e-12);
  EXPECT_NEAR(r.cost_usd, c.cost, 1e-12);  // the fixture's lots cost the same in both columns
  EXPECT_NEAR(r.residual, c.residual, 1e-15);
  EXPECT_EQ(r.short_of_stock(), c.short_of_stock);
  // Every lot, whether taken from or not, is checked afterwards.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_NEAR(s.lot_row(ids[i]).qty_remaining, c.remaining[i], 1e-12) << "lot " << i;
  EXPECT_EQ(s.lot_row(decoy_wh).qty_remaining, 50);
  EXPECT_EQ(s.lot_row(decoy_item).qty_remaining, 50);
}

// The worked costs are: SeveralLots 4×1 + 4×2 + 2×3 = 18; the 03-01 lot first, 2×7 + 1×5 = 19;
// same date in id order, 2×1 + 1×9 = 11. An extra 5e-10 stays as residual without touching the
// second lot and is no shortfall. A residual of 5e-7 also passes, but 0.01 is short. The empty
// lots are skipped: 3×2 + 2×3 = 12. With no stock the whole 2 stays as residual.
INSTANTIATE_TEST_SUITE_P(
    Cases, FifoTable,
    ::testing::Values(
        FifoCase{"SeveralLots",
                 {{4, 1.0, "2025-03-01"}, {4, 2.0, "2025-03-02"}, {5, 3.0, "2025-03-03"}},
                 10, {{0, 4}, {1, 4}, {2, 2}}, 18.0, 0, false, {0, 0, 3}},
        FifoCase{"OldestDateFirstEvenWithAHigherId",
                 {{2, 5.0, "2025-03-09"}, {2, 7.0, "2025-03-01"}},
                 3, {{1, 2}, {0, 1}}, 19.0, 0, false, {1, 0}},
        FifoCase{"SameDateInIdOrder",
                 {{2, 1.0, "2025-03-05"}, {2, 9.0, "2025-03-05"}},
                 3, {{0, 2}, {1, 1}}, 11.0, 0, false, {0, 1}},
        FifoCase{"LotExhaustedExactlyStopsThere",
                 {{3, 5.0, "2025-03-01"}, {2, 6.0, "2025-03-02"}},
                 3, {{0, 3}}, 15.0, 0, false, {0, 2}},
        FifoCase{"NoiseBelowOneBillionthIsNotTaken",
                 {{5, 2.0, "2025-03-01"}, {5, 4.0, "2025-03-02"}},
                 5 + 5e-10, {{0, 5}}, 10.0, 5e-10, false, {0, 5}},
        FifoCase{"ResidualWithinOneMillionthIsAccepted",
                 {{4.9999995, 2.0, "2025-03-01"}},
                 5, {{0, 4.9999995}}, 9.999999, 5 - 4.9999995, false, {0}},
        FifoCase{"ResidualAboveOneMillionthIsAShortfall",
                 {{4.99, 2.0, "2025-03-01"}},
                 5, {{0, 4.99}}, 9.98, 5 - 4.99, true, {0}},
        FifoCase{"PlaceholdersAndEmptyLotsAreSkipped",
                 {{-4, 1.0, "2025-01-01", 0}, {0, 1.0, "2025-01-02"}, {3, 7.0, "2025-03-01"}},
                 2, {{2, 2}}, 14.0, 0, false, {-4, 0, 1}},
        FifoCase{"ManyEmptyLotsBeforeAndBetweenOpenOnes",
                 {{0, 1.0, "2025-01-01", 5}, {0, 1.0, "2025-01-02", 5}, {0, 1.0, "2025-01-03", 5},
                  {3, 2.0, "2025-02-01"}, {0, 1.0, "2025-02-02", 5}, {4, 3.0, "2025-02-03"},
                  {0, 1.0, "2025-02-04", 5}, {6, 4.0, "2025-02-05"}},
                 5, {{3, 3}, {5, 2}}, 12.0, 0, false, {0, 0, 0, 0, 0, 2, 0, 6}},
        FifoCase{"TheLastOpenLotAfterEmptyOnesCoversExactly",
                 {{0, 1.0, "2025-01-01", 5}, {2, 2.0, "2025-02-01"}, {0, 1.0, "2025-02-02", 5}, {3, 3.0, "2025-02-03"}},
                 5, {{1, 2}, {3, 3}}, 13.0, 0, false, {0, 0, 0, 0}},
        FifoCase{"NothingInStock", {}, 2, {}, 0, 2, true, {}},
        FifoCase{"NothingAskedFor", {{3, 1.0, "2025-03-01"}}, 0, {}, 0, 0, false, {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two suppliers' lots of one item, with A as the preferred supplier.
struct SupplierCase {
  const char* name;
  bool a_has_stock_here;  // else A's only lot sits in the other warehouse
  double need;
  // The quantities expected from A's lot and from B's lot, and the quantity left unmet.
  double from_a, from_b, residual;
};

class PreferredSupplier : public ::testing::TestWithParam<SupplierCase> {};

TEST_P(PreferredSupplier, UsesOnlyTheSuppliersLotsWhenItHasAny) {
  const SupplierCase& c = GetParam();
  Stock s;
  const int64_t item = s.item("A");
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  const int64_t a = s.supplier("SA"), b = s.supplier("SB");
  // B's lot is the oldest, so plain FIFO would take it first.
  const int64_t lot_b = s.lot(item, main, 10, 1.0, "2025-01-01", -1, b);
  // A's lot is newer and sits in MAIN, or in SHOP for the fallback case.
  const int64_t lot_a = s.lot(item, c.a_has_stock_here ? main : shop, 2, 3.0, "2025-02-01", -1, a);
  FifoResult r = in_tx(s, [&](Db& d) { return consume_fifo(d, item, main, c.need, a); });
  double from_a = 0, from_b = 0;
  // Adds each take to A's or B's total by lot id.
  for (const auto& t : r.takes) (t.lot_id == lot_a ? from_a : from_b) += t.qty;
  EXPECT_DOUBLE_EQ(from_a, c.from_a);
  EXPECT_DOUBLE_EQ(from_b, c.from_b);
  EXPECT_DOUBLE_EQ(r.residual, c.residual);
  EXPECT_DOUBLE_EQ(s.lot_row(lot_b).qty_remaining, 10 - c.from_b);
}

// A need of 3 against A's 2 in MAIN takes 2 from A and leaves 1 unmet, with B's older lot
// untouched. When A has nothing in MAIN, plain FIFO takes all 3 from B.
INSTANTIATE_TEST_SUITE_P(Cases, PreferredSupplier,
                         ::testing::Values(SupplierCase{"SupplierCovers", true, 2, 2, 0, 0},
                                           SupplierCase{"TooFewIsNotMixedWithOthers", true, 3, 2, 0, 1},
                                           SupplierCase{"NoLotHereFallsBackToAnyLot", false, 3, 0, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fifo, RefusesToRunOutsideATransactionAndRefusesBadQuantities) {
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN");
  s.lot(item, main, 5, 1.0);
  Db d = s.db();
  // Outside a transaction the call is refused with logic_error.
  EXPECT_THROW(consume_fifo(d, item, main, 1), std::logic_error);
  Tx tx(d);
  // With the transaction open, a negative or NaN need is refused with invalid_argument.
  EXPECT_THROW(consume_fifo(d, item, main, -1), std::invalid_argument);
  EXPECT_THROW(consume_fifo(d, item, main, std::nan("")), std::invalid_argument);
}

// ---- Backorder absorption -------------------------------------------------------------------

struct AbsorbCase {
  const char* name;
  // The remaining quantities are negative; each is created with qty_received 0 and a cost of 2.
  std::vector<LotSpec> placeholders;  // same item, same warehouse
  double new_qty;
  std::vector<double> placeholders_after;
  double new_after;
  // The expected audit rows, in order.
  std::vector<std::pair<int, std::string>> audit;  // (placeholder index, notes with {lot})
};

class Absorption : public ::testing::TestWithParam<AbsorbCase> {};

// A new lot of c.new_qty in MAIN pays off MAIN's placeholders, and the SHOP placeholder of −3 must
// stay as it is.
TEST_P(Absorption, FillsPlaceholdersNewestFirst) {
  const AbsorbCase& c = GetParam();
  Stock s;
  const int64_t item = s.item("A");
  const int64_t main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  std::vector<int64_t> holes;
  for (const auto& p : c.placeholders) holes.push_back(s.lot(item, main, p.qty, 2.0, p.received, -1, std::nullopt, 0));
  const int64_t elsewhere = s.lot(item, shop, -3, 2.0, "2025-03-01", -1, std::nullopt, 0);
  const int64_t admin = s.co.user_id("admin");

  const int64_t new_lot = in_tx(s, [&](Db& d) {
    int64_t id = create_lot(d, {.item_id = item, .warehouse_id = main, .qty = c.new_qty, .unit_cost_tmt = 5,
                                .unit_cost_usd = 5, .received_at = "2025-04-01"});
    // Runs right after create_lot in the same transaction, as admin.
    absorb_backorders(d, id, admin);
    return id;
  });

  for (std::size_t i = 0; i < holes.size(); ++i)
    EXPECT_NEAR(s.lot_row(holes[i]).qty_remaining, c.placeholders_after[i], 1e-12) << "placeholder " << i;
  EXPECT_NEAR(s.lot_row(new_lot).qty_remaining, c.new_after, 1e-12);
  // qty_received keeps the full quantity; only qty_remaining shrinks.
  EXPECT_EQ(s.lot_row(new_lot).qty_received, c.new_qty);
  EXPECT_EQ(s.lot_row(elsewhere).qty_remaining, -3);
  auto rows = s.audits("backorder_absorb");
  ASSERT_EQ(rows.size(), c.audit.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string notes = c.audit[i].second;
    // Puts the new lot's id in place of the {lot} token.
    notes.replace(notes.find("{lot}"), 5, std::to_string(new_lot));
    EXPECT_EQ(rows[i], (std::vector<std::string>{"lot", std::to_string(holes[c.audit[i].first]), notes}));
  }
  // Every absorb audit row is attributed to the user passed in.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE action = 'backorder_absorb' AND user_id = " +
                    std::to_string(admin)),
            static_cast<int64_t>(c.audit.size()));
}

// With 4 to give, the 03-05 placeholder's 3 is filled first, then 1 of the older −2, leaving −1
// and nothing in the new lot. On the same date the higher id goes first: 10 − 1.25 − 1.5 = 7.25.
// The notes show quantities with three decimals. A value of −1e-12 is not treated as a
// placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cases, Absorption,
    ::testing::Values(
        AbsorbCase{"OnePlaceholder", {{-4, 0, "2025-03-01"}}, 10, {0}, 6, {{0, "absorbed 4.000 from new lot {lot}"}}},
        AbsorbCase{"NewestFirstThenOlder",
                   {{-2, 0, "2025-03-01"}, {-3, 0, "2025-03-05"}},
                   4, {-1, 0}, 0,
                   {{1, "absorbed 3.000 from new lot {lot}"}, {0, "absorbed 1.000 from new lot {lot}"}}},
        AbsorbCase{"SameDateNewestIdFirst",
                   {{-1.5, 0, "2025-03-01"}, {-1.25, 0, "2025-03-01"}},
                   10, {0, 0}, 7.25,
                   {{1, "absorbed 1.250 from new lot {lot}"}, {0, "absorbed 1.500 from new lot {lot}"}}},
        AbsorbCase{"NoPlaceholder", {}, 10, {}, 10, {}},
        AbsorbCase{"NoiseIsNoPlaceholder", {{-1e-12, 0, "2025-03-01"}}, 10, {-1e-12}, 10, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The lot floor ---------------------------------------------------------------------------

struct FloorCase {
  const char* name;
  std::optional<double> from;  // none: an insert
  double to;
  // Whether the write must fail.
  bool refused;
};

class LotFloor : public ::testing::TestWithParam<FloorCase> {};

// Writes c.to straight through SQL, by update or insert, and checks that the database refuses or
// accepts it.
TEST_P(LotFloor, RefusesOnlyWhatSinksBelowTheFloor) {
  const FloorCase& c = GetParam();
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN");
  std::string error;
  std::optional<int64_t> id;
  try {
    if (c.from) {
      id = s.lot(item, main, *c.from, 1.0);
      Db d = s.db();
      SQLite::Statement upd(d, "UPDATE lot SET qty_remaining = ? WHERE id = ?");
      upd.bind(1, c.to);
      upd.bind(2, *id);
      upd.exec();
    } else {
      Db d = s.db();
      SQLite::Statement ins(d, "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                               "received_at) VALUES(?, ?, 0, ?, 1, '2025-03-01')");
      ins.bind(1, item);
      ins.bind(2, main);
      ins.bind(3, c.to);
      ins.exec();
      id = d.getLastInsertRowid();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (c.refused) {
    EXPECT_EQ(error, "inventory cannot go negative");
    // A refused update leaves the old value, and a refused insert leaves no lot.
    if (c.from) EXPECT_EQ(s.lot_row(*id).qty_remaining, *c.from);
    else EXPECT_EQ(s.count("SELECT COUNT(*) FROM lot"), 0);
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.lot_row(*id).qty_remaining, c.to);
  }
}

// The floor sits between −0.0002 and −0.00005. A placeholder may rise from −2 to −1, but one at −1
// may not sink to −2, even though both start below the floor.
INSTANTIATE_TEST_SUITE_P(Cases, LotFloor,
                         ::testing::Values(FloorCase{"InsertBelowFloor", std::nullopt, -0.0002, true},
                                           FloorCase{"InsertWithinFloor", std::nullopt, -0.00005, false},
                                           FloorCase{"PlaceholderRises", -2, -1, false},
                                           FloorCase{"PlaceholderSinks", -1, -2, true},
                                           FloorCase{"DownToNoise", 3, -0.00005, false},
                                           FloorCase{"BelowZero", 3, -0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LotFloor, AFailedWalkInsideADocumentLeavesNothingBehind) {
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN");
  const int64_t lot = s.lot(item, main, 5, 1.0);
  // A placeholder owing 1.
  const int64_t hole = s.lot(item, main, -1, 1.0, "2025-01-01", -1, std::nullopt, 0);
  Db d = s.db();
  try {
    Tx tx(d);
    // Succeeds on its own, taking 3 of the 5.
    consume_fifo(d, item, main, 3);
    // Sinking the placeholder fails inside the transaction, so the commit is never reached.
    d.exec("UPDATE lot SET qty_remaining = -2 WHERE id = " + std::to_string(hole));
    tx.commit();
    FAIL() << "the floor let a placeholder sink";
  } catch (const SQLite::Exception& e) {
    EXPECT_STREQ(e.what(), "inventory cannot go negative");
  }
  // The FIFO take is undone as well, so nothing of the transaction survives.
  EXPECT_EQ(s.lot_row(lot).qty_remaining, 5);
  EXPECT_EQ(s.lot_row(hole).qty_remaining, -1);
}

// ---- Lot creation and the measures -----------------------------------------------------------

TEST(Lots, CreateKeepsEveryFieldAndRefusesWhatCannotBeStock) {
  Stock s;
  const int64_t item = s.item("A"), service = s.item("SVC", "Delivery", true);
  const int64_t main = s.warehouse_id("MAIN"), sup = s.supplier("S1");
  const int64_t id = in_tx(s, [&](Db& d) {
    // The received_at of "2025-3-7" is stored as "2025-03-07", and purchase_id stays null.
    return create_lot(d, {.item_id = item, .warehouse_id = main, .qty = 7, .unit_cost_tmt = 21, .unit_cost_usd = 1.05,
                          .fx_rate = 20, .supplier_id = sup, .received_at = "2025-3-7", .is_seed = true,
                          .notes = "Opening inventory import"});
  });
  Db d = s.db();
  SQLite::Statement q(d,
                      "SELECT qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, fx_rate, supplier_id, "
                      "purchase_id, received_at, is_seed, notes FROM lot WHERE id = ?");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getDouble(), 7);
  EXPECT_EQ(q.getColumn(1).getDouble(), 7);
  EXPECT_EQ(q.getColumn(2).getDouble(), 21);
  EXPECT_EQ(q.getColumn(3).getDouble(), 1.05);
  EXPECT_EQ(q.getColumn(4).getDouble(), 20);
  EXPECT_EQ(q.getColumn(5).getInt64(), sup);
  EXPECT_TRUE(q.getColumn(6).isNull());
  EXPECT_EQ(q.getColumn(7).getString(), "2025-03-07");
  EXPECT_EQ(q.getColumn(8).getInt(), 1);
  EXPECT_EQ(q.getColumn(9).getString(), "Opening inventory import");

  // The refused calls and the good call below all run in one transaction.
  Tx tx(d);
  const NewLot good{.item_id = item, .warehouse_id = main, .qty = 1, .received_at = "2025-03-07"};
  // Each entry spoils one field of a copy of good, and each spoiled copy must be refused with
  // invalid_argument.
  const std::vector<std::pair<const char*, std::function<void(NewLot&)>>> bad = {
      {"service item", [&](NewLot& l) { l.item_id = service; }},
      {"negative qty", [](NewLot& l) { l.qty = -1; }},
      {"cost not a number", [](NewLot& l) { l.unit_cost_tmt = std::nan(""); }},
      {"negative cost", [](NewLot& l) { l.unit_cost_usd = -0.5; }},
      {"no such day", [](NewLot& l) { l.received_at = "2025-02-30"; }},
  };
  for (const auto& [what, spoil] : bad) {
    NewLot l = good;
    spoil(l);
    EXPECT_THROW(create_lot(d, l), std::invalid_argument) << what;
  }
  // good itself still goes through after the refusals.
  EXPECT_NO_THROW(create_lot(d, good));
}

TEST(Lots, PositiveOnHandLeavesPlaceholdersOutAndBookQuantityCountsThem) {
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN"), shop = s.warehouse_id("SHOP");
  s.lot(item, main, 10, 1.0);
  s.lot(item, main, -4, 1.0, "2025-01-01", -1, std::nullopt, 0);
  s.lot(item, main, 0, 1.0);
  s.lot(item, shop, 3, 1.0);
  Db d = s.db();
  // Only positive remaining quantities count: 10, not 6.
  EXPECT_EQ(positive_on_hand(d, item, main), 10);
  // Book quantity adds every lot in the warehouse: 10 − 4 + 0 = 6.
  EXPECT_EQ(item_book_qty(d, item, main), 6);
  EXPECT_EQ(item_book_qty(d, item, shop), 3);
  // An item without lots has a book of 0.
  EXPECT_EQ(item_book_qty(d, s.item("B"), main), 0);
}

TEST(Lots, TheCoveringCheckStopsAtTheNeedButReportsAllStockWhenShort) {
  Stock s;
  const int64_t item = s.item("A"), main = s.warehouse_id("MAIN");
  for (int i = 0; i < 20; ++i) s.lot(item, main, 0, 1.0, "2025-01-01", -1, std::nullopt, 2);  // empty
  s.lot(item, main, -4, 1.0, "2025-01-02", -1, std::nullopt, 0);                             // placeholder
  s.lot(item, main, 3, 1.0, "2025-02-01");
  s.lot(item, main, 4, 1.0, "2025-02-02");
  s.lot(item, main, 5, 1.0, "2025-02-03");
  Db d = s.db();
  // The open lots hold 3, 4 and 5. A need of 2 is met by the first lot, giving 3, while 3.5 needs
  // the second as well, giving 7. Needs of 12.5 and 100 exceed all stock and return 12, and the
  // placeholder's −4 is never subtracted. A need of 0 may return anything from 0 to 12.
  struct Case {
    double need, at_least, at_most;
  } cases[] = {{0, 0, 12}, {2, 3, 3}, {3, 3, 3}, {3.5, 7, 7}, {12, 12, 12}, {12.5, 12, 12}, {100, 12, 12}};
  // Only the bounds are checked, so how far past the need the sum runs is not fixed.
  for (const auto& c : cases) {
    const double have = open_qty_covering(d, item, main, c.need);
    EXPECT_GE(have, c.at_least) << c.need;
    EXPECT_LE(have, c.at_most) << c.need;
  }
  // An item without lots has 0 to offer.
  EXPECT_EQ(open_qty_covering(d, s.item("B"), main, 1), 0);
}

}  // namespace
}  // namespace qb::test
