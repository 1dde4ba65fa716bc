// Headquarters' three operations, called in-process with API keys.
#include "../api/api_fixture.h"
#include "frame/num.h"
#include "ledger/ledger.h"
#include "support/rows.h"

using namespace qb;
using namespace qb::test;

namespace {

// A line as a node sends it; accounts outside the subledgers, so that HQ's own books still hold.
json line(const std::string& uid, double debit, double credit, const json& store = "B1",
          const std::string& coa = "") {
  // USD is TMT divided by a fixed 20, and the account defaults to 5000 for a debit and 4000
  // otherwise. So line("B1:1", 50, 0) is a 5000 debit of 50 TMT and 2.5 USD. The store is a json
  // so that a test can pass null.
  return {{"dated_at", "2025-03-20"},
          {"coa_code", coa.empty() ? (debit > 0 ? "5000" : "4000") : coa},
          {"debit_tmt", debit},
          {"credit_tmt", credit},
          {"debit_usd", debit / 20},
          {"credit_usd", credit / 20},
          {"source_table", "sale"},
          {"source_id", 7},
          {"memo", "S-20250320-0001"},
          {"store_code", store},
          {"sync_uid", uid}};
}

// Wraps the rows as one node's push, with upto 0.
json batch(const std::string& node, const json& rows) { return {{"node", node}, {"rows", rows}, {"upto", 0}}; }

class HqTest : public ApiTest {
 protected:
  // Counts the lines that came in through a push, which are the ones carrying a sync_uid.
  int64_t received() { return count("gl_entry", "sync_uid IS NOT NULL"); }
};

TEST_F(HqTest, APushStoresEachLineOnceAndAReplayStoresNothing) {
  // 50 debit against 50 credit, so the batch passes the balance check.
  const json pair = json::array({line("B1:1", 50, 0), line("B1:2", 0, 50)});
  auto first = post("/api/v1/sync/push", batch("B1", pair));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json_body(), json({{"applied", 2}, {"received", 2}}));
  EXPECT_EQ(text("SELECT last_in_uid FROM sync_state WHERE peer = 'B1'"), "B1:2");
  // Marks sync_state with a value no write would produce, so the replay can be shown to leave it
  // untouched.
  exec("UPDATE sync_state SET updated_at = 'before'");

  auto again = post("/api/v1/sync/push", batch("B1", pair));
  ASSERT_EQ(again.status, 200) << again.body;
  // A replay still counts every row it received but applies none, since each sync_uid is already
  // stored.
  EXPECT_EQ(again.json_body(), json({{"applied", 0}, {"received", 2}}));
  EXPECT_EQ(received(), 2);
  EXPECT_EQ(text("SELECT updated_at FROM sync_state WHERE peer = 'B1'"), "before");
  // Stored as the node posted it.
  EXPECT_EQ(rows("SELECT g.dated_at, g.coa_code, g.debit_tmt, g.credit_tmt, g.debit_usd, g.credit_usd, g.source_table, "
                 "g.source_id, g.memo, s.code, g.sync_uid FROM gl_entry g JOIN store s ON s.id = g.store_id "
                 "WHERE g.sync_uid IS NOT NULL ORDER BY g.id"),
            (std::vector<std::vector<std::string>>{
                                {"2025-03-20", "5000", "50.0", "0.0", "2.5", "0.0", "sale", "7", "S-20250320-0001", "B1", "B1:1"},
                                {"2025-03-20", "4000", "0.0", "50.0", "0.0", "2.5", "sale", "7", "S-20250320-0001", "B1", "B1:2"}}));
}

// HQ's own sale 7 and a node's sale 7 are different documents: clearing HQ's leaves the node's lines.
TEST_F(HqTest, ClearingOneOfHqsDocumentsLeavesTheLinesANodeSent) {
  ASSERT_EQ(post("/api/v1/sync/push", batch("B1", {line("B1:1", 50, 0), line("B1:2", 0, 50)})).status, 200);
  {
    Db d = scoped_db();
    Tx tx(d);
    // Posting and clearing run in one transaction, so afterwards only the node's two lines can
    // remain under sale 7.
    post_gl(d, {.dated_at = "2025-03-21", .source_table = "sale", .source_id = 7, .debit_coa = "5000",
                .credit_coa = "4000", .amount_tmt = 8, .memo = "HQ's own sale"});
    clear_gl_for(d, "sale", 7);
    tx.commit();
  }
  EXPECT_EQ(rows("SELECT sync_uid, memo FROM gl_entry WHERE source_table = 'sale' AND source_id = 7 ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"B1:1", "S-20250320-0001"}, {"B1:2", "S-20250320-0001"}}));
}

TEST_F(HqTest, ABatchMustBalanceWithinACent) {
  // Each case pairs a 50 TMT, 2.5 USD debit with a credit of these amounts, and gives the status
  // and detail expected.
  struct Case {
    double credit, credit_usd;
    int status;
    std::string detail;
  };
  int n = 0;
  // The first three cases are off by 0.02 in one currency and are refused. 49.995 leaves 0.005
  // TMT, under a cent, and is stored.
  for (const Case& c : {Case{49.98, 2.5, 400, "ingest failed: unbalanced sync batch (DR\u2212CR: 0.02 TMT, 0.00 USD) \u2014 rejected"},
                        Case{50.02, 2.5, 400, "ingest failed: unbalanced sync batch (DR\u2212CR: -0.02 TMT, 0.00 USD) \u2014 rejected"},
                        Case{50, 2.48, 400, "ingest failed: unbalanced sync batch (DR\u2212CR: 0.00 TMT, 0.02 USD) \u2014 rejected"},
                        Case{49.995, 2.5, 200, ""}}) {
    SCOPED_TRACE(c.credit);
    const int64_t before = received();
    // ++n runs before the debit's uid is built in the next statement. So case 1 sends B1:10 and
    // B1:11, case 4 sends B1:40 and B1:41, and every case uses uids not yet stored.
    json credit = line("B1:" + std::to_string(++n * 10 + 1), 0, c.credit);
    credit["credit_usd"] = c.credit_usd;
    auto r = post("/api/v1/sync/push", batch("B1", {line("B1:" + std::to_string(n * 10), 50, 0), credit}));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.json_body()["detail"], c.detail);
      EXPECT_EQ(received(), before) << "nothing of a refused batch is stored";
    } else {
      EXPECT_EQ(received(), before + 2);
    }
  }
  // The half cent the last batch left over, taken back by the next one, so that HQ's books hold.
  json half_cent = line("B1:99", 0, 0.005);
  // Alone, this line leaves DR−CR at −0.005 TMT, within the cent allowed. Together with the
  // accepted batch's +0.005 it brings the total to zero. USD is zeroed because line() would put
  // 0.00025 there. B1:99 lies outside the uids the loop used.
  half_cent["credit_usd"] = 0;
  EXPECT_EQ(post("/api/v1/sync/push", batch("B1", json::array({half_cent}))).status, 200);
}

TEST_F(HqTest, LinesGoToTheStoreOfTheirCodeOrToTheSharedCostCentre) {
  // B3 is a code HQ has no store for, null carries no code, and SHARED names the shared cost
  // centre.
  auto r = post("/api/v1/sync/push", batch("B1", {line("B1:1", 30, 0, "B3"), line("B1:2", 0, 10, nullptr),
                                                 line("B1:3", 0, 20, "SHARED")}));
  ASSERT_EQ(r.status, 200) << r.body;
  // An unknown code creates a non-shared store named after the code; the shared store is "Shared /
  // HQ" with is_shared 1.
  EXPECT_EQ(rows("SELECT code, name, is_shared FROM store WHERE code IN ('B3', 'SHARED') ORDER BY code"),
            (std::vector<std::vector<std::string>>{{"B3", "B3", "0"}, {"SHARED", "Shared / HQ", "1"}}));
  // The null code and SHARED both land in that shared store.
  EXPECT_EQ(rows("SELECT g.sync_uid, s.code FROM gl_entry g JOIN store s ON s.id = g.store_id "
                 "WHERE g.sync_uid IS NOT NULL ORDER BY g.id"),
            (std::vector<std::vector<std::string>>{{"B1:1", "B3"}, {"B1:2", "SHARED"}, {"B1:3", "SHARED"}}));
}

// One shop can never write lines or stock in another shop's name.
TEST_F(HqTest, AKeyWritesForTheOneNodeItFirstWroteFor) {
  // A second write key, apart from the fixture's own key.
  const std::string other = mint("Branch 2", "write");
  struct Case {
    std::string what, key, path;
    json body;
    int status;
    std::string detail;
  };
  const json pair_b1 = json::array({line("B1:1", 5, 0), line("B1:2", 0, 5)});
  for (const Case& c : {
           // The cases run in order and build on one another: the first binds key to B1, and the
           // last binds other to B2 through a stock report. B10:6 shows that a uid must carry
           // exactly B1 before its ':' rather than merely start with it.
           Case{"first push binds", key, "/api/v1/sync/push", batch("B1", pair_b1), 200, ""},
           Case{"same key, other node", key, "/api/v1/sync/push",
                batch("B2", {line("B2:1", 5, 0), line("B2:2", 0, 5)}), 403, "This API key is bound to node B1."},
           Case{"other key, bound node", other, "/api/v1/sync/push",
                batch("B1", {line("B1:3", 5, 0), line("B1:4", 0, 5)}), 403, "Node B1 is bound to another API key."},
           Case{"line of another node", key, "/api/v1/sync/push",
                batch("B1", {line("B1:5", 5, 0), line("B2:9", 0, 5)}), 403, "sync_uid B2:9 does not belong to node B1."},
           Case{"a longer code is another node", key, "/api/v1/sync/push",
                batch("B1", {line("B1:6", 5, 0), line("B10:6", 0, 5)}), 403, "sync_uid B10:6 does not belong to node B1."},
           Case{"stock in another node's name", key, "/api/v1/sync/stock",
                {{"node", "B2"}, {"items", json::array({{{"code", "X"}, {"qty", 1}}})}}, 403,
                "This API key is bound to node B1."},
           Case{"other key binds its own node", other, "/api/v1/sync/stock",
                {{"node", "B2"}, {"items", json::array()}}, 200, ""},
       }) {
    SCOPED_TRACE(c.what);
    auto r = call("POST", c.path, c.body, c.key);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.json_body()["detail"], c.detail);
    }
  }
  // Only the first pair is stored: a batch with one foreign uid keeps none of its lines.
  EXPECT_EQ(rows("SELECT sync_uid FROM gl_entry WHERE sync_uid IS NOT NULL ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"B1:1"}, {"B1:2"}}));
  // The accepted B2 report had no items, so no snapshot row exists.
  EXPECT_EQ(count("stock_snapshot"), 0);
}

TEST_F(HqTest, RefusalsOfSizeScopeAndShape) {
  // A key minted with the read scope only.
  const std::string reader = mint("Reader", "read");
  json many = json::array();
  // 5001 rows is one over the 5000-row limit; the 50001-item snapshot is refused as too large.
  for (int i = 0; i < 5001; ++i) many.push_back(line("B1:" + std::to_string(i), 1, 0));
  json items = json::array();
  for (int i = 0; i < 50001; ++i) items.push_back({{"code", "I" + std::to_string(i)}, {"qty", 1}});
  // A line with no sync_uid, sent after the cases to check the shape of a 422.
  json no_uid = line("B1:1", 5, 0);
  no_uid.erase("sync_uid");
  const std::string read_only = "This API key is read-only \u2014 mint a key with the 'write' scope.";
  struct Case {
    std::string what, key, path;
    json body;
    int status;
    json detail;
  };
  for (const Case& c : {
           Case{"too many rows", key, "/api/v1/sync/push", batch("B1", many), 413, "batch too large (max 5000 rows)"},
           Case{"too many items", key, "/api/v1/sync/stock", {{"node", "B1"}, {"items", items}}, 413, "snapshot too large"},
           Case{"read-only push", reader, "/api/v1/sync/push", batch("B1", json::array()), 403, read_only},
           Case{"read-only stock", reader, "/api/v1/sync/stock", {{"node", "B1"}, {"items", json::array()}}, 403, read_only},
           Case{"no key", "", "/api/v1/sync/push", batch("B1", json::array()), 401, "Invalid or missing API key"},
       }) {
    SCOPED_TRACE(c.what);
    auto r = call("POST", c.path, c.body, c.key);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json_body()["detail"], c.detail);
  }
  // The second line is valid, but the missing field refuses the whole batch, and the detail
  // locates it at body.rows[0].sync_uid.
  auto r = post("/api/v1/sync/push", batch("B1", {no_uid, line("B1:2", 0, 5)}));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json_body()["detail"][0]["loc"], json({"body", "rows", 0, "sync_uid"}));
  EXPECT_EQ(r.json_body()["detail"][0]["msg"], "Field required");
  // No refusal above stored a line.
  EXPECT_EQ(received(), 0);
  // Reading needs no write scope.
  EXPECT_EQ(call("GET", "/api/v1/sync/pull?node=B1", nullptr, reader).status, 200);
}

TEST_F(HqTest, ASnapshotReplacesTheNodesLastOneAndPeersSeeOnlyOthers) {
  const std::string b2 = mint("Branch 2", "write");
  auto report = [&](const std::string& k, const std::string& node, const json& items) {
    // Reports a node's full stock under key k, with store code equal to the node and store name
    // "Shop <node>". The answer gives the node and its number of items.
    auto r = call("POST", "/api/v1/sync/stock", {{"node", node}, {"store_code", node}, {"store_name", "Shop " + node}, {"items", items}}, k);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body();
  };
  EXPECT_EQ(report(key, "B1", {{{"code", "X"}, {"qty", 5}}, {{"code", "Y"}, {"qty", 2.5}}}), json({{"node", "B1"}, {"items", 2}}));
  report(b2, "B2", {{{"code", "X"}, {"qty", 1}}});
  // The second B1 report replaces the first, so X disappears at B1 without a zero being sent.
  report(key, "B1", {{{"code", "Y"}, {"qty", 2}}});  // X sold out at B1

  auto peers_of = [&](const std::string& node) {
    auto r = get("/api/v1/sync/pull?node=" + node);
    EXPECT_EQ(r.status, 200) << r.body;
    const json answer = r.json_body();
    std::vector<std::string> out;
    for (const auto& p : answer["stock_peers"])
      out.push_back(p["node"].get<std::string>() + " " + p["store_name"].get<std::string>() + " " +
                    p["item_code"].get<std::string>() + " " + format_qty(p["qty"].get<double>()));
    return out;
  };
  EXPECT_EQ(rows("SELECT node, item_code, qty FROM stock_snapshot ORDER BY node, item_code"),
            (std::vector<std::vector<std::string>>{{"B1", "Y", "2.0"}, {"B2", "X", "1.0"}}));
  // Each node sees only the other's rows; an empty node filters nothing, so both rows come back.
  EXPECT_EQ(peers_of("B2"), (std::vector<std::string>{"B1 Shop B1 Y 2"}));
  EXPECT_EQ(peers_of("B1"), (std::vector<std::string>{"B2 Shop B2 X 1"}));
  EXPECT_EQ(peers_of("").size(), 2u);
}

TEST_F(HqTest, PullAnswersTheItemMasterAfterTheVersionAsked) {
  stocked("A100");
  stocked("B200");
  // Updating A100 after both items exist gives it a later mver than B200, and the order check
  // relies on that.
  exec("UPDATE item SET name = 'Renamed', barcode = '111', retail_tmt = 12.5 WHERE code = 'A100'");
  const std::string max = text("SELECT MAX(mver) FROM item");
  const std::string b200 = text("SELECT mver FROM item WHERE code = 'B200'");

  // master_since=0 asks for every item; master_max reports the highest mver.
  auto all = get("/api/v1/sync/pull?master_since=0").json_body();
  EXPECT_EQ(std::to_string(all["master_max"].get<int64_t>()), max);
  std::vector<std::string> codes;
  for (const auto& i : all["master_items"]) codes.push_back(i["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"B200", "A100"})) << "oldest change first";
  const json a100 = all["master_items"][1];
  EXPECT_EQ(a100["name"], "Renamed");
  EXPECT_EQ(a100["barcode"], "111");
  EXPECT_EQ(a100["retail_tmt"], 12.5);
  for (const char* f : {"mver", "code", "name", "uom", "barcode", "brand", "category", "retail_tmt", "wholesale_tmt",
                        "is_service", "cover_days", "active"})
    EXPECT_TRUE(a100.contains(f)) << f;

  // The bound is exclusive: asking after B200's mver leaves only A100, and asking after the
  // maximum leaves nothing. A non-numeric version is refused with 422.
  auto later = get("/api/v1/sync/pull?master_since=" + b200).json_body();
  ASSERT_EQ(later["master_items"].size(), 1u);
  EXPECT_EQ(later["master_items"][0]["code"], "A100");
  EXPECT_EQ(get("/api/v1/sync/pull?master_since=" + max).json_body()["master_items"], json::array());
  EXPECT_EQ(get("/api/v1/sync/pull?master_since=abc").status, 422);
}

TEST_F(HqTest, TheOperationsAreInTheApiDocument) {
  const json doc = api.get("/api/v1/openapi.json").json_body();
  // Both write operations must document every refusal status, and SyncGlRow must require exactly
  // these five fields.
  for (const char* p : {"/sync/push", "/sync/stock"}) {
    SCOPED_TRACE(p);
    const json& op = doc["paths"][p]["post"];
    for (const char* status : {"200", "400", "401", "403", "413", "422", "429"}) EXPECT_TRUE(op["responses"].contains(status)) << status;
  }
  EXPECT_TRUE(doc["paths"]["/sync/pull"]["get"]["responses"].contains("200"));
  EXPECT_EQ(doc["components"]["schemas"]["SyncGlRow"]["required"],
            json({"dated_at", "coa_code", "debit_tmt", "credit_tmt", "sync_uid"}));
}

}  // namespace
