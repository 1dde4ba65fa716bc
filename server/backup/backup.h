// Backup: the backup page, downloads and restores of the company database, the rotating
// automatic copies of a desktop installation (in the data folder and an optional second folder)
// and, with the owner's consent, the daily check-in with the vendor's off-site endpoint that
// uploads a snapshot when the data has changed.
#pragma once
#include <chrono>
#include <filesystem>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Local copies ----------------------------------------------------------------------------

inline constexpr long BACKUP_MIN_INTERVAL = 72000;  // seconds between automatic copies (20 hours)
inline constexpr int BACKUP_KEEP_DEFAULT = 14;

struct BackupOutcome {
  bool ok = false;
  std::string message;  // the file name plus any warning, or the reason of the failure
};

// "quobanta-<slug>-" where slug is the shop name's ("quobanta" without a shop name).
std::string backup_prefix(Db& db);
// A consistent copy of the active database into the backup folder (and the second folder when
// one is set), both rotated to the kept number. Desktop only: in cloud mode "cloud mode".
BackupOutcome local_backup(const Config& cfg, std::time_t now = std::time(nullptr));
// Desktop: the local backup when enabled and the last one is 20 hours old or more. Never throws.
void backup_if_due(const Config& cfg, std::time_t now = std::time(nullptr));

// Backup copies of `prefix` in `dir` (names of the form prefix + YYYYMMDD-HHMMSS + ".db"),
// oldest first.
std::vector<std::string> backup_files(const std::filesystem::path& dir, const std::string& prefix);

// ---- Restore ---------------------------------------------------------------------------------

// Whether the file is a company database this product would open: a sound SQLite file with the
// company tables, and no trigger or view other than the product's own. Opened defensively
// (defensive mode, untrusted schema, no extensions); never throws. `schema_sql` is the base
// schema the product's own triggers and views are told from.
bool acceptable_upload(const std::string& path, const std::string& schema_sql);

// Replaces the company database at `target` by the checked file `incoming` (in the same folder):
// drains and holds the file's connections (the caller's `own` lease included), keeps a safety
// copy at target + ".pre-restore", renames `incoming` into place and removes stale -wal/-shm.
// Every session of the company ends. Throws (503 when the file cannot be drained in time).
void replace_database(const std::string& target, const std::string& incoming, const DbScope* own = nullptr);

// ---- Off-site check-in -----------------------------------------------------------------------

// The protocol label of the check-in secret, shared with the receiving service (19 bytes).
inline constexpr const char* CHECKIN_LABEL = "quobanta-checkin-v1";

struct CheckinOptions {
  std::string base;  // the endpoint's base address; empty: the configured one
  std::chrono::milliseconds timeout{8000};
  std::string label = CHECKIN_LABEL;
};

// The installation's identity, from its seed.
std::string install_id(const std::string& seed);
std::string checkin_secret(const std::string& seed, const std::string& label = CHECKIN_LABEL);
// The bearer token of the local date `yyyymmdd`.
std::string daily_token(const std::string& seed, const std::string& yyyymmdd, const std::string& label = CHECKIN_LABEL);

// SHA-256 over a canonical dump of the database (schema, then rows), in hexadecimal, leaving out
// the bookkeeping of the check-in and of the local copies.
std::string content_fingerprint(Db& db);

// A consistent copy of the active database with the installation's secrets blanked (the seed,
// the headquarters key, the API key hashes).
std::string snapshot_bytes(const Config& cfg);

// Desktop, consent given, heartbeat due: the heartbeat, then the snapshot upload when that is
// due and the data changed. The outcome lands in cloud_last_status. Never throws.
void checkin_if_due(const Config& cfg, const CheckinOptions& options = {}, std::time_t now = std::time(nullptr));
// The same on a background thread; false (and nothing started) while one is still running.
bool start_checkin(const Config& cfg, CheckinOptions options = {});
// Waits until no background check-in runs.
void wait_for_checkin();

// GET /settings/backup, GET /settings/backup/download, POST /settings/backup/restore,
// POST /settings/backup/now, POST /settings/backup/config, POST /settings/cloud-backup.
void install_backup(App& app);

}  // namespace qb
