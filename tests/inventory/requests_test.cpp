// Transfer requests between stores: the approval rule, sending and receiving through the in-transit
// warehouse (partial quantities included), cancel, recall and write-off, who may act, and the pages.
// After every step the in-transit warehouse must hold exactly what the open requests have on the way.
#include <gtest/gtest.h>

#include <map>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "moves_fixture.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::pair<int64_t, double>>;

// Adds a second store, NORTH, and two items stocked only in MAIN's warehouse: 20 nails and 10
// bolts. The write-off test's 30 for 3 nails shows that a nail costs 10.
class RequestTest : public MovesTest {
 protected:
  int64_t north = 0, north_wh = 0;  // a second store and its warehouse
  int64_t nails = 0, bolts = 0;

  void SetUp() override {
    // The store is created with code "north" but looked up as 'NORTH', so these lookups rely on
    // the route storing codes in upper case.
    ASSERT_EQ(admin.post_form("/settings/stores/create", {{"code", "north"}, {"name", "North"}}).status, 303);
    north = number("SELECT id FROM store WHERE code = 'NORTH'");
    north_wh = number("SELECT id FROM warehouse WHERE code = 'NORTH'");
    // main_store is filled here too, so that create() and requested() can default to MAIN → NORTH.
    main_store = number("SELECT id FROM store WHERE code = 'MAIN'");
    nails = item("NAIL");
    bolts = item("BOLT");
    stock(nails, main_wh, 20, 10);
    stock(bolts, main_wh, 10, 2);
  }

  Result create(int64_t from, int64_t to, const Lines& lines, TestClient* as = nullptr) {
    json body = {{"from_store_id", from}, {"to_store_id", to}, {"notes", ""}, {"lines", json::array()}};
    for (const auto& [it, qty] : lines) body["lines"].push_back({{"item_id", it}, {"qty_requested", qty}});
    // Posts as script, the JSON client, unless another client is passed to act as a particular
    // user.
    return (as ? *as : script).post_json("/transfers/requests/save", body);
  }
  int64_t requested(const Lines& lines, int64_t from = 0, int64_t to = 0) {
    // 0 for either store falls back to MAIN as the source and NORTH as the destination.
    const Result r = create(from ? from : main_store, to ? to : north, lines);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body().value("id", int64_t{0});
  }
  std::string path(int64_t rid, const std::string& step = "") {
    return "/transfers/requests/" + std::to_string(rid) + (step.empty() ? "" : "/" + step);
  }
  Result scan(int64_t rid, const std::string& step, const Lines& lines, TestClient* as = nullptr) {
    json body = {{"lines", json::array()}};
    for (const auto& [it, qty] : lines)
      body["lines"].push_back({{"item_id", it}, {step == "send" ? "qty_sent" : "qty_received", qty}});
    return (as ? *as : script).post_json(path(rid, step), body);
  }
  void step_ok(int64_t rid, const std::string& step, const Lines& lines) {
    const Result r = scan(rid, step, lines);
    ASSERT_EQ(r.status, 200) << step << ": " << r.body;
    // A successful step answers with a redirect to the request's page, and the in-transit
    // invariant is checked after every such step.
    EXPECT_EQ(r.json_body()["redirect"], path(rid));
    expect_transit_matches_requests();
  }
  // The status as stored, e.g. requested, sent, received or cancelled.
  std::string status(int64_t rid) { return text("SELECT status FROM transfer_request WHERE id = " + std::to_string(rid)); }
  // The lowest-id warehouse flagged in_transit; none exists before the first successful send.
  int64_t transit() { return number("SELECT id FROM warehouse WHERE in_transit = 1 ORDER BY id LIMIT 1"); }

  // The invariant of the workflow: the in-transit warehouse holds, item by item, exactly what the
  // sent requests still have on the way; and the books hold (GL 1300 equals the lots).
  void expect_transit_matches_requests() {
    // held is the in-transit lot quantity per item, with sums dropped when they are zero within
    // 1e-9, so a fully received item is absent rather than 0. owed sums, per item, each sent
    // request line's qty_sent minus qty_received, floored at 0. For example, 8 sent and 5 received
    // gives 3 on both sides. Cancelled requests count toward neither, so a recall or write-off
    // must take its goods out of transit.
    std::map<std::string, double> held, owed;
    for (const auto& r : rows("SELECT l.item_id, SUM(l.qty_remaining) FROM lot l JOIN warehouse w ON w.id = "
                              "l.warehouse_id WHERE w.in_transit = 1 GROUP BY l.item_id"))
      if (std::abs(std::stod(r[1])) > 1e-9) held[r[0]] = std::stod(r[1]);
    for (const auto& r : rows("SELECT l.item_id, SUM(MAX(0, l.qty_sent - l.qty_received)) FROM transfer_request_line l "
                              "JOIN transfer_request t ON t.id = l.request_id WHERE t.status = 'sent' GROUP BY l.item_id"))
      if (std::stod(r[1]) > 1e-9) owed[r[0]] = std::stod(r[1]);
    EXPECT_EQ(held, owed);
    expect_books_hold();
  }
  // A user of the given store (none: no store), signed in as the pages' script.
  TestClient staff(const std::string& name, std::optional<int64_t> store, const std::string& role = "manager") {
    // The store is set with SQL after the user is made. Passing no store leaves a manager who may
    // act for either side of a request.
    TestClient c = user(name, role, {}, true);
    if (store) exec("UPDATE app_user SET store_id = " + std::to_string(*store) + " WHERE username = '" + name + "'");
    return c;
  }
  // A posted sale of the store, total 0 so that the books need nothing for it.
  void sold(int64_t item_id, double qty, int days_ago, int64_t store) {
    Db d = db();
    Tx tx(d);
    // The line always uses main_wh; the approval test shows that only the sale's store decides
    // whose cover it feeds.
    insert_stored_sale(d, {.customer = walk_in,
                           .date = add_days(today, -days_ago),
                           .store = store,
                           .lines = {{.item = item_id, .warehouse = main_wh, .qty = qty}}});
    tx.commit();
  }
};

// ---- The approval rule ---------------------------------------------------------------------------

TEST_F(RequestTest, ApprovalIsNeededWhenTheSourceWouldDipBelowItsCover) {
  // MAIN holds 20 nails and sold 60 over the last 90 days, with sales history older than that:
  // required = 60 / 90 x 15 = 10, so 10 can go freely.
  sold(nails, 1, 120, main_store);
  // Without the older sale, the window would shrink to the days since the first sale, as the next
  // test shows.
  sold(nails, 60, 30, main_store);
  sold(nails, 500, 20, north);  // another store's sales say nothing about MAIN's cover
  struct Case {
    const char* name;
    Lines lines;
    bool needs;
  };
  // Every case starts from the same 20 nails. Requests move no stock, so earlier cases do not use
  // up the free 10.
  const std::vector<Case> cases = {
      {"well within", {{nails, 5}}, false},
      {"exactly the free stock", {{nails, 10}}, false},
      {"one above", {{nails, 11}}, true},
      {"two entries of one item are summed", {{nails, 6}, {nails, 5}}, true},
      {"an unsold item is all free", {{bolts, 10}}, false},
  };
  for (const auto& c : cases) {
    const Result r = create(main_store, north, c.lines);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(r.json_body()["needs_approval"], c.needs) << c.name;
    // The flag is also stored on the request, as 1 or 0.
    EXPECT_EQ(text("SELECT needs_approval FROM transfer_request WHERE id = " + std::to_string(r.json_body()["id"].get<int64_t>())),
              c.needs ? "1" : "0")
        << c.name;
  }
  // The item's own cover of 30 days doubles the requirement: nothing is free any more.
  exec("UPDATE item SET cover_days = 30 WHERE id = " + std::to_string(nails));
  // A cover of 30 gives 60 / 90 x 30 = 20 required, which is all 20 held.
  EXPECT_EQ(create(main_store, north, {{nails, 1}}).json_body()["needs_approval"], true);
  // The company default of 6 days (item back on the default): required 4, free 16.
  exec("UPDATE item SET cover_days = 0 WHERE id = " + std::to_string(nails));
  setting("replenish_cover_days", "6");
  // 16 is exactly the free amount and passes; 17 is one over.
  EXPECT_EQ(create(main_store, north, {{nails, 16}}).json_body()["needs_approval"], false);
  EXPECT_EQ(create(main_store, north, {{nails, 17}}).json_body()["needs_approval"], true);
}

TEST_F(RequestTest, ARecentFirstSaleDividesByTheDaysThereAreData) {
  // First sale 9 days ago: 10 days of data, so 10 sold is 1 a day, and 15 days of cover keep 15.
  sold(nails, 10, 9, main_store);
  // Sending 5 leaves 15, exactly the cover; sending 6 would leave 14.
  EXPECT_EQ(create(main_store, north, {{nails, 5}}).json_body()["needs_approval"], false);
  EXPECT_EQ(create(main_store, north, {{nails, 6}}).json_body()["needs_approval"], true);
}

// ---- Creating ------------------------------------------------------------------------------------

TEST_F(RequestTest, ARequestHasOneLinePerItemAndNoStockMoves) {
  // Each item appears twice: nails 2 + 3 = 5 and bolts 1 + 0 = 1 are expected as one line per
  // item, in order of first appearance.
  const Result r = create(main_store, north, {{nails, 2}, {bolts, 1}, {nails, 3}, {bolts, 0}});
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t rid = r.json_body()["id"];
  EXPECT_EQ(r.json_body()["doc_no"].get<std::string>().substr(0, 3), "TR-");
  EXPECT_EQ(rows("SELECT item_id, qty_requested, qty_sent, qty_received FROM transfer_request_line ORDER BY id"),
            (std::vector<std::vector<std::string>>{{std::to_string(nails), "5.0", "0.0", "0.0"},
                                                   {std::to_string(bolts), "1.0", "0.0", "0.0"}}));
  // Empty notes are stored as null, and the requester recorded is the admin user.
  EXPECT_EQ(rows("SELECT status, from_store_id, to_store_id, notes, requested_by FROM transfer_request"),
            (std::vector<std::vector<std::string>>{{"requested", std::to_string(main_store), std::to_string(north),
                                                    "null", std::to_string(co.user_id("admin"))}}));
  // Creating a request records one audit row but makes no stock transfer; transfers only come with
  // a send.
  EXPECT_EQ(count("stock_transfer"), 0);
  EXPECT_EQ(audits("transfer_request_create").size(), 1u);
  EXPECT_EQ(status(rid), "requested");
}

TEST_F(RequestTest, CreateRefusalsSayWhy) {
  // The shared store is committed first so the route can see it. It is then expected to be refused
  // exactly like a store that does not exist.
  const int64_t shared = [&] {
    Db d = db();
    Tx tx(d);
    const int64_t id = shared_store_id(d);
    tx.commit();
    return id;
  }();
  struct Case {
    const char* name;
    json body;
    std::string detail;
  };
  const json line = json::array({{{"item_id", nails}, {"qty_requested", 1}}});
  // Each case lacks one thing. Here the detail is a plain sentence, not a code object.
  const std::vector<Case> cases = {
      {"no source", {{"to_store_id", north}, {"lines", line}}, "Pick the source and destination stores."},
      {"same store", {{"from_store_id", north}, {"to_store_id", north}, {"lines", line}},
       "Source and destination stores must differ."},
      {"no quantity", {{"from_store_id", main_store}, {"to_store_id", north}, {"lines", {{{"item_id", nails}, {"qty_requested", 0}}}}},
       "Add at least one item with a quantity."},
      {"the shared store", {{"from_store_id", shared}, {"to_store_id", north}, {"lines", line}}, "Unknown store."},
      {"a store that does not exist", {{"from_store_id", main_store}, {"to_store_id", 999}, {"lines", line}},
       "Unknown store."},
  };
  for (const auto& c : cases) {
    const Result r = script.post_json("/transfers/requests/save", c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.name << ": " << r.body;
  }
  // No refused case may leave a request behind.
  EXPECT_EQ(count("transfer_request"), 0);

  // A manager's own store is the destination when none is named.
  TestClient north_boss = staff("nboss", north);
  // No to_store_id is sent here.
  const Result mine = north_boss.post_json("/transfers/requests/save", {{"from_store_id", main_store}, {"lines", line}});
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(text("SELECT to_store_id FROM transfer_request"), std::to_string(north));

  // With one active store left there is nothing to request between.
  exec("UPDATE store SET active = 0 WHERE id = " + std::to_string(north));
  const Result single = create(main_store, north, {{nails, 1}});
  // The refusal comes even though both store ids are given.
  EXPECT_EQ(single.status, 400);
  EXPECT_EQ(single.json_body()["detail"], "Multi-store only.");
}

// ---- Sending and receiving -----------------------------------------------------------------------

TEST_F(RequestTest, PartialSendAndReceiptsThroughTheInTransitWarehouse) {
  const int64_t rid = requested({{nails, 10}, {bolts, 2}});
  // The sender scans 5 and 3 nails (summed: 8 of the 10) and no bolts.
  step_ok(rid, "send", {{nails, 5}, {nails, 3}, {bolts, 0}});
  // A partial send still moves the whole request to sent; the bolts, scanned as 0, stay unsent.
  EXPECT_EQ(status(rid), "sent");
  const int64_t wh = transit();
  // The first send creates the in-transit warehouse: active, and with no store.
  EXPECT_EQ(rows("SELECT code, name, active, store_id FROM warehouse WHERE id = " + std::to_string(wh)),
            (std::vector<std::vector<std::string>>{{"IN-TRANSIT", "In transit", "1", "null"}}));
  EXPECT_DOUBLE_EQ(book(nails, wh), 8);
  // MAIN drops from 20 to 12 by the 8 sent.
  EXPECT_DOUBLE_EQ(book(nails, main_wh), 12);
  EXPECT_EQ(rows("SELECT qty_sent FROM transfer_request_line ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"8.0"}, {"0.0"}}));
  const std::string doc_no = text("SELECT doc_no FROM transfer_request");
  const int64_t sent_transfer = number("SELECT send_transfer_id FROM transfer_request");
  // Each stock transfer of a request carries the request's doc_no and its step in the notes.
  EXPECT_EQ(text("SELECT notes FROM stock_transfer WHERE id = " + std::to_string(sent_transfer)),
            "Transfer " + doc_no + " — sent");

  // The receiver takes in 2 + 3 of the 8: 3 stay on the way.
  step_ok(rid, "receive", {{nails, 2}, {nails, 3}});
  // With 3 still on the way, the status stays sent.
  EXPECT_EQ(status(rid), "sent");
  EXPECT_DOUBLE_EQ(book(nails, north_wh), 5);
  EXPECT_DOUBLE_EQ(book(nails, wh), 3);
  // Scanning 7 more takes only the 3 still on the way, and the request is done.
  step_ok(rid, "receive", {{nails, 7}});
  // The status becomes received once every sent quantity has arrived; the unsent bolts do not hold
  // it back.
  EXPECT_EQ(status(rid), "received");
  EXPECT_DOUBLE_EQ(book(nails, north_wh), 8);
  EXPECT_DOUBLE_EQ(book(nails, wh), 0);
  EXPECT_EQ(rows("SELECT qty_requested, qty_sent, qty_received FROM transfer_request_line ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"10.0", "8.0", "8.0"}, {"2.0", "0.0", "0.0"}}));
  const int64_t last = number("SELECT recv_transfer_id FROM transfer_request");
  EXPECT_EQ(text("SELECT notes FROM stock_transfer WHERE id = " + std::to_string(last)),
            "Transfer " + doc_no + " — received");
  // The last receipt's transfer carries only the 3 it moved, not all 8.
  EXPECT_EQ(text("SELECT SUM(qty) FROM stock_transfer_line WHERE transfer_id = " + std::to_string(last)), "3.0");
  // Goods keep their cost on the way: the ledger has nothing to say about a move.
  EXPECT_EQ(count("gl_entry", "source_table IN ('stock_transfer', 'transfer_request')"), 0);
  // One audit row per receive call.
  EXPECT_EQ(audits("transfer_request_receive").size(), 2u);
}

TEST_F(RequestTest, SendingNeedsApprovalWhenTheRuleSaysSo) {
  // Same history as the approval test: 10 are free, so 11 needs approval.
  sold(nails, 1, 120, main_store);
  sold(nails, 60, 30, main_store);
  const int64_t rid = requested({{nails, 11}});
  Result r = scan(rid, "send", {{nails, 11}});
  EXPECT_EQ(r.status, 400);
  // detail is a code object for the script, while message carries the sentence shown to people.
  EXPECT_EQ(r.json_body()["detail"], json({{"code", "tr_needs_approval"}}));
  EXPECT_EQ(r.json_body()["message"], "This request must be approved before it can be sent.");
  EXPECT_EQ(count("stock_transfer"), 0);

  // Only the source store approves.
  TestClient north_boss = staff("nboss", north);
  // With browser set, the client gets pages, so the refusal is checked as HTML.
  north_boss.browser = true;
  Result refused = north_boss.post_form(path(rid, "approve"), {});
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("Only the source store can approve this transfer."), std::string::npos);
  EXPECT_NE(refused.body.find("id=\"rd-doc\""), std::string::npos);  // the request's page, with the reason
  // A refused approval leaves approved_at empty.
  EXPECT_EQ(text("SELECT approved_at IS NULL FROM transfer_request"), "1");

  TestClient main_boss = staff("mboss", main_store);
  main_boss.browser = true;
  // The source store's manager approves, and the route redirects back to the request.
  r = main_boss.post_form(path(rid, "approve"), {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), path(rid));
  EXPECT_EQ(toast(main_boss), "success: Request approved");
  EXPECT_EQ(text("SELECT approved_by FROM transfer_request"), std::to_string(co.user_id("mboss")));
  // The approved request now sends all 11.
  step_ok(rid, "send", {{nails, 11}});
  // Approving what is no longer pending says so and changes nothing.
  ASSERT_EQ(main_boss.post_form(path(rid, "approve"), {}).status, 303);
  EXPECT_EQ(toast(main_boss), "warning: This request is no longer pending");
}

TEST_F(RequestTest, ApprovingARequestThatNeededNoneChangesNothingElse) {
  const int64_t rid = requested({{nails, 2}});
  // The approval is recorded even though none was needed, but the status and the needs_approval
  // flag stay as they were and nothing moves.
  ASSERT_EQ(admin.post_form(path(rid, "approve"), {}).status, 303);
  EXPECT_EQ(rows("SELECT status, needs_approval, approved_at IS NOT NULL FROM transfer_request"),
            (std::vector<std::vector<std::string>>{{"requested", "0", "1"}}));
  EXPECT_EQ(count("stock_transfer"), 0);
}

TEST_F(RequestTest, StepRefusalsCarryTheirCodesAndLeaveEverythingAsItWas) {
  const int64_t rid = requested({{nails, 4}, {bolts, 2}});
  const int64_t other = item("SCREW");
  struct Case {
    const char* name;
    std::string step;
    Lines lines;
    int status;
    json detail;
  };
  // These run while the request is still requested. Each detail is a code object, with extra
  // fields where needed, e.g. the shortage's need of 21 against the 20 held.
  const std::vector<Case> before_sending = {
      {"receive before sending", "receive", {{nails, 1}}, 400, {{"code", "tr_not_in_transit"}}},
      {"an item not on the request", "send", {{other, 1}}, 400, {{"code", "not_on_transfer"}, {"item_id", other}}},
      {"nothing scanned", "send", {{nails, 0}}, 400, {{"code", "tr_nothing_to_send"}}},
      {"more than the source holds", "send", {{nails, 21}}, 400,
       {{"code", "stock_short"}, {"shortages", {{{"item_code", "NAIL"}, {"item_name", "NAIL item"}, {"need", 21.0}, {"have", 20.0}}}}}},
  };
  for (const auto& c : before_sending) {
    const Result r = scan(rid, c.step, c.lines);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.name << ": " << r.body;
  }
  EXPECT_EQ(status(rid), "requested");
  EXPECT_EQ(count("stock_transfer"), 0);
  // No refusal created the in-transit warehouse either; it only appears with a successful send.
  EXPECT_EQ(count("warehouse", "in_transit = 1"), 0);

  step_ok(rid, "send", {{nails, 4}, {bolts, 2}});
  // The bolts fully arrive while the 4 nails stay on the way, so the request stays sent.
  step_ok(rid, "receive", {{bolts, 2}});
  // A second send is refused by status, and receiving bolts is refused by their line, which has
  // nothing left on the way.
  const std::vector<Case> after_sending = {
      {"a second send", "send", {{nails, 1}}, 400, {{"code", "tr_not_requested"}}},
      {"only what already arrived", "receive", {{bolts, 1}}, 400, {{"code", "tr_nothing_to_receive"}}},
      {"an item not on the request", "receive", {{other, 1}}, 400, {{"code", "not_on_transfer"}, {"item_id", other}}},
  };
  for (const auto& c : after_sending) {
    const Result r = scan(rid, c.step, c.lines);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.name << ": " << r.body;
  }
  expect_transit_matches_requests();
  // An unknown request id answers 404, not 400.
  EXPECT_EQ(scan(999, "send", {{nails, 1}}).status, 404);
}

TEST_F(RequestTest, OnlyTheStoresOfTheRequestAct) {
  const int64_t rid = requested({{nails, 4}});
  ASSERT_EQ(admin.post_form("/settings/stores/create", {{"code", "east"}, {"name", "East"}}).status, 303);
  // A third store's manager, who is tied to neither end of the request.
  TestClient third = staff("third", static_cast<int64_t>(number("SELECT id FROM store WHERE code = 'EAST'")));
  TestClient north_boss = staff("nboss", north);
  TestClient roaming = staff("roam", std::nullopt);
  const json not_yours = {{"code", "tr_not_your_store"}};

  // Sending belongs to the source store: both the third store and the destination's manager are
  // refused.
  for (TestClient* who : {&third, &north_boss}) {
    const Result r = scan(rid, "send", {{nails, 4}}, who);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], not_yours);
  }
  // A manager without a store acts for either side.
  ASSERT_EQ(scan(rid, "send", {{nails, 4}}, &roaming).status, 200);
  // Receiving belongs to the destination store: the third store is refused.
  for (TestClient* who : {&third}) {
    const Result r = scan(rid, "receive", {{nails, 4}}, who);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], not_yours);
  }
  // The receiving store's own manager cannot recall or write off the sender's goods.
  const Result recall = north_boss.post_form(path(rid, "cancel"), {});
  EXPECT_EQ(recall.status, 403);
  EXPECT_EQ(recall.json_body()["detail"], not_yours);
  // The same manager can still receive, which finishes the request.
  ASSERT_EQ(scan(rid, "receive", {{nails, 4}}, &north_boss).status, 200);
  EXPECT_EQ(status(rid), "received");
  expect_transit_matches_requests();
}

// ---- Cancel, recall, write-off -------------------------------------------------------------------

TEST_F(RequestTest, CancellingARequestNotYetSentMovesNothing) {
  const int64_t rid = requested({{nails, 4}});
  // Before sending, a cancel changes only the status; no transfer is made.
  const Result r = admin.post_form(path(rid, "cancel"), {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(toast(admin), "success: Transfer cancelled");
  EXPECT_EQ(status(rid), "cancelled");
  EXPECT_EQ(count("stock_transfer"), 0);
  // Final: cancelling again is refused with the reason on the request's page.
  const Result again = admin.post_form(path(rid, "cancel"), {});
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("This request can no longer be cancelled."), std::string::npos);
  // script gets the same refusal as the code tr_cant_cancel, and a cancelled request can no longer
  // be sent.
  EXPECT_EQ(script.post_form(path(rid, "cancel"), {}).json_body()["detail"], json({{"code", "tr_cant_cancel"}}));
  EXPECT_EQ(scan(rid, "send", {{nails, 1}}).json_body()["detail"], json({{"code", "tr_not_requested"}}));
}

TEST_F(RequestTest, RecallAfterAPartialReceiptReturnsOnlyWhatIsStillOnTheWay) {
  const int64_t rid = requested({{nails, 10}});
  step_ok(rid, "send", {{nails, 8}});
  // 8 of the 10 were sent and 5 received, so 3 are on the way when the request is cancelled.
  step_ok(rid, "receive", {{nails, 5}});
  const Result r = admin.post_form(path(rid, "cancel"), {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), path(rid));
  EXPECT_EQ(toast(admin), "success: In-transit goods returned to the source store");
  EXPECT_EQ(status(rid), "cancelled");
  // MAIN had 20, sent 8 and gets 3 back: 15.
  EXPECT_DOUBLE_EQ(book(nails, main_wh), 15);
  EXPECT_DOUBLE_EQ(book(nails, north_wh), 5);  // what arrived stays
  EXPECT_DOUBLE_EQ(book(nails, transit()), 0);
  // The return is a single stock transfer whose notes end in " — recalled".
  EXPECT_EQ(count("stock_transfer", "notes LIKE '% — recalled'"), 1);
  expect_transit_matches_requests();
  // After the recall nothing of the request is in transit, so a receipt is refused.
  EXPECT_EQ(scan(rid, "receive", {{nails, 1}}).json_body()["detail"], json({{"code", "tr_not_in_transit"}}));
}

TEST_F(RequestTest, WriteOffTakesOnlyThisRequestsPartOfThePooledStockAsALoss) {
  const int64_t lost = requested({{nails, 3}});
  const int64_t kept = requested({{nails, 4}});
  // Both requests send into the one in-transit warehouse, so its 7 nails are pooled.
  step_ok(lost, "send", {{nails, 3}});
  step_ok(kept, "send", {{nails, 4}});
  const Result r = admin.post_form(path(lost, "writeoff"), {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(toast(admin), "success: In-transit remainder written off as a loss");
  EXPECT_EQ(status(lost), "cancelled");
  EXPECT_EQ(status(kept), "sent");
  EXPECT_DOUBLE_EQ(book(nails, transit()), 4);
  // The loss is booked as a posted stock count of the in-transit warehouse.
  const int64_t cid = number("SELECT id FROM stock_count");
  const std::string doc_no = text("SELECT doc_no FROM transfer_request WHERE id = " + std::to_string(lost));
  EXPECT_EQ(rows("SELECT warehouse_id, status, notes FROM stock_count"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(transit()), "posted", "Transfer " + doc_no + " — shortfall write-off"}}));
  // The count sees the pooled 7 and counts 4, so the shortfall is exactly lost's 3, and kept's 4
  // stay.
  EXPECT_EQ(rows("SELECT book_qty, counted_qty FROM stock_count_line"),
            (std::vector<std::vector<std::string>>{{"7.0", "4.0"}}));
  // 3 nails at a cost of 10 give one entry of 30 between accounts 5100 and 1300.
  EXPECT_EQ(pairs("stock_count", cid),
            (std::vector<Pair>{{"5100", "1300", 30, text("SELECT doc_no FROM stock_count") + " stock shortage"}}));
  expect_transit_matches_requests();

  // The kept request still arrives in full.
  step_ok(kept, "receive", {{nails, 4}});
  EXPECT_EQ(status(kept), "received");
  // A write-off of a request not on its way is refused.
  EXPECT_EQ(script.post_form(path(kept, "writeoff"), {}).json_body()["detail"], json({{"code", "tr_not_in_transit"}}));
}

TEST_F(RequestTest, WriteOffRefusedWhenTheInTransitStockCannotCoverTheLoss) {
  const int64_t rid = requested({{nails, 5}});
  step_ok(rid, "send", {{nails, 5}});
  // Someone moved 2 out of the in-transit warehouse by hand.
  transferred(transit(), main_wh, {{nails, 2}});
  const Result r = script.post_form(path(rid, "writeoff"), {});
  EXPECT_EQ(r.status, 400);
  // The write-off would need 5 but only 3 can be taken, so it is refused with the capped figure,
  // and no stock count is posted.
  EXPECT_EQ(r.json_body()["detail"],
            json({{"code", "stock_short"}, {"capped", {{{"item_id", nails}, {"requested", 5.0}, {"capped", 3.0}}}}}));
  EXPECT_EQ(status(rid), "sent");
  EXPECT_EQ(count("stock_count"), 0);
}

// ---- Documents of a request are undone through it -------------------------------------------------

TEST_F(RequestTest, TransfersAndCountsOfARequestCannotBeReversedOnTheirOwn) {
  const int64_t rid = requested({{nails, 6}});
  step_ok(rid, "send", {{nails, 6}});
  const std::string doc_no = text("SELECT doc_no FROM transfer_request");
  const int64_t sent = number("SELECT send_transfer_id FROM transfer_request");
  // Deleting the send's transfer on its own is refused, and the transfer stays posted, which keeps
  // the in-transit invariant.
  Result r = script.post_form("/transfers/" + std::to_string(sent) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "This transfer belongs to transfer request " + doc_no + ": recall or write off the request instead.");
  EXPECT_EQ(text("SELECT status FROM stock_transfer WHERE id = " + std::to_string(sent)), "posted");
  expect_transit_matches_requests();

  ASSERT_EQ(admin.post_form(path(rid, "writeoff"), {}).status, 303);
  const int64_t cid = number("SELECT id FROM stock_count");
  // The write-off's stock count is refused deletion in the same way.
  r = script.post_form("/stock-counts/" + std::to_string(cid) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "This stock count wrote off the goods lost on transfer request " + doc_no +
                                         " and cannot be reversed on its own.");
  EXPECT_EQ(text("SELECT status FROM stock_count"), "posted");
  expect_transit_matches_requests();

  // A transfer of no request still reverses.
  const int64_t own = transferred(main_wh, shop_wh, {{nails, 1}});
  EXPECT_EQ(script.post_form("/transfers/" + std::to_string(own) + "/delete", {}).status, 303);
}

// ---- Pages ---------------------------------------------------------------------------------------

TEST_F(RequestTest, PagesListTheRequestAndLinkItsDocuments) {
  const int64_t rid = requested({{nails, 3}});
  step_ok(rid, "send", {{nails, 3}});
  const std::string doc_no = text("SELECT doc_no FROM transfer_request");
  // The list links the request and shows its status as Sent.
  const Result list = admin.get("/transfers/requests");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"/transfers/requests/" + std::to_string(rid) + "\""), std::string::npos);
  EXPECT_NE(list.body.find(">Sent<"), std::string::npos);
  const Result page = admin.get(path(rid));
  ASSERT_EQ(page.status, 200);
  const std::string t_no = text("SELECT doc_no FROM stock_transfer");
  EXPECT_NE(page.body.find("href=\"/transfers/" + std::to_string(static_cast<int64_t>(number("SELECT id FROM stock_transfer"))) + "\""),
            std::string::npos);
  EXPECT_NE(page.body.find(t_no), std::string::npos);
  EXPECT_NE(page.body.find("Goods sent"), std::string::npos);  // the audit row in words
  EXPECT_NE(page.body.find("id=\"rs-form\""), std::string::npos);  // the admin may receive
  // An unknown request also answers 404 as a page.
  EXPECT_EQ(admin.get(path(999)).status, 404);

  // The new-request form takes its defaults from the query string. qty=abc is not a number, so 1.0
  // is expected in the page's escaped JSON.
  const Result fresh = admin.get("/transfers/requests/new?from_store=" + std::to_string(main_store) +
                                 "&to_store=" + std::to_string(north) + "&item=" + std::to_string(nails) + "&qty=abc");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body.find("&quot;qty&quot;:1.0"), std::string::npos) << "a quantity that is no number means 1";
}

TEST_F(RequestTest, OneStoreHasNoRequestsAndOnlyManagementSeesThem) {
  // The cashier has the sales and warehouse areas but is refused the request pages. The manager,
  // with only the warehouse area, gets them.
  TestClient cashier = user("till", "cashier", {"sales", "warehouse"});
  TestClient manager = user("boss", "manager", {"warehouse"});
  EXPECT_EQ(cashier.get("/transfers/requests").status, 403);
  EXPECT_EQ(cashier.post_json("/transfers/requests/save", json::object()).status, 403);
  EXPECT_EQ(manager.get("/transfers/requests").status, 200);
  const std::string link = "href=\"/transfers/requests\"";
  // The dashboard link follows the same access.
  EXPECT_EQ(cashier.get("/dashboard").body.find(link), std::string::npos);
  EXPECT_NE(manager.get("/dashboard").body.find(link), std::string::npos);

  // With NORTH inactive there is one active store: the link is gone, and both request pages
  // redirect to /transfers.
  exec("UPDATE store SET active = 0 WHERE id = " + std::to_string(north));
  const std::string single = manager.get("/dashboard").body;
  EXPECT_EQ(single.find(link), std::string::npos) << single.substr(single.find(link) - 300, 400);
  for (const char* p : {"/transfers/requests", "/transfers/requests/new"}) {
    const Result r = manager.get(p);
    EXPECT_EQ(r.status, 303) << p;
    EXPECT_EQ(r.location(), "/transfers") << p;
  }
}

}  // namespace
}  // namespace qb::test
