// The off-site check-in: identity and token, the content fingerprint, the snapshot with its
// secrets blanked, and the two requests to the vendor's endpoint.
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "backup/backup.h"
#include "backup/internal.h"
#include "frame/config.h"
#include "frame/crypto.h"
#include "frame/http_client.h"
#include "frame/log.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "store/store.h"

namespace qb {

namespace fs = std::filesystem;
using namespace backup;

namespace {

// Settings the check-in and the local copies keep about themselves: not the shop's data.
const char* const BOOKKEEPING[] = {"cloud_last_checkin_at", "cloud_last_backup_at", "cloud_last_backup_hash",
                                   "cloud_last_status",     "cloud_registered",     "backup_last_at",
                                   "backup_last_status"};

// Embedded quotes are doubled, so a"b becomes "a""b".
std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// A failure of the check-in, named by its kind for cloud_last_status.
struct CheckinFailure : std::runtime_error {
  // The kind becomes the text after "skip: " in cloud_last_status.
  explicit CheckinFailure(const std::string& kind) : std::runtime_error(kind) {}
};

const char* platform_name() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// A temporary copy of the active database that is removed with the object.
class TempCopy {
 public:
  // The random name in the data folder keeps concurrent snapshots from colliding.
  explicit TempCopy(const Config& cfg) : path_((cfg.data_dir / (".offsite-" + random_hex(6) + ".db")).string()) {}
  ~TempCopy() {
    // Sidecar journal files are removed as well; removal errors are ignored.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(path_ + suffix, ec);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The snapshot: a copy made by the online backup, its secrets overwritten and the file rebuilt
// so that no page keeps their old text.
void make_snapshot(const Config& cfg, const std::string& path) {
  {
    // The desktop connection is released at the end of this block, before the copy is changed.
    DesktopConnection conn(cfg);
    copy_database(conn.db, path);
  }
  Db copy(path, SQLite::OPEN_READWRITE);
  // With the DELETE journal mode the edits go into the main file, and no -wal file is left holding
  // them.
  copy.exec("PRAGMA journal_mode=DELETE");
  // secure_delete overwrites freed content, and the VACUUM then rewrites the file, so the old seed
  // and hashes do not survive in free pages.
  copy.exec("PRAGMA secure_delete=ON");
  if (table_exists(copy, "app_setting"))
    copy.exec("UPDATE app_setting SET value='' WHERE key IN ('install_seed', 'sync_hq_key')");
  // The hashes are unique: each is replaced by a text that names its row and nothing else.
  if (table_exists(copy, "api_key")) copy.exec("UPDATE api_key SET key_hash = 'blanked-' || id");
  copy.exec("VACUUM");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One POST; any failure (network, time-out, an error status) throws its kind.
void post(const std::string& url, const std::string& token, const std::string& content_type, const std::string& body,
          std::chrono::milliseconds timeout) {
  HttpReply reply;
  try {
    reply = http_call({.method = "POST",
                       .url = url,
                       .headers = {{"Authorization", "Bearer " + token}, {"Content-Type", content_type}},
                       .body = body,
                       .timeout = timeout});
  } catch (const HttpCallFailure& f) {
    // Network and time-out failures keep the kind reported by the HTTP client.
    throw CheckinFailure(f.kind);
  }
  if (reply.status == 413) throw CheckinFailure("too_large");
  // Any other non-2xx status is named by its number, for example "http_500".
  if (reply.status < 200 || reply.status >= 300) throw CheckinFailure("http_" + std::to_string(reply.status));
}

std::string multipart_body(const std::string& boundary, const std::string& id, const std::string& hash,
                           const std::string& snapshot) {
  auto field = [&](const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  std::string body = field("install_id", id) + field("content_hash", hash);
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"snapshot\"; filename=\"snapshot.db\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
  body += snapshot;
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

std::size_t multipart_size(const std::string& boundary, const std::string& id, const std::string& snapshot) {
  // Counts the body without copying the snapshot into it. The hash field is counted at 64
  // characters, the length of the hex SHA-256 fingerprint, and the snapshot length is then added,
  // which gives the same size as multipart_body.
  return multipart_body(boundary, id, std::string(64, '0'), "").size() + snapshot.size();
}

std::string now_text(std::time_t now) { return local_time(now, "%Y-%m-%dT%H:%M:%S"); }

bool older_than_interval(const std::optional<std::string>& stamp, std::time_t now) {
  if (!stamp) return true;
  auto at = parse_local_time(*stamp);
  // A missing, unreadable or future stamp counts as due; otherwise the check is due once 72000
  // seconds have passed.
  return !at || *at > now || now - *at >= BACKUP_MIN_INTERVAL;
}

// The check-in's own settings, each written on a short-lived connection: the requests in between
// hold none.
void store_settings(const Config& cfg, const std::vector<std::pair<std::string, std::string>>& values) {
  DesktopConnection conn(cfg);
  // The transaction makes the listed values land together.
  Tx tx(conn.db);
  for (const auto& [k, v] : values) set_setting(conn.db, k, v);
  tx.commit();
}

// The mutex guards g_running, which marks a background check-in in progress, and the condition
// variable wakes wait_for_checkin when it clears.
std::mutex g_run_mu;
std::condition_variable g_run_cv;
bool g_running = false;

}  // namespace

// Takes the first 16 hex characters, which are 8 bytes of the seed's SHA-256.
std::string install_id(const std::string& seed) { return to_hex(sha256(seed)).substr(0, 16); }

std::string checkin_secret(const std::string& seed, const std::string& label) {
  return to_hex(hmac_sha256(seed, label));
}

std::string daily_token(const std::string& seed, const std::string& yyyymmdd, const std::string& label) {
  // The token signs "<install_id>:<yyyymmdd>" with the derived secret, so it changes with each
  // local date.
  return to_hex(hmac_sha256(checkin_secret(seed, label), install_id(seed) + ":" + yyyymmdd));
}

std::string content_fingerprint(Db& db) {
  Sha256Stream hash;
  auto take = [&](const std::string& line) {
    for (const char* key : BOOKKEEPING)
      if (line.find(key) != std::string::npos) return;
    hash.update(line);
    hash.update("\n");
  };
  std::vector<std::string> tables;
  {
    // The ordering by type and name keeps the schema part of the dump stable.
    SQLite::Statement q(db, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name");
    while (q.executeStep()) {
      take(q.getColumn(2).getString() + ";");
      // Internal sqlite_ tables add their schema line but not their rows.
      if (q.getColumn(0).getString() == "table" && q.getColumn(1).getString().rfind("sqlite_", 0) != 0)
        tables.push_back(q.getColumn(1).getString());
    }
  }
  for (const auto& table : tables) {
    std::vector<std::string> columns;
    {
      SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?)");
      info.bind(1, table);
      while (info.executeStep()) columns.push_back(info.getColumn(0).getString());
    }
    if (columns.empty()) continue;
    // Builds an SQL expression so that each row renders as INSERT INTO "t"
    // VALUES(quote(a),quote(b),...);, with every value written in SQL literal form.
    std::string expr = "'INSERT INTO " + quote_ident(table) + " VALUES('";
    for (std::size_t i = 0; i < columns.size(); ++i)
      expr += std::string(i ? " || ',' || " : " || ") + "quote(" + quote_ident(columns[i]) + ")";
    expr += " || ');'";
    // Ordered by the text itself: the same rows give the same dump whatever their row ids.
    SQLite::Statement rows(db, "SELECT " + expr + " AS line FROM " + quote_ident(table) + " ORDER BY line");
    while (rows.executeStep()) take(rows.getColumn(0).getString());
  }
  return to_hex(hash.finish());
}

std::string snapshot_bytes(const Config& cfg) {
  // The temporary file is removed when copy goes out of scope, after its bytes have been read.
  TempCopy copy(cfg);
  make_snapshot(cfg, copy.path());
  return read_file(copy.path());
}

void checkin_if_due(const Config& cfg, const CheckinOptions& options, std::time_t now) {
  if (cfg.cloud) return;
  try {
    std::string seed, shop;
    std::optional<std::string> last_checkin, last_backup, last_hash;
    bool registered = false;
    {
      DesktopConnection conn(cfg);
      // A missing setting is not "1", so the function returns without recording any status.
      if (get_setting(conn.db, "cloud_backup_enabled") != "1") return;
      // Steps from here on record their outcome.
      try {
        // Made once and never changed: a second check-in at the same moment keeps the first seed. A
        // blank one (a file restored from an off-site snapshot) is made anew.
        SQLite::Statement make(conn.db,
                               "INSERT INTO app_setting(key, value) VALUES('install_seed', ?) ON CONFLICT(key) "
                               "DO UPDATE SET value = excluded.value WHERE trim(app_setting.value) = ''");
        // The fresh value is only used when no seed exists or the stored seed is blank.
        make.bind(1, random_hex(16));
        make.exec();
        seed = get_setting(conn.db, "install_seed").value_or("");
        if (seed.empty()) throw CheckinFailure("database");
        shop = get_setting(conn.db, "shop_name").value_or("");
        last_checkin = get_setting(conn.db, "cloud_last_checkin_at");
        last_backup = get_setting(conn.db, "cloud_last_backup_at");
        last_hash = get_setting(conn.db, "cloud_last_backup_hash");
        registered = get_setting(conn.db, "cloud_registered") == "1";
      } catch (const std::exception&) {
        // Any database error in these steps is reported as the kind "database".
        throw CheckinFailure("database");
      }
    }
    // Both a failure and a successful heartbeat within the last 72000 seconds stop the check-in
    // here.
    if (!older_than_interval(last_checkin, now)) return;

    try {
      std::string base = options.base.empty() ? cfg.cloud_base : options.base;
      while (!base.empty() && base.back() == '/') base.pop_back();
      const std::string id = install_id(seed);
      const std::string token = daily_token(seed, local_time(now, "%Y%m%d"), options.label);

      std::error_code ec;
      // The size is reported as 0 when the file cannot be measured.
      const auto size = fs::file_size(cfg.desktop_db, ec);
      json beat = {{"install_id", id},
                   {"shop_name", shop},
                   {"app_version", APP_VERSION},
                   {"platform", platform_name()},
                   {"db_size_bytes", ec ? 0 : static_cast<int64_t>(size)},
                   {"local_backup_last_at", nullptr}};
      // The secret is sent only until the endpoint has accepted a heartbeat.
      if (!registered) beat["checkin_secret"] = checkin_secret(seed, options.label);
      // The replace handler keeps invalid UTF-8 in the shop name from making dump throw.
      post(base + "/cloud/checkin", token, "application/json", beat.dump(-1, ' ', false, json::error_handler_t::replace),
           options.timeout);
      // Registration is recorded right after the heartbeat, so a later failure in this run does
      // not send the secret again.
      if (!registered) store_settings(cfg, {{"cloud_registered", "1"}});

      if (older_than_interval(last_backup, now)) {
        TempCopy copy(cfg);
        std::string snapshot;
        try {
          make_snapshot(cfg, copy.path());
          snapshot = read_file(copy.path());
        } catch (const std::exception&) {
          throw CheckinFailure("snapshot");
        }
        const std::string boundary = "qb-" + random_hex(12);
        // Larger than the endpoint takes: not sent at all (a fingerprint is 64 characters).
        if (multipart_size(boundary, id, snapshot) > OFFSITE_BODY_LIMIT) throw CheckinFailure("too_large");
        std::string fingerprint;
        try {
          Db snap(copy.path(), SQLite::OPEN_READONLY);
          // The fingerprint is taken from the blanked snapshot, so the blanked secrets do not
          // affect it.
          fingerprint = content_fingerprint(snap);
        } catch (const std::exception&) {
          throw CheckinFailure("snapshot");
        }
        // When the content is unchanged, nothing is uploaded and cloud_last_backup_at stays as it
        // was, so the next due check-in builds and compares a snapshot again.
        if (fingerprint != last_hash.value_or("")) {
          post(base + "/cloud/backup", token, "multipart/form-data; boundary=" + boundary,
               multipart_body(boundary, id, fingerprint, snapshot), options.timeout);
          store_settings(cfg, {{"cloud_last_backup_at", now_text(now)}, {"cloud_last_backup_hash", fingerprint}});
        }
      }
      store_settings(cfg,
                     {{"cloud_last_checkin_at", now_text(now)}, {"cloud_registered", "1"}, {"cloud_last_status", "ok"}});
    } catch (const CheckinFailure&) {
      // The check-in's own failure kinds pass through unchanged; any other exception becomes
      // "error".
      throw;
    } catch (const std::exception&) {
      throw CheckinFailure("error");
    }
  } catch (const CheckinFailure& f) {
    try {
      // Failures are stored as "skip: <kind>", for example "skip: too_large".
      store_settings(cfg, {{"cloud_last_status", std::string("skip: ") + f.what()}});
    } catch (...) {
      log_caught("off-site check-in status");
    }
  } catch (...) {
    log_caught("off-site check-in");
  }
}

bool start_checkin(const Config& cfg, CheckinOptions options) {
  if (cfg.cloud) return false;
  {
    std::lock_guard lk(g_run_mu);
    // The flag is set under the lock before the thread exists, so two callers cannot both start a
    // run.
    if (g_running) return false;
    g_running = true;
  }
  try {
    // The lambda holds its own copies of cfg and options, so the detached thread does not depend
    // on the caller's objects. checkin_if_due catches everything, so the flag is always cleared.
    std::thread([cfg, options = std::move(options)] {
      checkin_if_due(cfg, options);
      std::lock_guard lk(g_run_mu);
      g_running = false;
      g_run_cv.notify_all();
    }).detach();
  } catch (...) {
    // Thread creation failed, so the flag is cleared again and waiters are released.
    std::lock_guard lk(g_run_mu);
    g_running = false;
    g_run_cv.notify_all();
    log_caught("off-site check-in start");
    return false;
  }
  return true;
}

void wait_for_checkin() {
  std::unique_lock lk(g_run_mu);
  // The predicate guards against spurious wake-ups and returns at once when nothing is running.
  g_run_cv.wait(lk, [] { return !g_running; });
}

}  // namespace qb
