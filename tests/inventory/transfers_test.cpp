// Stock transfers: lots move with their cost, supplier and age; the structured refusals; reversal
// and its refusals; the pages and who may open them.
#include <gtest/gtest.h>

#include "moves_fixture.h"

namespace qb::test {
namespace {

// Fixture with one stocked item in the main warehouse: two lots of different cost and date, only
// the older one tied to a supplier, so a transfer can show which lot fields travel with the goods.
class TransferTest : public MovesTest {
 protected:
  int64_t nails = 0, acme = 0;
  int64_t first = 0, second = 0;  // lots of 4 at 10.00 (1 March, Acme) and 5 at 12.00 (5 March)

  void SetUp() override {
    nails = item("NAIL");
    acme = party("ACME", "S");
    first = stock(nails, main_wh, 4, 10, "2025-03-01");
    second = stock(nails, main_wh, 5, 12, "2025-03-05");
    // Only the first lot gets a supplier, so the moved copy of the second lot is expected to show
    // "null" while the first shows Acme.
    exec("UPDATE lot SET supplier_id = " + std::to_string(acme) + " WHERE id = " + std::to_string(first));
  }
};

TEST_F(TransferTest, MovesPiecesOfTwoLotsWithTheirCostSupplierAndAge) {
  // Two lines of one item are one line of their sum.
  const Result r = transfer(main_wh, shop_wh, {{nails, 2}, {nails, 4}}, "  to the floor  ");
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t id = r.json_body()["id"];
  EXPECT_EQ(r.json_body()["redirect"], "/transfers/" + std::to_string(id));
  EXPECT_EQ(r.json_body()["ok"], true);

  const std::string doc_no = text("SELECT doc_no FROM stock_transfer WHERE id = " + std::to_string(id));
  EXPECT_EQ(doc_no.substr(0, 2), "T-");
  EXPECT_EQ(rows("SELECT from_wh_id, to_wh_id, doc_date, status, notes FROM stock_transfer"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(main_wh), std::to_string(shop_wh), today, "posted", "to the floor"}}));
  // The line's cost is the sum over the lots it drew on: 4 x 10.00 + 2 x 12.00 = 64.00.
  EXPECT_EQ(rows("SELECT item_id, qty, cost_tmt FROM stock_transfer_line"),
            (std::vector<std::vector<std::string>>{{std::to_string(nails), "6.0", "64.0"}}));

  // Each source lot drawn on gets its own destination lot, in the same order: the whole of the
  // first lot, then 2 pieces of the second.
  const auto moved = lots(nails, shop_wh);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_DOUBLE_EQ(moved[0].qty_received, 4);
  EXPECT_DOUBLE_EQ(moved[0].qty_remaining, 4);
  EXPECT_DOUBLE_EQ(moved[0].unit_cost_tmt, 10);
  // The dollar cost follows the rate kept with the lot: 10 / 20 = 0.5.
  EXPECT_DOUBLE_EQ(moved[0].unit_cost_usd, 0.5);
  EXPECT_DOUBLE_EQ(moved[0].fx_rate, 20);
  EXPECT_EQ(moved[0].supplier_id, std::to_string(acme));
  EXPECT_EQ(moved[0].received_at, "2025-03-01");
  // The note ties the new lot to the transfer's number and to the lot it came from.
  EXPECT_EQ(moved[0].notes, "transfer " + doc_no + " (from lot " + std::to_string(first) + ")");
  EXPECT_DOUBLE_EQ(moved[1].qty_remaining, 2);
  EXPECT_DOUBLE_EQ(moved[1].unit_cost_tmt, 12);
  EXPECT_EQ(moved[1].supplier_id, "null");
  EXPECT_EQ(moved[1].received_at, "2025-03-05");

  // The first lot is emptied and the second keeps 5 - 2 = 3.
  const auto source = lots(nails, main_wh);
  EXPECT_DOUBLE_EQ(source[0].qty_remaining, 0);
  EXPECT_DOUBLE_EQ(source[1].qty_remaining, 3);
  // Each allocation row links a source lot to the lot it fed, with the quantity; these rows are
  // what a reversal has to undo.
  EXPECT_EQ(rows("SELECT src_lot_id, dst_lot_id, qty FROM stock_transfer_alloc ORDER BY id"),
            (std::vector<std::vector<std::string>>{{std::to_string(first), std::to_string(moved[0].id), "4.0"},
                                                   {std::to_string(second), std::to_string(moved[1].id), "2.0"}}));
  // Value moves between warehouses: the ledger has nothing to say.
  EXPECT_EQ(count("gl_entry", "source_table = 'stock_transfer'"), 0);
  // One audit row for the creation: acting user, table, id and the document number.
  EXPECT_EQ(audits("transfer_create"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(co.user_id("admin")), "stock_transfer", std::to_string(id), doc_no}}));
}

TEST_F(TransferTest, RefusalsSayWhyAndWriteNothing) {
  // LABOUR is made with the extra flag; the "service lines only" case expects its line to be
  // dropped, leaving the transfer with no lines.
  const int64_t labour = item("LABOUR", true);
  const int64_t bolts = item("BOLT");
  stock(bolts, main_wh, 5, 2);
  // A placeholder lowers the book quantity below what the positive lots hold.
  placeholder(bolts, main_wh, -1, 2, "2025-03-02");
  struct Case {
    const char* name;
    int64_t from, to;
    std::vector<std::pair<int64_t, double>> lines;
    json detail;
  };
  // The detail is either a structured object with a code or a plain message. In the shortage case
  // the lines of one item are summed first (nails 9 + 0.5 = 9.5 against 9 held) and every short
  // item is reported, in the order it first appears.
  const std::vector<Case> cases = {
      {"same warehouse", main_wh, main_wh, {{nails, 1}}, {{"code", "same_wh"}}},
      {"a warehouse that does not exist", main_wh, 999, {{nails, 1}}, "Warehouse not found"},
      {"service lines only", main_wh, shop_wh, {{labour, 2}}, {{"code", "no_lines"}}},
      {"zero and negative quantities", main_wh, shop_wh, {{nails, 0}, {nails, -3}}, {{"code", "no_lines"}}},
      {"short of two items at once",
       main_wh,
       shop_wh,
       {{nails, 9}, {bolts, 4.5}, {nails, 0.5}},
       {{"code", "stock_short"},
        {"shortages",
         {{{"item_code", "NAIL"}, {"item_name", "NAIL item"}, {"need", 9.5}, {"have", 9.0}},
          {{"item_code", "BOLT"}, {"item_name", "BOLT item"}, {"need", 4.5}, {"have", 4.0}}}}}},
  };
  for (const auto& c : cases) {
    const Result r = transfer(c.from, c.to, c.lines);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.name << ": " << r.body;
  }
  // A quantity sent as the string "inf" is refused by field name; the index in the message counts
  // lines from one.
  const Result infinite = script.post_json(
      "/transfers/save",
      {{"from_wh_id", main_wh}, {"to_wh_id", shop_wh}, {"lines", {{{"item_id", nails}, {"qty", "inf"}}}}});
  EXPECT_EQ(infinite.status, 400);
  EXPECT_EQ(infinite.json_body()["detail"], "lines[1].qty must be a number");
  // None of the refusals above left a transfer, a line, a change to the source books or a lot in
  // the shop.
  EXPECT_EQ(count("stock_transfer"), 0);
  EXPECT_EQ(count("stock_transfer_line"), 0);
  EXPECT_DOUBLE_EQ(book(nails, main_wh), 9);
  EXPECT_EQ(count("lot", "warehouse_id = " + std::to_string(shop_wh)), 0);
}

TEST_F(TransferTest, ReversalPutsTheGoodsBackOnce) {
  const int64_t id = transferred(main_wh, shop_wh, {{nails, 6}});
  const std::string path = "/transfers/" + std::to_string(id);
  // A browser-style form post: success redirects back to the transfer page with a toast.
  const Result r = admin.post_form(path + "/delete", {});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), path);
  EXPECT_EQ(toast(admin), "success: Transfer reversed");

  const auto source = lots(nails, main_wh);
  ASSERT_EQ(source.size(), 2u);
  EXPECT_DOUBLE_EQ(source[0].qty_remaining, 4);
  EXPECT_DOUBLE_EQ(source[1].qty_remaining, 5);
  // The destination lots stay, emptied, rather than being removed.
  for (const auto& l : lots(nails, shop_wh)) EXPECT_DOUBLE_EQ(l.qty_remaining, 0);
  EXPECT_EQ(text("SELECT status FROM stock_transfer WHERE id = " + std::to_string(id)), "reversed");
  EXPECT_EQ(count("stock_transfer_alloc"), 2);  // history stays
  EXPECT_EQ(audits("transfer_reverse").size(), 1u);

  // Again: said so, nothing moves.
  ASSERT_EQ(admin.post_form(path + "/delete", {}).status, 303);
  EXPECT_EQ(toast(admin), "info: Transfer reversed");
  EXPECT_DOUBLE_EQ(book(nails, main_wh), 9);
  EXPECT_EQ(audits("transfer_reverse").size(), 1u);
}

TEST_F(TransferTest, ReversalRefusedOnceTheDestinationSoldSomeAndForAMissingTransfer) {
  const int64_t id = transferred(main_wh, shop_wh, {{nails, 6}});
  // Selling 1 from the shop leaves its lots short of what the transfer put there, which is what
  // blocks the reversal.
  sell(nails, shop_wh, 1);
  const Result r = script.post_form("/transfers/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "Cannot reverse: the transferred stock has already been sold or moved from the destination warehouse.");
  EXPECT_EQ(text("SELECT status FROM stock_transfer WHERE id = " + std::to_string(id)), "posted");
  // Nothing moved back: main still has 9 - 6 = 3 and the shop 6 - 1 = 5.
  EXPECT_DOUBLE_EQ(book(nails, main_wh), 3);
  EXPECT_DOUBLE_EQ(book(nails, shop_wh), 5);

  const Result missing = script.post_form("/transfers/999/delete", {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json_body()["detail"], "Transfer not found");
}

// A source lot revalued after the transfer must not take the piece back at its new cost: that would
// change the stock's value with nothing in the ledger behind it (the fixture checks the books).
TEST_F(TransferTest, ReversalAfterACostCorrectionKeepsTheValueTheGoodsLeftWith) {
  const int64_t id = transferred(main_wh, shop_wh, {{nails, 6}});
  // The second lot, which gave 2 pieces, is revalued from 12 to 15 before the reversal.
  ASSERT_EQ(admin.post_form("/lots/" + std::to_string(second) + "/save", {{"unit_cost_tmt", "15"}}).status, 303);
  ASSERT_EQ(admin.post_form("/transfers/" + std::to_string(id) + "/delete", {}).status, 303);

  const auto source = lots(nails, main_wh);
  ASSERT_EQ(source.size(), 3u);
  EXPECT_DOUBLE_EQ(source[0].qty_remaining, 4);  // same cost: back into its own lot
  EXPECT_DOUBLE_EQ(source[1].qty_remaining, 3);  // corrected: keeps only what it had
  // The 2 pieces come back as a new lot that keeps the 12.00 cost and the receipt date they left
  // with.
  EXPECT_DOUBLE_EQ(source[2].qty_remaining, 2);
  EXPECT_DOUBLE_EQ(source[2].unit_cost_tmt, 12);
  EXPECT_EQ(source[2].received_at, "2025-03-05");
}

TEST_F(TransferTest, PagesShowTheTransfer) {
  const int64_t id = transferred(main_wh, shop_wh, {{nails, 6}});
  const Result list = admin.get("/transfers");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"/transfers/" + std::to_string(id) + "\""), std::string::npos);
  // The list shows the transfer's total cost, 64.00, worked out as in the posting test.
  EXPECT_NE(list.body.find("64.00"), std::string::npos);
  const Result page = admin.get("/transfers/" + std::to_string(id));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("NAIL item"), std::string::npos);
  EXPECT_NE(page.body.find("Transfer posted"), std::string::npos);  // the audit row, in words
  // The page offers the reversal form, posting to the same delete route the tests above use.
  EXPECT_NE(page.body.find("action=\"/transfers/" + std::to_string(id) + "/delete\""), std::string::npos);
  EXPECT_EQ(admin.get("/transfers/999").status, 404);
  const Result screen = admin.get("/transfers/new");
  ASSERT_EQ(screen.status, 200);
  EXPECT_NE(screen.body.find("/static/js/transfer.js"), std::string::npos);
}

TEST_F(TransferTest, OnlyManagementOpensTransfersAndCountsAndSeesThemInTheMenu) {
  // The cashier holds both "sales" and "warehouse" yet is refused, while the manager with
  // "warehouse" alone gets in, so the role decides access to these pages.
  TestClient cashier = user("till", "cashier", {"sales", "warehouse"});
  TestClient manager = user("boss", "manager", {"warehouse"});
  for (const char* path : {"/transfers", "/transfers/new", "/stock-counts", "/stock-counts/new"}) {
    EXPECT_EQ(cashier.get(path).status, 403) << path;
    EXPECT_EQ(manager.get(path).status, 200) << path;
  }
  // The dashboard menu follows the same rule: the links are hidden from the cashier and shown to
  // the manager.
  const std::string cashier_menu = cashier.get("/dashboard").body;
  const std::string manager_menu = manager.get("/dashboard").body;
  for (const char* link : {"href=\"/transfers\"", "href=\"/stock-counts\""}) {
    EXPECT_EQ(cashier_menu.find(link), std::string::npos) << link;
    EXPECT_NE(manager_menu.find(link), std::string::npos) << link;
  }
  // Even an empty body is answered 403, not with a validation refusal.
  EXPECT_EQ(cashier.post_json("/transfers/save", json::object()).status, 403);
}

}  // namespace
}  // namespace qb::test
