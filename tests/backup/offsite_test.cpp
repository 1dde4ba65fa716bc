// The off-site check-in against a stand-in of the vendor's endpoint on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "backup/backup.h"
#include "frame/crypto.h"
#include "support/rows.h"
#include "support/shop.h"

using namespace qb;
using namespace qb::test;
namespace fs = std::filesystem;

namespace {

// Renders t as eight digits, year then month then day, in the process's local time zone. The
// StandIn mixes this into the token it expects, so a check-in only passes when the client derives
// its day from the same time in the same zone.
std::string yyyymmdd(std::time_t t) {
  char out[16];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(out, sizeof out, "%Y%m%d", &tm);
  return out;
}

// What the receiving service does, as far as the client relies on it: an installation registers
// with the secret of its first heartbeat; every request carries the day's token made from that
// secret; a backup names the installation, its fingerprint and the snapshot file; bodies above
// 62914560 bytes are refused.
class StandIn {
 public:
  // One accepted backup as the /cloud/backup handler recorded it; snapshot holds the raw bytes of
  // the uploaded file part, and filename and content_type are as the client sent them.
  struct Upload {
    std::string install_id, content_hash, filename, content_type, snapshot;
  };

  // The payload limit makes httplib refuse an oversized body before either handler runs.
  // bind_to_any_port picks a free port, so tests can run side by side. The spin on is_running
  // keeps the constructor from returning before the listener thread is serving, so the first
  // request never meets a closed port.
  StandIn() {
    server_.set_payload_max_length(OFFSITE_BODY_LIMIT);
    server_.Post("/cloud/checkin", [this](const httplib::Request& req, httplib::Response& res) {
      // The arrival is counted and announced before any stall, so wait_for_arrivals sees a request
      // even while it is being held. wait_for_at gives up mu_ while it waits, so release() can
      // take the lock; after 20 seconds the request goes on anyway.
      std::unique_lock lk(mu_);
      ++arrived_;
      cv_.notify_all();
      if (stall_) cv_.wait_for(lk, std::chrono::seconds(20), [&] { return !stall_; });
      // With exceptions off, bad JSON parses to a discarded value that is not an object, so it
      // takes the same 422 path as a body without install_id.
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("install_id")) return answer(res, 422);
      const std::string id = body["install_id"];
      // Only the first secret seen for an id is kept; a later heartbeat carrying another secret
      // cannot replace it. Because the token is checked right after, the registering heartbeat
      // must already carry a token made with the secret it brings.
      if (body.contains("checkin_secret") && !secrets_.count(id)) secrets_[id] = body["checkin_secret"];
      if (!token_ok(req, id)) return answer(res, 401);
      checkins_.push_back(body);
      answer(res, 200);
    });
    server_.Post("/cloud/backup", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lk(mu_);
      // Shape is checked before the token, so a malformed upload gets 422 even from an
      // unregistered installation.
      if (!req.is_multipart_form_data() || !req.has_file("install_id") || !req.has_file("content_hash") ||
          !req.has_file("snapshot"))
        return answer(res, 422);
      const std::string id = req.get_file_value("install_id").content;
      if (!token_ok(req, id)) return answer(res, 401);
      // A status chosen with answer_backups_with is sent only after the token passed, so failure
      // tests see their own code rather than 401, and nothing is recorded.
      if (backup_status_ != 200) return answer(res, backup_status_);
      const auto& snap = req.get_file_value("snapshot");
      uploads_.push_back({id, req.get_file_value("content_hash").content, snap.filename, snap.content_type, snap.content});
      answer(res, 200);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Releasing first wakes a handler held by stall(), so stop and join do not wait out its 20
  // seconds.
  ~StandIn() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Sets the day the token must be made for; Offsite::checkin calls it with the same time it
  // passes to the client.
  void expect_date(std::time_t now) {
    std::lock_guard lk(mu_);
    date_ = yyyymmdd(now);
  }
  void answer_backups_with(int status) {
    std::lock_guard lk(mu_);
    backup_status_ = status;
  }
  void stall() {
    std::lock_guard lk(mu_);
    stall_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    stall_ = false;
    cv_.notify_all();
  }
  // Blocks with no time limit until at least n check-in requests have reached the handler,
  // counting ones still held by stall().
  void wait_for_arrivals(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return arrived_ >= n; });
  }
  // Returns a copy taken under the lock, so the test can read it while the server thread may still
  // append.
  std::vector<json> checkins() {
    std::lock_guard lk(mu_);
    return checkins_;
  }
  std::vector<Upload> uploads() {
    std::lock_guard lk(mu_);
    return uploads_;
  }

 private:
  // The expected header is "Bearer " plus the hex HMAC-SHA256, keyed with the registered secret,
  // of the id, a colon and the day set by expect_date. An id that never registered is always
  // refused, which is how an upload before registration ends in 401.
  bool token_ok(const httplib::Request& req, const std::string& id) {
    auto it = secrets_.find(id);
    if (it == secrets_.end()) return false;
    const std::string want = "Bearer " + to_hex(hmac_sha256(it->second, id + ":" + date_));
    return req.get_header_value("Authorization") == want;
  }
  // The body only says ok true or false; the status code carries the reason the client reports.
  static void answer(httplib::Response& res, int status) {
    res.status = status;
    res.set_content(status == 200 ? "{\"ok\":true}" : "{\"ok\":false}", "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  // install_id to the secret of its first heartbeat; entries are never replaced or removed.
  std::map<std::string, std::string> secrets_;
  std::string date_;
  std::vector<json> checkins_;
  std::vector<Upload> uploads_;
  int backup_status_ = 200;
  bool stall_ = false;
  int arrived_ = 0;
};

// Each test gets its own StandIn on a new port, options aimed at it with a two-second timeout, and
// consent already given.
class Offsite : public ShopTest {
 protected:
  StandIn cloud;
  CheckinOptions options;
  // Wall-clock time at fixture creation; tests move the client's clock by adding multiples of DAY
  // to it instead of waiting.
  std::time_t t0 = std::time(nullptr);

  Offsite() {
    options.base = cloud.base();
    options.timeout = std::chrono::milliseconds(2000);
    setting("cloud_backup_enabled", "1");
  }
  // The expected day is set before the call, so the token the StandIn checks is made from `at`,
  // not from the real clock.
  void checkin(std::time_t at) {
    cloud.expect_date(at);
    checkin_if_due(co.app->config(), options, at);
  }
  std::string status() { return stored("cloud_last_status").value_or("<none>"); }
  // The old file is removed first so each call starts from nothing; opening read-only leaves the
  // received bytes untouched while the test queries them.
  Db snapshot_db(const std::string& bytes) {
    const fs::path file = co.dir.path() / "received.db";
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    return Db(file.string(), SQLite::OPEN_READONLY);
  }
};

// 72000 seconds is 20 hours.
constexpr long DAY = 72000;  // the least interval between heartbeats and between uploads

}  // namespace

TEST_F(Offsite, NothingIsSentWithoutConsent) {
  // The empty string stands for the setting being absent: that case deletes the row instead of
  // storing an empty value.
  for (const char* answer : {"", "0"}) {
    if (*answer) setting("cloud_backup_enabled", answer);
    else exec("DELETE FROM app_setting WHERE key = 'cloud_backup_enabled'");
    checkin(t0);
    EXPECT_TRUE(cloud.checkins().empty());
    EXPECT_EQ(status(), "<none>");
    // Without consent not even the seed is created, so nothing identifies the installation yet.
    EXPECT_FALSE(stored("install_seed"));
  }
}

TEST_F(Offsite, TheFirstCheckInRegistersAndUploadsASnapshotWithoutTheSecrets) {
  setting("sync_hq_key", "qbk_hq-secret-key");
  {
    Db d = db();
    insert_row(d, "api_key", {{"label", "till"}, {"key_hash", "hash-of-a-live-key"}, {"prefix", "qbk_…"}});
  }
  checkin(t0);
  EXPECT_EQ(status(), "ok");
  EXPECT_EQ(stored("cloud_registered"), "1");
  const std::string seed = stored("install_seed").value_or("");
  // The seed is kept as 32 characters; only values derived from it are sent.
  ASSERT_EQ(seed.size(), 32u);

  auto beats = cloud.checkins();
  ASSERT_EQ(beats.size(), 1u);
  const json& beat = beats[0];
  EXPECT_EQ(beat["install_id"], install_id(seed));
  EXPECT_EQ(beat["checkin_secret"], checkin_secret(seed));
  EXPECT_EQ(beat["shop_name"], "Test Shop");
  EXPECT_EQ(beat["app_version"], "1.2.3");
  EXPECT_EQ(beat["platform"], "linux");
  EXPECT_EQ(beat["db_size_bytes"], static_cast<int64_t>(fs::file_size(co.app->config().desktop_db)));
  EXPECT_TRUE(beat["local_backup_last_at"].is_null());
  EXPECT_EQ(beat.dump().find(seed), std::string::npos);  // the seed itself never leaves

  auto uploads = cloud.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].install_id, install_id(seed));
  EXPECT_EQ(uploads[0].filename, "snapshot.db");
  EXPECT_EQ(uploads[0].content_type, "application/octet-stream");
  EXPECT_EQ(uploads[0].content_hash, stored("cloud_last_backup_hash"));
  // The raw bytes are searched as well as the opened database, so a secret left in free pages of
  // the file would also fail.
  EXPECT_EQ(uploads[0].snapshot.find(seed), std::string::npos);
  EXPECT_EQ(uploads[0].snapshot.find("qbk_hq-secret-key"), std::string::npos);
  EXPECT_EQ(uploads[0].snapshot.find("hash-of-a-live-key"), std::string::npos);
  Db snap = snapshot_db(uploads[0].snapshot);
  EXPECT_EQ(get_setting(snap, "shop_name"), "Test Shop");
  // get_setting gives an empty string for a key that is not in the snapshot, so both secrets were
  // taken out.
  EXPECT_EQ(get_setting(snap, "install_seed"), "");
  EXPECT_EQ(get_setting(snap, "sync_hq_key"), "");
  // The api_key row is kept with its label while the key hash is absent from the bytes: the row
  // stays, the secret column does not.
  EXPECT_EQ(read_text(snap, "SELECT label FROM api_key"), "till");
  // The fingerprint of what arrived equals the hash sent with it, so the client fingerprints the
  // copy it uploads, after the secrets were removed.
  EXPECT_EQ(content_fingerprint(snap), uploads[0].content_hash);
}

TEST_F(Offsite, LaterCheckInsComeEvery20HoursAndUploadOnlyChangedData) {
  checkin(t0);
  ASSERT_EQ(cloud.uploads().size(), 1u);

  // One minute short of the interval: not even a heartbeat is sent.
  checkin(t0 + DAY - 60);  // too soon: nothing at all
  EXPECT_EQ(cloud.checkins().size(), 1u);

  // Days later, unchanged: heartbeats without the secret, no upload.
  checkin(t0 + DAY);
  checkin(t0 + 5 * DAY);
  auto beats = cloud.checkins();
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_FALSE(beats[1].contains("checkin_secret"));
  EXPECT_FALSE(beats[2].contains("checkin_secret"));
  EXPECT_EQ(cloud.uploads().size(), 1u);
  EXPECT_EQ(status(), "ok");

  // A local copy in between changes only bookkeeping.
  local_backup(co.app->config());
  checkin(t0 + 6 * DAY);
  EXPECT_EQ(cloud.uploads().size(), 1u);

  // A real content change moves the fingerprint, so the next due check-in uploads a new snapshot.
  setting("shop_name", "New Name");
  checkin(t0 + 7 * DAY);
  auto uploads = cloud.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[1].content_hash, uploads[0].content_hash);
  Db latest = snapshot_db(uploads[1].snapshot);
  EXPECT_EQ(get_setting(latest, "shop_name"), "New Name");
}

TEST_F(Offsite, TheFingerprintIgnoresOnlyTheBookkeeping) {
  auto print = [&] {
    Db d = db();
    return content_fingerprint(d);
  };
  const std::string before = print();
  // 64 characters, as a hex digest of 32 bytes.
  EXPECT_EQ(before.size(), 64u);
  // These seven keys are written by the backup code itself; changing any of them must not count as
  // new content.
  for (const char* key : {"cloud_last_checkin_at", "cloud_last_backup_at", "cloud_last_backup_hash", "cloud_last_status",
                          "cloud_registered", "backup_last_at", "backup_last_status"})
    setting(key, "changed");
  EXPECT_EQ(print(), before);
  // The consent time is a plain setting, outside the skipped keys, so it does change the
  // fingerprint.
  setting("cloud_consent_at", "2025-03-01T10:00:00");
  const std::string consented = print();
  EXPECT_NE(consented, before);
  // A new row in any other table changes it too.
  party("NEW", "customer");
  EXPECT_NE(print(), consented);
}

TEST_F(Offsite, TheSameSeedGivesTheSameIdentityAndTheTokenChangesWithTheDate) {
  const std::string seed = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(install_id(seed), install_id(seed));
  // The id is a 16-character value derived from the seed; different seeds give different ids.
  EXPECT_EQ(install_id(seed).size(), 16u);
  EXPECT_NE(install_id(seed), install_id("ffeeddccbbaa99887766554433221100"));
  EXPECT_EQ(daily_token(seed, "20250301"), daily_token(seed, "20250301"));
  EXPECT_NE(daily_token(seed, "20250301"), daily_token(seed, "20250302"));
  // 19 characters; the other label tried in the failure test is also 19 characters, so only its
  // content differs.
  EXPECT_EQ(std::string(CHECKIN_LABEL).size(), 19u);
}

TEST_F(Offsite, FailuresAreRecordedByKindAndKeepWhatWasAlreadyDone) {
  // An upload refused by the endpoint: the registration stays, the fingerprint does not move.
  cloud.answer_backups_with(500);
  checkin(t0);
  // Failures are stored as "skip: " followed by a kind: http_ plus the status, network, timeout or
  // too_large.
  EXPECT_EQ(status(), "skip: http_500");
  EXPECT_EQ(stored("cloud_registered"), "1");
  // Neither the content hash nor the check-in time is stored, so the very next call, 60 seconds
  // later, is already due and uploads the same content.
  EXPECT_FALSE(stored("cloud_last_backup_hash"));
  EXPECT_FALSE(stored("cloud_last_checkin_at"));

  // Tried again at the next chance, with the same content.
  cloud.answer_backups_with(200);
  checkin(t0 + 60);
  EXPECT_EQ(status(), "ok");
  EXPECT_EQ(cloud.uploads().size(), 1u);

  // A token the endpoint does not accept (another protocol label).
  options.label = "another-label-19-by";
  // A different label gives a token the StandIn does not compute, so it answers 401.
  checkin(t0 + 2 * DAY);
  EXPECT_EQ(status(), "skip: http_401");

  // Nobody listening.
  options.label = CHECKIN_LABEL;
  // Port 1 on loopback has no listener, so the connection fails outright.
  options.base = "http://127.0.0.1:1";
  checkin(t0 + 3 * DAY);
  EXPECT_EQ(status(), "skip: network");
}

TEST_F(Offsite, AnEndpointThatDoesNotAnswerTimesOut) {
  cloud.stall();
  // A 200 ms timeout against a handler held for up to 20 seconds, so the client gives up first.
  options.timeout = std::chrono::milliseconds(200);
  checkin(t0);
  // Released after the client returned, so the held handler ends before the fixture is torn down.
  cloud.release();
  EXPECT_EQ(status(), "skip: timeout");
  // The client recorded no registration, since no answer came back.
  EXPECT_FALSE(stored("cloud_registered"));
  EXPECT_FALSE(stored("cloud_last_checkin_at"));
}

TEST_F(Offsite, ASnapshotLargerThanTheEndpointTakesIsNotSent) {
  exec("CREATE TABLE attachment(data BLOB)");
  // A blob of exactly the limit plus the rest of the database file makes the snapshot larger than
  // the limit.
  exec("INSERT INTO attachment VALUES(zeroblob(" + std::to_string(OFFSITE_BODY_LIMIT) + "))");
  checkin(t0);
  EXPECT_EQ(status(), "skip: too_large");
  // The heartbeat still went out; only the upload was skipped, and no hash was stored, so the next
  // check-in tries again.
  EXPECT_EQ(cloud.checkins().size(), 1u);
  EXPECT_TRUE(cloud.uploads().empty());
  EXPECT_FALSE(stored("cloud_last_backup_hash"));
  exec("DROP TABLE attachment");
}

TEST_F(Offsite, OnlyOneCheckInRunsAtATimeInTheBackground) {
  cloud.stall();
  // start_checkin takes no time argument, so the expected day comes from the real clock.
  cloud.expect_date(std::time(nullptr));
  EXPECT_TRUE(start_checkin(co.app->config(), options));
  // Waiting until the first request is held at the server proves the background check-in is in
  // progress when the second start is tried.
  cloud.wait_for_arrivals(1);
  EXPECT_FALSE(start_checkin(co.app->config(), options));
  cloud.release();
  // Joins the background check-in after release, so its status is written before it is read.
  wait_for_checkin();
  EXPECT_EQ(status(), "ok");
  // The refused second start sent nothing.
  EXPECT_EQ(cloud.checkins().size(), 1u);
}

TEST_F(Offsite, TheConsentIsStoredWithItsTimeAndVersion) {
  TestClient manager = user("mgr", "manager");
  // A manager may change this setting, not only an administrator.
  auto r = manager.post_form("/settings/cloud-backup", {{"cloud_backup_enabled", "0"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/settings/backup");
  EXPECT_EQ(stored("cloud_backup_enabled"), "0");
  EXPECT_EQ(stored("cloud_consent_ver"), "1");
  // 19 characters, the length of a local date and time to the second in the form
  // YYYY-MM-DDTHH:MM:SS.
  EXPECT_EQ(stored("cloud_consent_at").value_or("").size(), 19u);
  // A checkbox value of "on" is stored as "1".
  admin.post_form("/settings/cloud-backup", {{"cloud_backup_enabled", "on"}});
  EXPECT_EQ(stored("cloud_backup_enabled"), "1");
  EXPECT_EQ(toast(admin), "success: Backup settings saved.");
}
