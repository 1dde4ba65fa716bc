// Local copies: the automatic and manual backups of a desktop installation and their rotation.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <system_error>

#include "backup/backup.h"
#include "backup/internal.h"
#include "frame/config.h"
#include "frame/log.h"
#include "frame/text.h"
#include "store/store.h"

namespace qb {

namespace fs = std::filesystem;

namespace backup {

// Uses the thread-safe localtime_r; strftime returns 0 when the text would not fit the 64-byte
// buffer, so an overlong result comes back as an empty string.
std::string local_time(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> parse_local_time(const std::string& text) {
  std::string s = trim(text);
  // Position 10 is the date/time separator, so a blank written there becomes the T that the single
  // strptime format expects.
  if (s.size() >= 11 && s[10] == ' ') s[10] = 'T';
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  // Fractions of a second may follow; nothing else may.
  if (*end == '.') {
    ++end;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
  }
  if (*end != '\0') return std::nullopt;
  // tm_isdst of -1 lets mktime work out daylight saving itself; its -1 result is taken as
  // unreadable.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::optional<long long> stored_whole(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string s = trim(*value);
  long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Text with anything after the digits, such as "14x" or "1.5", fails the end check; a sign is
  // accepted, so "-3" parses and callers must bound it.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// scope is declared before db, so it exists before active_connection leases the connection through
// it.
DesktopConnection::DesktopConnection(const Config& cfg) : db(active_connection(cfg, scope)) {}

}  // namespace backup

using namespace backup;

namespace {

// For example, "20250101-093000" passes, while "20250101_093000" or a 14-character stamp fails.
bool is_stamp(std::string_view s) {
  // YYYYMMDD-HHMMSS
  if (s.size() != 15 || s[8] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Keeps the newest `keep` copies of the prefix; deletion failures are ignored.
void rotate(const fs::path& dir, const std::string& prefix, long long keep) {
  auto files = backup_files(dir, prefix);
  // backup_files returns the oldest first, so the first files.size() - keep entries are the
  // oldest; with 16 copies and keep 14, two are removed.
  if (static_cast<long long>(files.size()) <= keep) return;
  const std::size_t drop = files.size() - static_cast<std::size_t>(keep);
  for (std::size_t i = 0; i < drop; ++i) {
    std::error_code ec;
    fs::remove(dir / files[i], ec);
  }
}

std::string failure_text(const std::exception& e) {
  // For filesystem errors, only the message of the error code is kept, not the text of what().
  if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return fe->code().message();
  return e.what();
}

}  // namespace

std::vector<std::string> backup_files(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  // An iteration error ends the listing, so a missing folder yields an empty list rather than an
  // exception.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length check is the prefix, the 15-character stamp and ".db".
    if (name.size() != prefix.size() + 15 + 3 || name.rfind(prefix, 0) != 0 || !name.ends_with(".db")) continue;
    if (!is_stamp(std::string_view(name).substr(prefix.size(), 15))) continue;
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    out.push_back(name);
  }
  // The stamps have a fixed width and share one prefix, so name order is time order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string backup_prefix(Db& db) {
  const std::string shop = trim(get_setting(db, "shop_name").value_or(""));
  return "quobanta-" + (shop.empty() ? std::string("quobanta") : slugify(shop)) + "-";
}

BackupOutcome local_backup(const Config& cfg, std::time_t now) {
  if (cfg.cloud) return {false, "cloud mode"};
  std::optional<DesktopConnection> conn;
  try {
    conn.emplace(cfg);
    Db& db = conn->db;
    // An unreadable or missing backup_keep falls back to 14, and values below 1 become 1, so at
    // least the new copy survives rotation.
    const long long keep = std::max(1LL, stored_whole(get_setting(db, "backup_keep")).value_or(BACKUP_KEEP_DEFAULT));
    const std::string prefix = backup_prefix(db);
    const std::string second = trim(get_setting(db, "backup_dir").value_or(""));

    const fs::path dir = cfg.data_dir / "backups";
    fs::create_directories(dir);
    const std::string name = prefix + local_time(now, "%Y%m%d-%H%M%S") + ".db";
    // The new copy is written before rotation, so it counts within the kept number.
    copy_database(db, (dir / name).string());
    rotate(dir, prefix, keep);

    std::string warning;
    if (!second.empty()) {
      try {
        const fs::path other(second);
        std::error_code same;
        // When the second folder does not exist yet, equivalent reports an error and returns
        // false, so the copy goes ahead and creates the folder.
        if (!fs::equivalent(other, dir, same)) {
          fs::create_directories(other);
          // The second folder gets a file copy of the finished backup, not a second database copy.
          fs::copy_file(dir / name, other / name, fs::copy_options::overwrite_existing);
          rotate(other, prefix, keep);
        }
      } catch (const std::exception& e) {
        // A failure in the second folder only adds a warning; the outcome stays ok because the
        // primary copy exists.
        warning = " \xE2\x80\x94 off-device copy failed (" + failure_text(e) + ")";
      }
    }
    // Stored in the format that parse_local_time reads back in backup_if_due.
    set_setting(db, "backup_last_at", local_time(now, "%Y-%m-%dT%H:%M:%S"));
    set_setting(db, "backup_last_status", "ok: " + name + warning);
    return {true, name + warning};
  } catch (const std::exception& e) {
    const std::string reason = failure_text(e);
    try {
      // If the failure came from opening the connection itself, the connection is opened once more
      // just to record the error.
      if (!conn) conn.emplace(cfg);
      set_setting(conn->db, "backup_last_status", "error: " + reason);
    } catch (...) {
      log_caught("backup status");
    }
    return {false, reason};
  }
}

void backup_if_due(const Config& cfg, std::time_t now) {
  if (cfg.cloud) return;
  try {
    {
      // The connection closes at the end of this block, before local_backup opens its own.
      DesktopConnection conn(cfg);
      auto enabled = get_setting(conn.db, "backup_enabled");
      // A missing setting counts as enabled; only a stored value other than "1" turns the copies
      // off.
      if (enabled && *enabled != "1") return;
      if (auto last = get_setting(conn.db, "backup_last_at")) {
        // A stamp from the future (the clock was set back) does not stop the copies.
        if (auto at = parse_local_time(*last); at && *at <= now && now - *at < BACKUP_MIN_INTERVAL) return;
      }
    }
    BackupOutcome out = local_backup(cfg, now);
    if (!out.ok) std::cerr << "[backup] automatic copy failed: " << out.message << std::endl;
  } catch (...) {
    log_caught("automatic backup");
  }
}

}  // namespace qb
