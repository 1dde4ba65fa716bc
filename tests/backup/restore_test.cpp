// Restore: what is accepted, what the safety copy holds, and who is signed in afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "backup/backup.h"
#include "support/rows.h"
#include "support/shop.h"

using namespace qb;
using namespace qb::test;
namespace fs = std::filesystem;

namespace {

// Restore tests share one company; these helpers make upload bytes, post them, and read what the
// pages then show.
class Restore : public ShopTest {
 protected:
  // The live company file; the safety copy of replaced data sits beside it with ".pre-restore"
  // appended.
  std::string path() { return co.app->config().desktop_db.string(); }

  // A download of the company as it is now.
  std::string download() {
    auto r = admin.get("/settings/backup/download");
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  // The bytes of a download changed by `sql`, run on a copy of it.
  std::string altered(const std::string& bytes, const std::string& sql) {
    // The bytes are written to a file, changed through SQLite and read back whole, so the result
    // is a real database file with the change. The inner scope closes the connection before
    // reading, so every change is in the file.
    const fs::path file = co.dir.path() / "altered.db";
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    {
      Db d(file.string(), SQLite::OPEN_READWRITE);
      d.exec(sql);
    }
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Posts a multipart form with the confirmation word and the bytes as a file part; the default
  // word is the one the route accepts.
  Result restore(TestClient& c, const std::string& bytes, const std::string& confirm = "RESTORE") {
    return c.post_multipart("/settings/backup/restore", {{"confirm", confirm}},
                            {{"file", "backup.db", "application/octet-stream", bytes}});
  }
  std::string shop_name() { return stored("shop_name").value_or(""); }
  // Fetches a page and returns the text between the first `toast-body">` and the next '<', with
  // &#39; turned back into an apostrophe; empty when the page has no toast. For
  // `toast-body">Can&#39;t go<` it returns "Can't go".
  std::string flash_on(TestClient& c, const std::string& page) {
    const std::string body = c.get(page).body;
    const std::string mark = "toast-body\">";
    auto at = body.find(mark);
    if (at == std::string::npos) return "";
    std::string text = body.substr(at + mark.size(), body.find('<', at + mark.size()) - at - mark.size());
    for (auto q = text.find("&#39;"); q != std::string::npos; q = text.find("&#39;")) text.replace(q, 5, "'");
    return text;
  }
};

}  // namespace

TEST_F(Restore, ADownloadPutsTheCompanyBackAsItWasAndKeepsASafetyCopyOfTheReplacedData) {
  const std::string bytes = download();
  setting("shop_name", "Renamed Shop");
  party("LATE", "customer", "Came after the download");

  // Typed in lower case with blanks around it.
  auto r = restore(admin, bytes, "  restore ");
  EXPECT_EQ(r.status, 303);
  // Redirect to the sign-in page: the restore ends every session.
  EXPECT_EQ(r.location(), "/login");
  EXPECT_EQ(shop_name(), "Test Shop");
  EXPECT_EQ(count("party", "code = 'LATE'"), 0);
  {
    // The safety copy holds the data as it was right before the restore, including what came after
    // the download.
    Db safety(path() + ".pre-restore", SQLite::OPEN_READONLY);
    EXPECT_EQ(get_setting(safety, "shop_name"), "Renamed Shop");
    EXPECT_EQ(query_int(safety, "SELECT COUNT(*) FROM party WHERE code = 'LATE'"), 1);
  }
  // Nothing of the upload stays beside the company file.
  for (auto& e : fs::directory_iterator(co.app->config().data_dir))
    EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
  // The notice is shown on the sign-in page after the redirect.
  EXPECT_EQ(flash_on(admin, "/login"), "Data restored \xE2\x80\x94 please sign in again.");
}

TEST_F(Restore, ARestoreWaitsForARequestThatIsWritingAndTheSafetyCopyHoldsItsWrite) {
  const std::string bytes = download();
  std::atomic<bool> writing{false};
  // The writer opens a request connection, inserts inside an uncommitted transaction, and commits
  // only once pool_stats reports the pool held by the restore. The restore must wait for that
  // commit; the safety copy then contains MIDWAY, and the live file, replaced by the upload, does
  // not.
  std::thread writer([&] {
    DbScope request;
    Db d = active_connection(co.app->config(), request);
    Tx tx(d);
    insert_row(d, "party", {{"code", "MIDWAY"}, {"type", "customer"}, {"name", "Written during the restore"}});
    writing = true;
    // The restore has begun to drain the file: the write is finished only now.
    while (!pool_stats(path()).held) std::this_thread::yield();
    tx.commit();
  });
  while (!writing) std::this_thread::yield();
  auto r = restore(admin, bytes);
  writer.join();
  EXPECT_EQ(r.location(), "/login");
  {
    Db safety(path() + ".pre-restore", SQLite::OPEN_READONLY);
    EXPECT_EQ(query_int(safety, "SELECT COUNT(*) FROM party WHERE code = 'MIDWAY'"), 1);
    // The safety copy is a whole database, not a copy taken in the middle of the write.
    EXPECT_EQ(read_text(safety, "PRAGMA integrity_check"), "ok");
  }
  // The live file is whole and is the upload, with no log of the old file beside it.
  Db live = db();
  EXPECT_EQ(read_text(live, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM party WHERE code = 'MIDWAY'"), 0);
  EXPECT_EQ(get_setting(live, "shop_name"), "Test Shop");
}

TEST_F(Restore, UploadsThatAreNotThisProductsDatabaseAreRefusedAndChangeNothing) {
  const std::string good = download();
  struct Case {
    std::string name, bytes;
  };
  static const char png_head[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";
  // sizeof minus one drops the literal's closing null, and passing the length keeps the embedded
  // zero bytes in the string.
  const std::string png(png_head, sizeof png_head - 1);
  const std::vector<Case> cases = {
      {"png", png},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"foreign trigger",
       altered(good, "CREATE TRIGGER wipe AFTER INSERT ON sale BEGIN DELETE FROM app_user; END")},
      {"own trigger name, other body",
       altered(good, "DROP TRIGGER trg_sale_store; CREATE TRIGGER trg_sale_store AFTER INSERT ON sale "
                     "BEGIN DELETE FROM app_user; END")},
      {"foreign view", altered(good, "CREATE VIEW v_secrets AS SELECT * FROM app_setting")},
      {"without coa", altered(good, "PRAGMA foreign_keys=OFF; DROP TABLE coa")},
      {"app_user as a view",
       altered(good, "PRAGMA foreign_keys=OFF; ALTER TABLE app_user RENAME TO staff; "
                     "CREATE VIEW app_user AS SELECT * FROM staff")},
  };
  for (const auto& c : cases) {
    auto r = restore(admin, c.bytes);
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.location(), "/settings/backup") << c.name;
    // Every kind of bad file gets the same redirect and message.
    EXPECT_EQ(flash_on(admin, "/settings/backup"), "That file isn't a valid Quobanta backup.") << c.name;
  }
  // Refusal happens before any safety copy is made, and the temporary upload file is removed.
  EXPECT_FALSE(fs::exists(path() + ".pre-restore"));
  for (auto& e : fs::directory_iterator(co.app->config().data_dir))
    EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
  // Still signed in, on the same data.
  EXPECT_EQ(admin.get("/settings/backup").status, 200);
  EXPECT_EQ(shop_name(), "Test Shop");
}

TEST_F(Restore, WithoutTheConfirmationWordNothingIsRestored) {
  const std::string bytes = download();
  setting("shop_name", "Kept");
  // A near miss and a different word are refused like an empty one.
  for (const std::string confirm : {"", "RESTOR", "yes"}) {
    auto r = restore(admin, bytes, confirm);
    EXPECT_EQ(r.location(), "/settings/backup");
    EXPECT_EQ(flash_on(admin, "/settings/backup"), "Type RESTORE to confirm the restore.");
  }
  EXPECT_EQ(shop_name(), "Kept");
}

TEST_F(Restore, EveryoneOfTheCompanyIsSignedOutAndCanSignInAgain) {
  co.add_user(admin, "kassa", "cashier");
  TestClient cashier = co.sign_in("kassa");
  TestClient second_admin = co.sign_in("admin", "secret");
  ASSERT_EQ(cashier.get("/pos").status, 200);
  const std::string bytes = download();

  auto r = restore(admin, bytes);
  ASSERT_EQ(r.location(), "/login") << r.status << r.body;
  // Every session, including a second session of the admin who restored, is sent to sign-in.
  for (TestClient* c : {&admin, &cashier, &second_admin}) {
    auto page = c->get("/settings/backup");
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.location(), "/login");
  }
  // Their cookies are spent for good, and a new sign-in works.
  EXPECT_EQ(cashier.get("/pos").location(), "/login");
  TestClient again = co.sign_in("kassa");
  EXPECT_EQ(again.get("/pos").status, 200);
  // The phone pages sign in with the company's new epoch as well.
  TestClient phone(*co.app);
  EXPECT_EQ(phone.post_form("/m/login", {{"username", "kassa"}, {"password", "pass1234"}}).location(), "/m/");
  EXPECT_EQ(phone.get("/m/sell").status, 200);
}

TEST_F(Restore, ACompanyFileLargerThanAPageUploadIsTakenOnlyFromAnAdministrator) {
  // Larger than any other page may send, as a company with some years of sales is.
  const std::string bytes =
      altered(download(), "CREATE TABLE ballast(b BLOB); INSERT INTO ballast VALUES (randomblob(16 * 1024 * 1024));");
  // 16u << 20 is 16 MiB; the file is larger than that.
  ASSERT_GT(bytes.size(), 16u << 20);

  TestClient manager = user("mgr", "manager");
  TestClient stranger(*co.app);
  for (TestClient* c : {&manager, &stranger}) {
    auto r = restore(*c, bytes);
    // A manager and a signed-out client both get 413, and the file is not applied.
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(count("sqlite_master", "name = 'ballast'"), 0);
  }

  auto r = restore(admin, bytes);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/login");
  Db restored(path(), SQLite::OPEN_READONLY);
  // 16 << 20 is 16777216 bytes, so the ballast arrived whole.
  EXPECT_EQ(query_int(restored, "SELECT length(b) FROM ballast"), 16 << 20);
}
