// Local copies: the page, downloads, manual and automatic copies, their rotation and the
// second folder.
#include <gtest/gtest.h>

#include <fstream>

#include "backup/backup.h"
#include "support/shop.h"

using namespace qb;
using namespace qb::test;
namespace fs = std::filesystem;

namespace {

// Fixture for the local backup tests; its helpers locate the backup folder, list one shop's
// copies, plant stale files and read a shop name back out of a copy.
class LocalBackup : public ShopTest {
 protected:
  fs::path folder() { return co.app->config().data_dir / "backups"; }
  // Only files starting with "quobanta-<slug>-" are listed, and the tests index the result as
  // oldest first, so back() is the copy just made.
  std::vector<std::string> copies(const fs::path& dir, const std::string& slug = "test-shop") {
    return backup_files(dir, "quobanta-" + slug + "-");
  }
  // Parent folders are created first, so this can also put a plain file where a folder is
  // expected, as the failure tests do.
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "old";
  }
  // The copy is opened read-only; a missing shop_name setting yields an empty string, so a broken
  // copy fails the comparison instead of throwing.
  std::string shop_name_in(const fs::path& file) {
    Db d(file.string(), SQLite::OPEN_READONLY);
    return get_setting(d, "shop_name").value_or("");
  }
};

// 2025-03-01 10:00:00 local time.
std::time_t at_ten() {
  // tm_year counts from 1900 and tm_mon from zero, so 125 and 2 mean March 2025; tm_isdst -1 lets
  // mktime choose daylight saving for the local zone.
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

TEST_F(LocalBackup, ANewCopyKeepsTheNewestOfItsSlugInBothFoldersAndLeavesOtherSlugsAlone) {
  const fs::path usb = co.dir.path() / "usb";
  fs::remove_all(folder());  // the copy made at start is not part of this scene
  // Five dated copies in each folder: with the new copy that makes six, and keeping 3 must drop
  // the three oldest, 0101 to 0103, in both places.
  for (const char* stamp : {"20250101-090000", "20250102-090000", "20250103-090000", "20250104-090000", "20250105-090000"}) {
    touch(folder() / ("quobanta-test-shop-" + std::string(stamp) + ".db"));
    touch(usb / ("quobanta-test-shop-" + std::string(stamp) + ".db"));
  }
  // Another shop's copies, and names that only look like this shop's.
  const std::vector<std::string> others = {"quobanta-other-20250101-090000.db", "quobanta-test-shop-x-20250101-090000.db",
                                           "quobanta-test-shop-2025-01-01.db", "notes.txt"};
  // These must survive pruning: another slug, a slug that merely begins with this one, a date in
  // the wrong format and an unrelated file.
  for (const auto& name : others) touch(folder() / name);
  setting("backup_keep", "3");
  setting("backup_dir", "  " + usb.string() + "  ");  // stored as typed by hand: trimmed on use

  auto r = admin.post_form("/settings/backup/now", {});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/settings/backup");
  const auto local = copies(folder());
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(local[0], "quobanta-test-shop-20250104-090000.db");
  EXPECT_EQ(local[1], "quobanta-test-shop-20250105-090000.db");
  // The new copy sorts last because its stamp is the current time, later than every planted stamp.
  const std::string made = local[2];
  EXPECT_EQ(toast(admin), "success: Backup created. \xE2\x80\x94 " + made);
  // The second folder ends with the same three names as the local one, so rotation runs there too.
  EXPECT_EQ(copies(usb), local);
  for (const auto& name : others) EXPECT_TRUE(fs::exists(folder() / name)) << name;
  EXPECT_EQ(shop_name_in(folder() / made), "Test Shop");
  EXPECT_EQ(shop_name_in(usb / made), "Test Shop");
  EXPECT_EQ(stored("backup_last_status"), "ok: " + made);
}

TEST_F(LocalBackup, TheCopySettingsAreReadAsThePageSendsThem) {
  struct Case {
    std::string keep, enabled, want_keep, want_enabled;
  };
  // Keep is clamped to 1..365 ("0" gives 1, "1000" gives 365), surrounding spaces are trimmed ("
  // 30 " gives 30), and non-integers such as "abc", "" or "12.5" fall back to 14; only "on", "1",
  // "true" and "ON" enable copies, while "yes" does not.
  const std::vector<Case> cases = {{"0", "on", "1", "1"},      {"1000", "1", "365", "1"}, {"abc", "true", "14", "1"},
                                   {"", "", "14", "0"},        {"-5", "off", "1", "0"},   {"7", "0", "7", "0"},
                                   {"12.5", "yes", "14", "0"}, {" 30 ", "ON", "30", "1"}};
  for (const auto& c : cases) {
    auto r = admin.post_form("/settings/backup/config",
                             {{"backup_keep", c.keep}, {"backup_enabled", c.enabled}, {"backup_dir", "  E:\\Copies "}});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(stored("backup_keep"), c.want_keep) << c.keep;
    EXPECT_EQ(stored("backup_enabled"), c.want_enabled) << c.enabled;
    EXPECT_EQ(stored("backup_dir"), "E:\\Copies");
  }
  EXPECT_EQ(toast(admin), "success: Backup settings saved.");
}

TEST_F(LocalBackup, AutomaticCopiesComeAtMostOnceIn20Hours) {
  fs::remove_all(folder());
  setting("backup_last_at", "");  // unreadable: does not stop the copy
  const std::time_t t0 = at_ten();
  struct Step {
    long offset;
    bool copies;
  };
  // 20 hours is 72000 s: 3600 and 71999 are too soon, 72000 copies, and 72060 is only 60 s after
  // that second copy, so it is skipped.
  const std::vector<Step> steps = {{0, true}, {3600, false}, {71999, false}, {72000, true}, {72000 + 60, false}};
  std::size_t expected = 0;
  for (const auto& s : steps) {
    // The time is passed in rather than read from the clock, so the test controls when a copy is
    // due.
    backup_if_due(co.app->config(), t0 + s.offset);
    if (s.copies) ++expected;
    EXPECT_EQ(copies(folder()).size(), expected) << "after " << s.offset << " s";
  }
  // The last copy was at t0 + 72000, which is 10:00 plus 20 hours, 06:00 the next day.
  EXPECT_EQ(stored("backup_last_at"), "2025-03-02T06:00:00");
  EXPECT_EQ(copies(folder()).back(), "quobanta-test-shop-20250302-060000.db");

  // Switched off: no copy even when due.
  setting("backup_enabled", "0");
  // Ten periods later a copy would be due, so only the disabled setting can explain why none is
  // made.
  backup_if_due(co.app->config(), t0 + 10 * 72000);
  EXPECT_EQ(copies(folder()).size(), expected);
}

TEST_F(LocalBackup, AMissingSecondFolderStillMakesTheLocalCopyWithAWarning) {
  // A path under a plain file can never be made into a folder, whoever runs the test.
  touch(co.dir.path() / "drive");
  setting("backup_dir", (co.dir.path() / "drive" / "Quobanta").string());
  admin.post_form("/settings/backup/now", {});
  const std::string made = copies(folder()).back();
  // The warning is appended to both the flash message and the stored status, while the outcome
  // stays "success" and "ok".
  const std::string warning = " \xE2\x80\x94 off-device copy failed (Not a directory)";
  EXPECT_EQ(toast(admin), "success: Backup created. \xE2\x80\x94 " + made + warning);
  EXPECT_EQ(stored("backup_last_status"), "ok: " + made + warning);
  EXPECT_TRUE(fs::exists(folder() / made));
}

TEST_F(LocalBackup, AFailedCopyIsRecordedAndFlashed) {
  // The backup folder cannot be made: a file stands in its place.
  fs::remove_all(folder());
  // A file at the folder path makes creating the folder fail, which is reported as "danger" and
  // stored with an "error:" prefix.
  touch(folder());
  admin.post_form("/settings/backup/now", {});
  EXPECT_EQ(toast(admin), "danger: Not a directory");
  EXPECT_EQ(stored("backup_last_status"), "error: Not a directory");
}

TEST_F(LocalBackup, ThePageListsTheNewestCopiesOfThisShopAndTheDownloadIsADatedCopy) {
  fs::remove_all(folder());
  fs::create_directories(folder());
  // Twelve copies, one per day; only day 12 is 3000 bytes, so its listed size, "3 KB", can be
  // checked against its name.
  for (int d = 1; d <= 12; ++d) {
    char name[64];
    std::snprintf(name, sizeof name, "quobanta-test-shop-202501%02d-090000.db", d);
    std::ofstream(folder() / name) << std::string(d == 12 ? 3000 : 100, 'x');
  }
  touch(folder() / "quobanta-other-20250131-090000.db");
  auto page = admin.get("/settings/backup");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("quobanta-test-shop-20250112-090000.db</span><span class=\"text-secondary text-nowrap ms-2\">3 KB"),
            std::string::npos);
  EXPECT_NE(page.body.find("quobanta-test-shop-20250103-090000.db"), std::string::npos);
  // With ten listed, days 3 to 12 appear and days 1 and 2 do not.
  EXPECT_EQ(page.body.find("quobanta-test-shop-20250102-090000.db"), std::string::npos);  // only the newest 10
  EXPECT_EQ(page.body.find("quobanta-other"), std::string::npos);

  auto dl = admin.get("/settings/backup/download");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.header("Content-Type"), "application/octet-stream");
  char today[16];
  std::time_t now = std::time(nullptr);
  // The download name carries today's local date, so the test computes it from the clock instead
  // of hard-coding it.
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=\"quobanta-test-shop-" + std::string(today) + ".db\"");
  EXPECT_EQ(dl.body.rfind("SQLite format 3", 0), 0u);
  // Nothing of the temporary copy stays behind.
  for (auto& e : fs::directory_iterator(co.app->config().data_dir))
    EXPECT_EQ(e.path().filename().string().find("download"), std::string::npos);
}

TEST_F(LocalBackup, OnlyAdministratorsReachThePage) {
  TestClient manager = user("mgr", "manager");
  // A manager is refused with 403 on the page, the download and the manual copy alike.
  EXPECT_EQ(manager.get("/settings/backup").status, 403);
  EXPECT_EQ(manager.get("/settings/backup/download").status, 403);
  EXPECT_EQ(manager.post_form("/settings/backup/now", {}).status, 403);
}

TEST(LocalBackupCloud, CloudModeMakesNoLocalCopiesAndTheDownloadIsTheCompanysOwn) {
  Company co(true);
  TestClient owner = co.sign_up("Bulut Söwda");
  // Calling local_backup directly in this mode makes nothing and returns "cloud mode".
  EXPECT_EQ(local_backup(co.app->config()).message, "cloud mode");
  owner.post_form("/settings/backup/now", {});
  EXPECT_FALSE(fs::exists(co.app->config().data_dir / "backups"));
  auto page = owner.get("/settings/backup");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("bk-auto-card"), std::string::npos);
  auto dl = owner.get("/settings/backup/download");
  // The slug comes from the signed-up shop name: lower case, space to hyphen, and ö written as o.
  EXPECT_NE(dl.header("Content-Disposition").find("quobanta-bulut-sowda-"), std::string::npos);
}
