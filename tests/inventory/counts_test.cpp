// Stock counts: drafts that freeze the book figures, completion into lots and two separate pairs,
// capped shortages, the period lock, reversal and its refusals, and the pages.
#include <gtest/gtest.h>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "moves_fixture.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test starts with tea in two lots and cups in one, all in MAIN, built with the moves
// fixture's helpers.
class CountTest : public MovesTest {
 protected:
  int64_t tea = 0, cups = 0;
  int64_t tea_old = 0, tea_new = 0, cups_lot = 0;

  // Tea: 6 at 3.00 (1 March) and 4 at 4.00 (2 March). Cups: 2 at 12.50.
  void SetUp() override {
    // Tea's book is 10 at an average of (6×3 + 4×4) / 10 = 3.4, which is the unit cost the count
    // lines freeze.
    tea = item("TEA");
    cups = item("CUP");
    tea_old = stock(tea, main_wh, 6, 3, "2025-03-01");
    tea_new = stock(tea, main_wh, 4, 4, "2025-03-02");
    cups_lot = stock(cups, main_wh, 2, 12.5, "2025-03-01");
  }

  // Reads one column of the count with this id.
  std::string doc_no(int64_t cid) { return text("SELECT doc_no FROM stock_count WHERE id = " + std::to_string(cid)); }
  std::string status(int64_t cid) { return text("SELECT status FROM stock_count WHERE id = " + std::to_string(cid)); }
  // Returns the count's lines in insertion order, as text.
  Rows lines(int64_t cid) {
    return rows(
        "SELECT item_id, book_qty, counted_qty, variance, unit_cost_tmt, value_tmt FROM stock_count_line "
        "WHERE count_id = ? ORDER BY id",
        {std::to_string(cid)});
  }
};

// Tea counted at 7 against a book of 10 is 3 short; cups counted at 4 against 2 are 2 over.
TEST_F(CountTest, ShortageAndSurplusPostTwoPairsAndMoveTheLots) {
  const int64_t cid = counted(main_wh, {{tea, 7}, {cups, 4}});
  EXPECT_EQ(status(cid), "draft");
  EXPECT_EQ(count("gl_entry", "source_table = 'stock_count'"), 0);  // a draft books nothing
  EXPECT_DOUBLE_EQ(book(tea, main_wh), 10);

  // Completion answers 200 with a redirect and the list of capped shortages, which is empty here.
  const Result r = complete(cid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body(),
            (json{{"ok", true}, {"redirect", "/stock-counts/" + std::to_string(cid)}, {"capped", json::array()}}));

  const std::string no = doc_no(cid);
  EXPECT_EQ(no.substr(0, 3), "SC-");
  // 3 tea short, taken oldest first at 3.00; 2 cups over at their frozen 12.50: never netted.
  EXPECT_EQ(pairs("stock_count", cid), (std::vector<Pair>{{"5100", "1300", 9.0, no + " stock shortage"},
                                                          {"1300", "5100", 25.0, no + " stock surplus"}}));
  // The shrink and surplus totals, 9 and 25, are stored on the count separately.
  EXPECT_EQ(rows("SELECT status, shrink_tmt, surplus_tmt FROM stock_count"), (Rows{{"posted", "9.0", "25.0"}}));
  // The tea line's value is the FIFO cost of −9.0, not variance × average, which would be −3 × 3.4
  // = −10.2.
  EXPECT_EQ(lines(cid), (Rows{{std::to_string(tea), "10.0", "7.0", "-3.0", "3.4", "-9.0"},
                              {std::to_string(cups), "2.0", "4.0", "2.0", "12.5", "25.0"}}));
  const auto tea_lots = lots(tea, main_wh);
  // The oldest tea lot gave up its 3 (6 → 3), and the newer lot is untouched.
  EXPECT_DOUBLE_EQ(tea_lots[0].qty_remaining, 3);
  EXPECT_DOUBLE_EQ(tea_lots[1].qty_remaining, 4);
  const auto cup_lots = lots(cups, main_wh);
  // The surplus becomes a new cup lot, received today at the frozen cost and with no supplier.
  ASSERT_EQ(cup_lots.size(), 2u);
  EXPECT_DOUBLE_EQ(cup_lots[1].qty_received, 2);
  EXPECT_DOUBLE_EQ(cup_lots[1].unit_cost_tmt, 12.5);
  EXPECT_EQ(cup_lots[1].received_at, today);
  EXPECT_EQ(cup_lots[1].supplier_id, "null");
  EXPECT_EQ(cup_lots[1].notes, "Stock count surplus — " + no);
  // Each lot movement is recorded: −3 out of the oldest tea lot and +2 into the new cup lot.
  EXPECT_EQ(rows("SELECT lot_id, qty_delta FROM stock_count_alloc ORDER BY id"),
            (Rows{{std::to_string(tea_old), "-3.0"}, {std::to_string(cup_lots[1].id), "2.0"}}));
  EXPECT_EQ(audits("stock_count_complete"),
            (Rows{{std::to_string(co.user_id("admin")), "stock_count", std::to_string(cid), no}}));
}

TEST_F(CountTest, EntriesOfOneItemAreSummedNotCountedTwice) {
  // Scanned twice in one save, and typed again on a second line.
  const int64_t cid = counted(main_wh, {{cups, 1}, {tea, 10}, {cups, 1}, {cups, 1}});
  // Cups add up to 1 + 1 + 1 = 3 against a book of 2; the values stay 0 until completion.
  EXPECT_EQ(lines(cid), (Rows{{std::to_string(cups), "2.0", "3.0", "1.0", "12.5", "0.0"},
                              {std::to_string(tea), "10.0", "10.0", "0.0", "3.4", "0.0"}}));
  ASSERT_EQ(complete(cid).status, 200);
  EXPECT_DOUBLE_EQ(book(cups, main_wh), 3);
  EXPECT_DOUBLE_EQ(book(tea, main_wh), 10);
}

TEST_F(CountTest, AResumedDraftKeepsTheBookFiguresOfTheFirstSave) {
  const int64_t cid = counted(main_wh, {{tea, 7}});
  // Stock moves while counting goes on: 1 sold, 2 moved to the shop floor.
  sell(tea, main_wh, 1);
  transferred(main_wh, shop_wh, {{tea, 2}});
  // Saved again without naming the count: the warehouse's open draft continues.
  EXPECT_EQ(counted(main_wh, {{tea, 5}, {cups, 2}}), cid);
  EXPECT_EQ(count("stock_count"), 1);
  EXPECT_EQ(lines(cid), (Rows{{std::to_string(tea), "10.0", "5.0", "-5.0", "3.4", "0.0"},
                              {std::to_string(cups), "2.0", "2.0", "0.0", "12.5", "0.0"}}));
  ASSERT_EQ(complete(cid).status, 200);
  // The frozen variance is applied to the lots as they are now: 3 moved out already, 5 more taken.
  EXPECT_DOUBLE_EQ(book(tea, main_wh), 2);
  // Taking 5 from a book of 7 leaves 2. The 5 come as 3 from the oldest lot at 3.00 and 2 from the
  // next at 4.00, 17 in all. Cups counted at 2 against 2 post nothing.
  EXPECT_EQ(pairs("stock_count", cid),
            (std::vector<Pair>{{"5100", "1300", 3 * 3.0 + 2 * 4.0, doc_no(cid) + " stock shortage"}}));
}

TEST_F(CountTest, AShortageBeyondTheLotsIsCappedAndReported) {
  const int64_t cid = counted(main_wh, {{cups, 0}});  // book 2 frozen
  // Leaves 0.5 cups, less than the frozen shortage of 2.
  sell(cups, main_wh, 1.5);
  const Result r = complete(cid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body()["capped"], (json::array({{{"item_id", cups},
                                                    {"item_code", "CUP"},
                                                    {"item_name", "CUP item"},
                                                    {"requested", 2.0},
                                                    {"capped", 0.5}}})));
  // Only 0.5 × 12.5 = 6.25 is posted, and the cups are then gone.
  EXPECT_EQ(pairs("stock_count", cid), (std::vector<Pair>{{"5100", "1300", 6.25, doc_no(cid) + " stock shortage"}}));
  EXPECT_DOUBLE_EQ(book(cups, main_wh), 0);
}

TEST_F(CountTest, CompletionInAClosedPeriodIsRefused) {
  const int64_t cid = counted(main_wh, {{tea, 7}});
  lock_books(today);
  const Result r = complete(cid);
  EXPECT_EQ(r.status, 422);
  // A prefix test: rfind at position 0 matches only at the start of the detail.
  EXPECT_EQ(r.json_body()["detail"].get<std::string>().rfind("Books are closed through " + today, 0), 0u) << r.body;
  // Nothing of the completion remains: the count is still a draft, there are no allocations, and
  // the book and ledger are untouched.
  EXPECT_EQ(status(cid), "draft");
  EXPECT_EQ(count("stock_count_alloc"), 0);
  EXPECT_DOUBLE_EQ(book(tea, main_wh), 10);
  EXPECT_EQ(count("gl_entry", "source_table = 'stock_count'"), 0);
}

TEST_F(CountTest, RefusalsCarryTheirCodes) {
  // Counted exactly as booked, so it posts with no variance, and MAIN then has no open draft.
  const int64_t posted = counted(main_wh, {{tea, 10}});
  ASSERT_EQ(complete(posted).status, 200);
  // A draft for SHOP with no lines.
  const int64_t empty = counted(shop_wh, {});
  struct Case {
    const char* name;
    Result r;
    int status;
    json detail;
  };
  // Each request runs as the vector is built, in this order, before any check. Coded refusals
  // return an object in detail, and the others return plain text. The first line is named
  // lines[1].
  const std::vector<Case> cases = {
      {"negative count", save_count(main_wh, {{tea, 3}, {cups, -1}}), 400, {{"code", "neg_count"}, {"item_id", cups}}},
      {"saving into a posted count", save_count(main_wh, {{tea, 3}}, posted), 400, {{"code", "not_draft"}}},
      {"another warehouse's draft", save_count(main_wh, {{tea, 3}}, empty), 400, {{"code", "not_draft"}}},
      {"completing twice", complete(posted), 400, {{"code", "not_draft"}}},
      {"completing without lines", complete(empty), 400, {{"code", "no_lines"}}},
      {"completing a missing count", complete(999), 404, "Stock count not found"},
      {"a count that is not a number",
       script.post_json("/stock-counts/save",
                        {{"warehouse_id", main_wh}, {"lines", {{{"item_id", tea}, {"counted_qty", "nan"}}}}}),
       400, "lines[1].counted_qty must be a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.name << ": " << c.r.body;
    EXPECT_EQ(c.r.json_body()["detail"], c.detail) << c.name;
  }
  // The refusals left only the two counts above and the posted count's single line.
  EXPECT_EQ(count("stock_count"), 2);
  EXPECT_EQ(count("stock_count_line"), 1);
}

TEST_F(CountTest, ReversalGivesBackWhatTheCountTookAndRemovesItsSurplus) {
  const int64_t cid = counted(main_wh, {{tea, 7}, {cups, 4}});
  ASSERT_EQ(complete(cid).status, 200);
  // The shortage's lot was emptied by sales since: its quantity still goes back into it.
  sell(tea, main_wh, 3);
  const std::string path = "/stock-counts/" + std::to_string(cid);
  const Result r = admin.post_form(path + "/delete", {});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), path);
  EXPECT_EQ(toast(admin), "success: Stock count reversed");
  EXPECT_EQ(status(cid), "reversed");
  EXPECT_TRUE(pairs("stock_count", cid).empty());
  // The oldest tea lot, emptied by the sale, holds 3 again.
  EXPECT_DOUBLE_EQ(lots(tea, main_wh)[0].qty_remaining, 3);
  // The surplus lot is gone, leaving the 2 cups from the start.
  EXPECT_DOUBLE_EQ(book(cups, main_wh), 2);
  EXPECT_EQ(audits("stock_count_reverse").size(), 1u);

  // A second reversal still redirects, but it reports info and writes no second audit row.
  ASSERT_EQ(admin.post_form(path + "/delete", {}).status, 303);
  EXPECT_EQ(toast(admin), "info: Stock count reversed");
  EXPECT_EQ(audits("stock_count_reverse").size(), 1u);
}

TEST_F(CountTest, ReversalRefusals) {
  const int64_t cid = counted(main_wh, {{cups, 4}});
  ASSERT_EQ(complete(cid).status, 200);
  const std::string path = "/stock-counts/" + std::to_string(cid) + "/delete";

  // A locked period blocks reversal with 422, and clearing the setting reopens it.
  lock_books(today);
  EXPECT_EQ(script.post_form(path, {}).status, 422);
  setting("books_locked_before", "");

  // The surplus lot revalued since: taking it out would leave the stock at a value the ledger lacks.
  const int64_t surplus_lot = lots(cups, main_wh)[1].id;
  // Any corrected cost on the surplus lot blocks reversal, even 13 against 12.5.
  ASSERT_EQ(admin.post_form("/lots/" + std::to_string(surplus_lot) + "/save", {{"unit_cost_tmt", "13"}}).status, 303);
  Result r = script.post_form(path, {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "Cannot reverse: the cost of surplus stock from this count was corrected since. Set it back to the count's "
            "cost first.");
  // Setting the count's cost back lifts that refusal, so the next refusal can be reached.
  ASSERT_EQ(admin.post_form("/lots/" + std::to_string(surplus_lot) + "/save", {{"unit_cost_tmt", "12.5"}}).status, 303);

  // Part of the surplus sold (oldest lot first, so all 3 of the older ones and one of the surplus).
  sell(cups, main_wh, 3);
  r = script.post_form(path, {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "Cannot reverse: surplus stock from this count has already been sold or moved. Reverse those documents "
            "first.");
  // The refused reversals leave the count posted with its single surplus pair.
  EXPECT_EQ(status(cid), "posted");
  EXPECT_EQ(pairs("stock_count", cid).size(), 1u);
}

TEST_F(CountTest, AShortageLotRevaluedSinceGetsItsQuantityBackAtTheCountsCost) {
  const int64_t cid = counted(main_wh, {{tea, 7}});
  ASSERT_EQ(complete(cid).status, 200);
  // The shortage took 3 from tea_old at a cost of 3, and that lot's cost is now corrected to 5.
  ASSERT_EQ(admin.post_form("/lots/" + std::to_string(tea_old) + "/save", {{"unit_cost_tmt", "5"}}).status, 303);
  ASSERT_EQ(admin.post_form("/stock-counts/" + std::to_string(cid) + "/delete", {}).status, 303);
  const auto tea_lots = lots(tea, main_wh);
  // Instead of returning into the revalued lot, the 3 come back as a third lot at the count's cost
  // of 3, and tea_old keeps its 3.
  ASSERT_EQ(tea_lots.size(), 3u);
  EXPECT_DOUBLE_EQ(tea_lots[0].qty_remaining, 3);
  EXPECT_DOUBLE_EQ(tea_lots[2].qty_remaining, 3);
  EXPECT_DOUBLE_EQ(tea_lots[2].unit_cost_tmt, 3);
}

// The in-transit write-off counts in one step: a count of its own, never the warehouse's open draft.
TEST_F(CountTest, OneStepCountPostsAFreshCountAtOnce) {
  const int64_t draft = counted(main_wh, {{tea, 7}});
  int64_t cid = 0;
  {
    Db d = scoped_db();
    Tx tx(d);
    // Runs in a transaction of its own, with cups counted at 0 against 2 and tea at 12 against 10.
    cid = do_stock_count_in_tx(d, {.warehouse_id = main_wh, .doc_date = today, .lines = {{cups, 0}, {tea, 12}}});
    tx.commit();
  }
  EXPECT_NE(cid, draft);
  EXPECT_EQ(status(cid), "posted");
  EXPECT_EQ(status(draft), "draft");
  EXPECT_EQ(lines(draft).size(), 1u);
  EXPECT_DOUBLE_EQ(book(cups, main_wh), 0);
  EXPECT_DOUBLE_EQ(book(tea, main_wh), 12);
  // The shortage is 2 × 12.5 = 25, and the tea surplus is valued at the average cost: 2 × 3.4 =
  // 6.8.
  EXPECT_EQ(pairs("stock_count", cid), (std::vector<Pair>{{"5100", "1300", 25.0, doc_no(cid) + " stock shortage"},
                                                          {"1300", "5100", 6.8, doc_no(cid) + " stock surplus"}}));
}

TEST_F(CountTest, PagesShowDraftsAndCounts) {
  const int64_t cid = counted(main_wh, {{tea, 7}});
  const std::string path = "/stock-counts/" + std::to_string(cid);
  // A draft's page redirects to the editing screen for that count.
  Result r = admin.get(path);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/stock-counts/new?cid=" + std::to_string(cid));
  r = admin.get("/stock-counts/new?cid=" + std::to_string(cid));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(doc_no(cid)), std::string::npos);
  EXPECT_NE(r.body.find("TEA item"), std::string::npos);  // the draft's lines go to the screen
  EXPECT_NE(admin.get("/stock-counts").body.find(">Draft<"), std::string::npos);

  ASSERT_EQ(complete(cid).status, 200);
  r = admin.get(path);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("stock shortage"), std::string::npos);  // its pairs
  EXPECT_NE(r.body.find("Stock count completed"), std::string::npos);
  // A completed count's page offers the reversal form.
  EXPECT_NE(r.body.find("action=\"" + path + "/delete\""), std::string::npos);
  EXPECT_EQ(admin.get("/stock-counts/999").status, 404);
}

}  // namespace
}  // namespace qb::test
