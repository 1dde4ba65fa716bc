// The change feed read by cursor: its pages, its order and next_since_id, and a follower that keeps
// reading while documents are posted and rolled back around it.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "api/api.h"
#include "api_fixture.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "purchasing/purchasing.h"

namespace qb::test {
namespace {

// Adds helpers for the feed tests on top of ApiTest's set-up company and its write key.
class ApiFeedTest : public ApiTest {
 protected:
  // Collects each event's id in page order, so a whole page can be compared with a list of
  // expected ids.
  std::vector<int64_t> ids(const json& events) {
    std::vector<int64_t> out;
    for (const auto& e : events) out.push_back(e["id"].get<int64_t>());
    return out;
  }
  // Keys minted straight into the database: each key may make 120 requests a minute.
  std::vector<std::string> keys(int n, const std::string& scope) {
    std::vector<std::string> out;
    // One connection serves all n inserts. The keys go straight into the database under the
    // admin's user id, so no settings page is used and no page toast is left behind.
    Db d = db();
    for (int i = 0; i < n; ++i)
      out.push_back(mint_api_key(d, "shop", "feed " + std::to_string(i), scope, co.user_id("admin")).token);
    return out;
  }
};

// Five item.created events are appended directly with api_emit, so they are the feed's only events
// and their ids run 1 to 5. That is what makes the cursor numbers in the cases exact.
TEST_F(ApiFeedTest, TheFeedIsReadPageByPageInTheOrderOfAppending) {
  {
    Db d = db();
    for (int i = 1; i <= 5; ++i)
      api_emit(d, FeedEvent::ItemCreated, FeedDocument::Item, 100 + i, std::nullopt, "SKU-" + std::to_string(i));
  }
  // Each case gives a query, the ids it must return, has_more, the since_id echoed back and the
  // next_since_id to poll with. Example: since_id=4&limit=2 returns only 5, with has_more false.
  // When a page is empty, next_since_id stays at since_id (5 gives 5, 9 gives 9), so a caller can
  // keep polling with it unchanged.
  struct Case {
    std::string query;
    std::vector<int64_t> events;
    bool has_more;
    int64_t since_id, next_since_id;
  } cases[] = {
      {"since_id=0&limit=2", {1, 2}, true, 0, 2},
      {"since_id=2&limit=2", {3, 4}, true, 2, 4},
      {"since_id=4&limit=2", {5}, false, 4, 5},
      {"since_id=5&limit=2", {}, false, 5, 5},
      {"since_id=9", {}, false, 9, 9},
      {"", {1, 2, 3, 4, 5}, false, 0, 5},
      {"since_id=-3&limit=0", {1, 2, 3, 4, 5}, false, -3, 5},  // below 0 reads from the start; 0 means 200
      {"since_id=3&limit=-1", {4}, true, 3, 4},                // held at 1
      {"since_id=0&limit=5", {1, 2, 3, 4, 5}, false, 0, 5},    // exactly a page: nothing more
  };
  for (const auto& c : cases) {
    auto r = get("/api/v1/changes?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
    const json b = r.json_body();
    EXPECT_EQ(ids(b["events"]), c.events) << c.query;
    EXPECT_EQ(b["has_more"], c.has_more) << c.query;
    EXPECT_EQ(b["since_id"], c.since_id) << c.query;
    EXPECT_EQ(b["next_since_id"], c.next_since_id) << c.query;
  }
  // With limit=1 the oldest event comes back. The fields api_emit was given come back under names,
  // and party_id is null because std::nullopt was passed.
  const json first = get("/api/v1/changes?limit=1").json_body()["events"][0];
  EXPECT_EQ(first["event"], "item.created");
  EXPECT_EQ(first["document_type"], "item");
  EXPECT_EQ(first["source_id"], 101);
  EXPECT_TRUE(first["party_id"].is_null());
  EXPECT_EQ(first["external_ref"], "SKU-1");
  // The timestamp is checked only by its length: 19 characters.
  EXPECT_EQ(first["at"].get<std::string>().size(), 19u);
  // A since_id that is not a number is refused with 422 rather than read as 0.
  EXPECT_EQ(get("/api/v1/changes?since_id=x").status, 422);
}

TEST_F(ApiFeedTest, AFollowerSeesEveryCommittedDocumentOnceAndNothingRolledBack) {
  // One service, one supplier and one customer are shared by every poster thread.
  const int64_t srv = service("SRV"), sup = supplier(), cust = party("CU", "C", "Customer");
  // Eight write keys give one to each poster. Eight read keys are used in turn by the follower,
  // which keeps every key well under its 120-a-minute cap.
  const auto posters_keys = keys(8, "write"), follower_keys = keys(8, "read");
  // Each thread runs six iterations. Iterations 2 and 5 (i % 3 == 2) are bills that roll back, so
  // each thread leaves 4 sales, 32 in all.
  constexpr int kThreads = 8, kEach = 6;
  // Counts the posters still working. It reaches zero only after every thread's last request has
  // returned.
  std::atomic<int> running{kThreads};
  // Guards `refused`, the only container the threads write together.
  std::mutex mu;
  std::vector<std::string> refused;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // Each thread has its own client and peer address, so the per-address throttle counts each
      // thread apart.
      TestClient client(*co.app, false);
      client.peer = "10.0.1." + std::to_string(t);
      // The rolled-back bills run under this thread's own DbScope pointed at main_store, not under
      // the fixture's scope.
      DbScope local;
      local.current_store = main_store;
      for (int i = 0; i < kEach; ++i) {
        const std::string ref = std::to_string(t) + "-" + std::to_string(i);
        if (i % 3 == 2) {
          // A bill that fails after its event was appended: the event goes with it.
          Db s = open_connection(co.app->config().desktop_db, &local);
          try {
            // The lambda appends the bill and its event and then throws. The test later finds no
            // purchase and no purchase event, so run_posting discards both together. The catch
            // only keeps the thread going.
            run_posting(s, [&] {
              const PurchaseCreated p = create_financial_bill_in_tx(
                  s, local, std::nullopt,
                  {.prefix = "VB", .supplier_id = sup, .doc_date = today_date(), .amount_tmt = 5, .cost_coa = "6400",
                   .external_ref = "RB-" + ref});
              api_emit(s, FeedEvent::PurchaseCreated, FeedDocument::Purchase, p.id, sup, "RB-" + ref);
              throw HttpError(400, "the bill failed after its event");
            });
          } catch (const HttpError&) {
          }
          continue;
        }
        // The other iterations post a sale of one unit of the service at 3 through the API, each
        // with its own ref T-<thread>-<i> and this thread's write key.
        json body = {{"customer_id", cust}, {"external_ref", "T-" + ref},
                     {"lines", {{{"item_id", srv}, {"qty", 1}, {"unit_price", 3}}}}};
        auto r = client.send("POST", "/api/v1/sales", body.dump(),
                             {{"Authorization", "Bearer " + posters_keys[t]}, {"Content-Type", "application/json"}});
        // Any answer but 201 is recorded under the mutex. It fails the test after the threads are
        // joined.
        if (r.status != 201) {
          std::lock_guard lk(mu);
          refused.push_back(std::to_string(r.status) + " " + r.body);
        }
      }
      // Decremented after the loop, so zero means every post and rollback of this thread is over.
      --running;
    });

  // Every event the follower has read, across all pages, in reading order.
  std::vector<json> seen;
  // The id of the last event read. Starting at 0 reads from the start of the feed.
  int64_t cursor = 0;
  // Counts requests so that the read keys are used in turn.
  std::size_t poll = 0;
  // Stays true only while every event id is greater than the cursor that came before it.
  bool ordered = true;
  for (;;) {
    const bool finished = running.load() == 0;  // read before the page: the last page comes after every commit
    // limit=3 forces many small pages while posts keep arriving around the follower.
    auto r = call("GET", "/api/v1/changes?since_id=" + std::to_string(cursor) + "&limit=3", nullptr,
                  follower_keys[poll++ % follower_keys.size()]);
    ASSERT_EQ(r.status, 200) << r.body;
    const json page = r.json_body();
    for (const auto& e : page["events"]) {
      // Each event moves the cursor to its own id, so the next request continues right after it.
      ordered = ordered && e["id"].get<int64_t>() > cursor;
      cursor = e["id"].get<int64_t>();
      seen.push_back(e);
    }
    // The page's next_since_id must equal the last id read. On an empty page that is the unchanged
    // cursor.
    EXPECT_EQ(page["next_since_id"], cursor);
    // A page with has_more set is followed at once. A last page ends the loop only if the posters
    // had finished before it was requested; otherwise the follower waits 10 ms and polls again
    // from the same cursor.
    if (!page["has_more"].get<bool>()) {
      if (finished) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (auto& t : posters) t.join();

  // The streamed message, which reads refused.front(), is built only when the expectation fails,
  // and then the vector is not empty.
  EXPECT_TRUE(refused.empty()) << refused.front();
  EXPECT_TRUE(ordered) << "every page continues after the cursor";
  // Counts how often each source_id was read. Every committed sale must appear exactly once.
  std::map<int64_t, int> times;
  for (const auto& e : seen) {
    // Only sale events may appear. A purchase.created could only come from a bill that was rolled
    // back.
    EXPECT_EQ(e["event"], "sale.created") << e.dump() << ": a rolled-back bill's event was read";
    ++times[e["source_id"].get<int64_t>()];
  }
  const auto committed = rows("SELECT id FROM sale ORDER BY id");
  // 8 threads times 4 sales gives 32 committed sales.
  ASSERT_EQ(committed.size(), static_cast<std::size_t>(kThreads * 4));
  EXPECT_EQ(times.size(), committed.size());
  for (const auto& row : committed) EXPECT_EQ(times[std::stoll(row[0])], 1) << "sale " << row[0];
  // None of the 16 failing bills left a purchase row behind.
  EXPECT_EQ(count("purchase"), 0);
  // The follower read exactly as many events as api_event holds, so no page skipped a committed
  // event.
  EXPECT_EQ(static_cast<int64_t>(seen.size()), count("api_event"));
}

}  // namespace
}  // namespace qb::test
