// A node and headquarters, both real servers on loopback, exchanging lines, stock and the item master.
#include <future>

#include "frame/text.h"
#include "support/rows.h"
#include "sync_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

class ExchangeTest : public SyncTest {
 protected:
  Serving node{*co.app};

  // "Sync now" through the node's own socket, with the admin's session.
  std::string sync_over_socket() {
    httplib::Client c(node.base());
    std::string cookies;
    for (const auto& [k, v] : admin.cookies) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    auto r = c.Post("/sync/now", {{"Cookie", cookies}, {"Referer", "/settings/sync"}}, "", "application/x-www-form-urlencoded");
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_EQ(r->status, 303);
      for (const auto& [k, v] : r->headers) {
        if (!iequals(k, "Set-Cookie")) continue;
        const auto eq = v.find('='), end = v.find(';');
        admin.cookies[v.substr(0, eq)] = v.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
      }
    }
    return toast(admin);
  }
};

TEST_F(ExchangeTest, LinesStockAndTheItemMasterTravel) {
  configure(hq.server.base(), hq.key, "");  // the node is MAIN: its store's code
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 5, 3);
  sale(tea, 2, 10);
  {
    Db h = hq.db();
    insert_row(h, "item", {{"code", "A100"}, {"name", "Green tea"}, {"barcode", "111"}, {"retail_tmt", 12.0}});
  }

  const int64_t lines = count("gl_entry");
  EXPECT_EQ(sync_over_socket(), "success: " + std::to_string(lines) + " records pushed to HQ");

  // Lines: every one stamped, at HQ once, in the node's store there.
  EXPECT_EQ(count("gl_entry", "sync_uid = 'MAIN:' || id"), lines);
  EXPECT_EQ(hq.lines(), lines);
  EXPECT_EQ(hq.net("MAIN"), net());
  {
    Db h = hq.db();
    EXPECT_EQ(read_rows(h, "SELECT last_in_uid FROM sync_state WHERE peer = 'MAIN'"),
              (TextRows{{"MAIN:" + text("SELECT MAX(id) FROM gl_entry")}}));
    // Stock: what is on hand at the node.
    EXPECT_EQ(read_rows(h, "SELECT node, store_code, store_name, item_code, qty FROM stock_snapshot"),
              (TextRows{{"MAIN", "MAIN", "Main store", "TEA", "3.0"}}));
  }
  // The item master: HQ's item arrived, and the version it was sent at is remembered.
  EXPECT_EQ(rows("SELECT name, barcode, retail_tmt FROM item WHERE code = 'A100'"),
            (std::vector<std::vector<std::string>>{{"Green tea", "111", "12.0"}}));
  Db h = hq.db();
  EXPECT_EQ(stored("sync_master_since"), read_rows(h, "SELECT MAX(mver) FROM item")[0][0]);
  EXPECT_EQ(text("SELECT last_out_id FROM sync_state WHERE peer = 'HQ'"), text("SELECT MAX(id) FROM gl_entry"));
  auto page = admin.get("/settings/sync");
  EXPECT_NE(page.body.find("id=\"sync-state\""), std::string::npos);
  EXPECT_EQ(page.body.find(hq.key), std::string::npos);
}

// HQ's consolidated books follow the node's voids, also when the voided lines' ids are taken
// again by the next sale.
TEST_F(ExchangeTest, ASaleVoidedAfterItWasSyncedLeavesHqsBooksEqualToTheNodes) {
  configure(hq.server.base(), hq.key, "B1");
  exec("UPDATE store SET code = 'B1', name = 'Branch 1' WHERE id = " + std::to_string(main_store));
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 10, 3);
  sale(tea, 1, 10);
  const int64_t sid = sale(tea, 2, 10);
  sync_now();
  ASSERT_EQ(hq.net("B1"), net());
  const double voided_max = number("SELECT MAX(id) FROM gl_entry");

  auto r = admin.post_form("/sales/" + std::to_string(sid) + "/delete", {});
  ASSERT_EQ(r.status, 303) << r.body;
  ASSERT_LT(number("SELECT MAX(id) FROM gl_entry"), voided_max) << "the void freed the highest ids";
  const std::string flash = sync_now();
  EXPECT_EQ(hq.net("B1"), net()) << flash;
  EXPECT_EQ(count("sync_outbox", "sent_at IS NULL"), 0);

  // The next sale is given the freed ids: it must still reach HQ.
  sale(tea, 3, 10);
  ASSERT_GE(number("SELECT MAX(id) FROM gl_entry"), voided_max) << "the next sale took the freed ids";
  sync_now();
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), 0);
  EXPECT_EQ(hq.net("B1"), net());
  EXPECT_EQ(hq.net("B1").at("4000"), -40.0);
}

// A sale voided while its lines are on the way: HQ took them, the node no longer has them.
TEST_F(ExchangeTest, ASaleVoidedWhileItsPushIsOnTheWayIsUndoneAtHq) {
  Relay relay(hq.server.base());
  configure(relay.base(), hq.key, "B1");
  exec("UPDATE store SET code = 'B1' WHERE id = " + std::to_string(main_store));
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 10, 3);
  const int64_t sid = sale(tea, 2, 10);
  relay.hold_pushes();
  TestClient other = admin;
  auto syncing = std::async(std::launch::async, [&] { return sync_now(other); });
  relay.wait_for_pushes(1);
  auto r = admin.post_form("/sales/" + std::to_string(sid) + "/delete", {});
  EXPECT_EQ(r.status, 303);
  sale(tea, 1, 10);  // takes the freed ids before the answer comes
  relay.release();
  EXPECT_EQ(syncing.get().rfind("success: ", 0), 0u);
  sync_now();
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), 0);
  EXPECT_EQ(hq.net("B1"), net());
}

TEST_F(ExchangeTest, ABatchSentAgainAfterALostAnswerIsStoredOnce) {
  Relay relay(hq.server.base());
  configure(relay.base(), hq.key, "B1");
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 5, 3);
  sale(tea, 2, 10);
  const int64_t lines = count("gl_entry");

  relay.lose_next_push_answer();
  EXPECT_EQ(sync_now(), "danger: Sync failed: HQ answered 502");
  EXPECT_EQ(hq.lines(), lines) << "HQ took the batch";
  EXPECT_EQ(count("gl_entry", "sync_uid IS NOT NULL"), 0) << "the node never heard so";
  EXPECT_FALSE(stored("sync_master_since"));

  EXPECT_EQ(sync_now(), "success: " + std::to_string(lines) + " records pushed to HQ");
  EXPECT_EQ(hq.lines(), lines);
  EXPECT_EQ(hq.net("MAIN"), net());
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), 0);
}

// The till never waits for HQ: with a push held at HQ, a sale is posted and answered.
TEST_F(ExchangeTest, AnHqThatAnswersLateNeverHoldsUpASale) {
  Relay relay(hq.server.base());
  configure(relay.base(), hq.key, "B1");
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 5, 3);
  sale(tea, 1, 10);
  const int64_t sent = count("gl_entry");

  relay.hold_pushes();
  TestClient other = admin;
  auto syncing = std::async(std::launch::async, [&] { return sync_now(other); });
  relay.wait_for_pushes(1);
  const int64_t during = sale(tea, 1, 10);
  EXPECT_NE(during, 0);
  EXPECT_EQ(relay.pushes_answered(), 0) << "the sale came back while HQ still held the push";
  relay.release();
  EXPECT_EQ(syncing.get(), "success: " + std::to_string(sent) + " records pushed to HQ");

  // Only the lines that went are stamped; the sale's go next time.
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), count("gl_entry") - sent);
  sync_now();
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), 0);
  EXPECT_EQ(hq.net("MAIN"), net());
}

TEST_F(ExchangeTest, HqsItemMasterWinsButABarcodeHeldHereStaysHere) {
  configure(hq.server.base(), hq.key, "B1");
  item("L1", "222");
  {
    Db h = hq.db();
    insert_row(h, "item", {{"code", "A100"}, {"name", "Green tea"}, {"barcode", "111"}});
    insert_row(h, "item", {{"code", "B200"}, {"name", "Black tea"}, {"barcode", "222"}});
    insert_row(h, "item", {{"code", "L1"}, {"name", "Local one, HQ's name"}, {"barcode", "333"}, {"retail_tmt", 5.0}});
  }
  EXPECT_EQ(sync_now(), "success: 0 records pushed to HQ");
  EXPECT_EQ(rows("SELECT code, name, barcode FROM item WHERE code IN ('A100', 'B200', 'L1') ORDER BY code"),
            (std::vector<std::vector<std::string>>{
                {"A100", "Green tea", "111"}, {"B200", "Black tea", "null"}, {"L1", "Local one, HQ's name", "333"}}));

  {
    Db h = hq.db();
    exec_bound(h, "UPDATE item SET name = 'Green tea 100 g' WHERE code = 'A100'");
  }
  sync_now();
  EXPECT_EQ(text("SELECT name FROM item WHERE code = 'A100'"), "Green tea 100 g");
  Db h = hq.db();
  EXPECT_EQ(stored("sync_master_since"), read_rows(h, "SELECT MAX(mver) FROM item")[0][0]);
}

// Two shops: each sees the other's stock, and stock one of them no longer holds disappears.
TEST_F(ExchangeTest, EachNodeSeesTheOtherNodesStock) {
  configure(hq.server.base(), hq.key, "B1");
  Company b2{Company::Start::set_up};
  TestClient b2_admin = b2.setup_admin();
  b2_admin.post_form("/settings/sync",
                     {{"sync_hq_url", hq.server.base()}, {"sync_hq_key", mint_key(hq.owner)}, {"sync_node_code", "B2"}});
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 4, 3);
  sync_now();
  auto b2_sync = [&] {
    auto r = b2_admin.post_form("/sync/now", {});
    EXPECT_EQ(r.status, 303);
    return toast(b2_admin);
  };
  EXPECT_EQ(b2_sync().rfind("success: ", 0), 0u);
  Db b2_db = b2.db();
  EXPECT_EQ(read_rows(b2_db, "SELECT node, store_code, item_code, qty FROM stock_snapshot"),
            TextRows({{"B1", "B1", "TEA", "4.0"}}));
  EXPECT_EQ(count("stock_snapshot"), 0) << "the node's own stock is not its peer's";

  sell(tea, main_wh, 4);
  sync_now();
  b2_sync();
  EXPECT_EQ(read_rows(b2_db, "SELECT COUNT(*) FROM stock_snapshot"), TextRows({{"0"}}));
}

}  // namespace
