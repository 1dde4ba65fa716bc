// The node's sync card and how it cuts its batches.
#include "support/rows.h"
#include "sync_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// A key the HQ of these tests never issued; neither the card nor the log may show it, even in
// part.
constexpr const char* kKey = "qbk_hq-co_0123456789abcdef0123456789abcdef0123456789abcdef";

TEST_F(SyncTest, TheFormStoresWhatWasTypedAndAnEmptyFieldKeepsTheStoredValue) {
  // Surrounding spaces are trimmed and the node code is upper-cased, so " b2 " is stored as B2.
  EXPECT_EQ(configure(" http://hq.example/ ", kKey, " b2 "), "success: Settings saved");
  EXPECT_EQ(stored("sync_hq_url"), "http://hq.example/");
  EXPECT_EQ(stored("sync_hq_key"), kKey);
  EXPECT_EQ(stored("sync_node_code"), "B2");

  configure("", "", "");
  EXPECT_EQ(stored("sync_hq_url"), "http://hq.example/");
  EXPECT_EQ(stored("sync_hq_key"), kKey) << "the key need not be typed again";
  EXPECT_EQ(stored("sync_node_code"), "B2");

  // Saved from the company settings page, the card goes back there.
  auto r = admin.post_form("/settings/sync", {{"sync_hq_url", "http://hq2.example"}}, {{"Referer", "/settings/company"}});
  // The redirect follows the Referer header, so the save lands back on the page the form was
  // posted from.
  EXPECT_EQ(r.location(), "/settings/company");
  EXPECT_EQ(stored("sync_hq_url"), "http://hq2.example");
}

TEST_F(SyncTest, TheCardNeverShowsTheKeyOnlyThatOneIsStored) {
  auto before = admin.get("/settings/sync");
  ASSERT_EQ(before.status, 200);
  EXPECT_NE(before.body.find("No key stored"), std::string::npos);
  EXPECT_NE(before.body.find("Never synced"), std::string::npos);
  // A fresh node shows no key and no sync yet, and shows MAIN as the code used while the node code
  // field is empty.
  EXPECT_NE(before.body.find("When empty: MAIN"), std::string::npos);

  configure("http://127.0.0.1:1", kKey, "b2");
  auto after = admin.get("/settings/sync");
  EXPECT_EQ(after.body.find(kKey), std::string::npos);
  // Not only the whole key but any 16-character run of it is absent from the page.
  EXPECT_EQ(after.body.find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(after.body.find("Configured \u2014 key stored"), std::string::npos);
  EXPECT_NE(after.body.find("value=\"http://127.0.0.1:1\""), std::string::npos);
  EXPECT_NE(after.body.find("value=\"B2\""), std::string::npos);
}

TEST_F(SyncTest, WhoMayOpenSaveAndSync) {
  TestClient manager = user("mia", "manager");
  TestClient cashier = user("cara", "cashier");
  auto page = manager.get("/settings/sync");
  ASSERT_EQ(page.status, 200);
  // A manager sees the card and the sync button but not the form, and a post to the form gets 403.
  EXPECT_EQ(page.body.find("id=\"sync-form\""), std::string::npos) << "the settings are the administrator's";
  EXPECT_NE(page.body.find("id=\"sync-now\""), std::string::npos);
  EXPECT_EQ(manager.post_form("/settings/sync", {{"sync_hq_url", "http://x"}}).status, 403);
  EXPECT_EQ(cashier.get("/settings/sync").status, 403);
  EXPECT_EQ(cashier.post_form("/sync/now", {}).status, 403);
  EXPECT_FALSE(stored("sync_hq_url"));
  // The card sits on the company settings page, which a cashier cannot open.
  EXPECT_NE(admin.get("/settings/company").body.find("id=\"sync-form\""), std::string::npos);
  EXPECT_EQ(cashier.get("/settings/company").status, 403);
}

TEST_F(SyncTest, SyncingUnconfiguredSaysWhatIsMissing) {
  // Both with nothing stored and with a URL but no key, the same message names what is missing.
  EXPECT_EQ(sync_now(), "danger: HQ sync is not configured (set the HQ URL and key in Settings \u2192 Sync).");
  configure("http://127.0.0.1:1", "", "");
  EXPECT_EQ(sync_now(), "danger: HQ sync is not configured (set the HQ URL and key in Settings \u2192 Sync).");
}

TEST_F(SyncTest, AFailedExchangeNamesTheReasonButNeverTheKey) {
  configure(hq.server.base(), kKey, "B1");  // a key HQ does not know
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 2, 3);
  sale(tea, 1, 10);
  // Standard error is captured during the sync so the log can be searched for part of the key.
  testing::internal::CaptureStderr();
  const std::string flash = sync_now();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(flash, "danger: Sync failed: HQ answered 401: Invalid or missing API key");
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(count("gl_entry", "sync_uid IS NOT NULL"), 0) << "nothing is stamped";
  // A refused exchange stamps no ledger line with a sync uid and stores no since value for master
  // data.
  EXPECT_FALSE(stored("sync_master_since"));
}

TEST_F(SyncTest, WithHqDownTheExchangeFailsAndTheTillSellsOn) {
  configure("http://127.0.0.1:1/", kKey, "B1");
  const int64_t tea = item("TEA");
  stock(tea, main_wh, 5, 3);
  sale(tea, 1, 10);
  const std::string flash = sync_now();
  // rfind from position 0 tests that the flash begins with this prefix; the rest is the connection
  // error text.
  EXPECT_EQ(flash.rfind("danger: Sync failed: HQ unreachable: ", 0), 0u) << flash;
  // The till still records a sale after the failed sync, since sale returns a nonzero id only on
  // status 200.
  EXPECT_NE(sale(tea, 1, 10), 0);
  EXPECT_EQ(count("gl_entry", "sync_uid IS NOT NULL"), 0);
}

// Lines put straight into the ledger: `docs` documents of `per_doc` balanced pairs each.
void ledger_lines(Db& db, int docs, int per_doc, const std::string& source_table, bool numbered) {
  // All lines go in one transaction; each pair debits 6500 and credits 9999 by 1, so every
  // document balances, and unnumbered lines all share source id 0.
  Tx tx(db);
  for (int d = 1; d <= docs; ++d)
    for (int p = 0; p < per_doc; ++p) {
      for (bool debit : {true, false})
        insert_row(db, "gl_entry",
                   {{"dated_at", "2025-03-20"},
                    {"coa_code", debit ? "6500" : "9999"},
                    {"debit_tmt", debit ? 1.0 : 0.0},
                    {"credit_tmt", debit ? 0.0 : 1.0},
                    {"source_table", source_table},
                    {"source_id", numbered ? d : 0}});
    }
  tx.commit();
}

TEST_F(SyncTest, ABatchIsFiveHundredLinesAndNeverEndsInsideADocument) {
  configure(hq.server.base(), hq.key, "B1");
  {
    Db d = db();
    // 200 documents of three pairs: 1200 lines, the 500th inside document 84.
    ledger_lines(d, 200, 3, "journal", true);
  }
  EXPECT_EQ(sync_now(), "success: 504 records pushed to HQ");
  EXPECT_EQ(sync_now(), "success: 504 records pushed to HQ");
  EXPECT_EQ(sync_now(), "success: 192 records pushed to HQ");
  EXPECT_EQ(sync_now(), "success: 0 records pushed to HQ");
  EXPECT_EQ(count("gl_entry", "sync_uid IS NULL"), 0);
  // Every line is stamped with the node code, a colon and its own id, and the outbound cursor ends
  // at the highest id.
  EXPECT_EQ(count("gl_entry", "sync_uid = 'B1:' || id"), count("gl_entry"));
  EXPECT_EQ(text("SELECT last_out_id FROM sync_state WHERE peer = 'HQ'"), text("SELECT MAX(id) FROM gl_entry"));
  EXPECT_EQ(hq.lines(), 1200);
}

// Lines of no document (source id 0) are not kept together by their document: the batch goes on
// until it balances, or HQ would refuse it every time.
TEST_F(SyncTest, ABatchOfLinesWithoutADocumentEndsWhereItBalances) {
  configure(hq.server.base(), hq.key, "B1");
  {
    Db d = db();
    Tx tx(d);
    // Triples of one debit of 2 and two credits of 1: the 500th line is the middle of a triple.
    for (int t = 0; t < 200; ++t)
      for (auto [debit, credit] : {std::pair{2.0, 0.0}, std::pair{0.0, 1.0}, std::pair{0.0, 1.0}})
        insert_row(d, "gl_entry",
                   {{"dated_at", "2025-03-20"}, {"coa_code", debit > 0 ? "6500" : "9999"}, {"debit_tmt", debit},
                    {"credit_tmt", credit}, {"source_table", "opening"}, {"source_id", 0}});
    tx.commit();
  }
  EXPECT_EQ(sync_now(), "success: 501 records pushed to HQ");
  EXPECT_EQ(sync_now(), "success: 99 records pushed to HQ");
  EXPECT_EQ(hq.lines(), 600);
}

}  // namespace
