/*
 * Builds the runtime Config from environment variables and from the bundle and data folders, and
 * works out the server's port and bind address. load_config() picks the bundle folder, which is
 * the environment value, else a folder beside the executable, and the data folder. The
 * two-argument overload then creates the data folder, renames a legacy database into place, reads
 * schema.sql and fills the remaining fields. The session secret comes from the environment, else a
 * file in the data folder, else a freshly written one, with a process-only fallback when the file
 * cannot be used. Environment lookups treat an empty value as unset.
 */
#include "frame/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frame/crypto.h"
#include "frame/text.h"

#ifndef QB_DEFAULT_BUNDLE_DIR
#define QB_DEFAULT_BUNDLE_DIR "."
#endif

namespace qb {

// The primary name always wins; the legacy name is read only when the primary is unset or empty.
std::optional<std::string> env_value(const char* name, const char* legacy) {
  if (const char* v = std::getenv(name); v && *v) return std::string(v);
  if (legacy) {
    if (const char* v = std::getenv(legacy); v && *v) return std::string(v);
  }
  return std::nullopt;
}

std::string bind_host_from_env() {
  if (const char* v = std::getenv("QUOBANTA_BIND_HOST"); v && *v) return v;
  if (const char* v = std::getenv("ORVO_BIND_HOST"); v && *v) return v;
  return "127.0.0.1";
}

// The five-character cap rejects long input and keeps the running total well inside int. Leading
// zeros pass, so "00080" gives 80, while "99999" fails the range check.
std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// An invalid --port throws rather than falling back to the environment or the default.
int server_port(const std::optional<std::string>& from_argument) {
  if (from_argument) {
    if (auto p = parse_port(*from_argument)) return *p;
    throw std::invalid_argument("--port must be a number from 1 to 65535, not '" + *from_argument + "'");
  }
  if (auto v = env_value("QUOBANTA_PORT")) {
    if (auto p = parse_port(*v)) return *p;
    throw std::invalid_argument("QUOBANTA_PORT must be a number from 1 to 65535, not '" + *v + "'");
  }
  return 8765;
}

// The search beside the executable reads /proc/self/exe, so it works only where that link exists.
// For /opt/a/bin/server it tries /opt/a/bin/bundle, then a share subfolder of /opt/a, and takes
// the first one holding schema.sql.
fs::path find_bundle_dir() {
  if (auto v = env_value("QUOBANTA_BUNDLE_DIR")) return fs::path(*v);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (fs::path cand : {exe.parent_path() / "bundle", exe.parent_path().parent_path() / "share" / "quobanta"}) {
      if (fs::exists(cand / "schema.sql", ec)) return cand;
    }
  }
  return fs::path(QB_DEFAULT_BUNDLE_DIR);
}

// Does nothing when the new database already exists or no legacy one is present. If a rename
// fails, the moves already done are undone in reverse order, and errors during that undo are
// ignored.
void move_legacy_database(const fs::path& data_dir) {
  const fs::path target = data_dir / "quobanta.db";
  const fs::path legacy = data_dir / "orvo.db";
  std::error_code ec;
  if (fs::exists(target, ec) || !fs::exists(legacy, ec)) return;
  // Companions first, main file last: a half-done move must never leave a main file
  // beside a log that belongs to another name.
  std::vector<std::pair<fs::path, fs::path>> moved;
  // The empty suffix is the main file itself, so it is moved last.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    fs::path from = data_dir / (std::string("orvo.db") + suffix);
    fs::path to = data_dir / (std::string("quobanta.db") + suffix);
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ignore;
        fs::rename(it->second, it->first, ignore);
      }
      return;
    }
    moved.emplace_back(from, to);
  }
}

namespace {

// There are three outcomes. An absent file gives none and leaves failed untouched. An existing
// file that cannot be opened sets failed. Contents that trim to nothing give none without failed,
// so the caller writes a new secret over it.
std::optional<std::string> read_secret_file(const fs::path& p, bool& failed) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    failed = true;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string v = trim(ss.str());
  if (v.empty()) return std::nullopt;
  return v;
}

// Writes the secret readable by the owner only from the first byte: exclusive temp file, then rename.
bool write_secret_file(const fs::path& p, const std::string& secret) {
  fs::path tmp = p;
  tmp += ".tmp-" + random_hex(6);
  // O_EXCL refuses any existing path, and mode 0600 applies at creation, so other users cannot
  // read the file at any point.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  // The file is synced before the rename, so the renamed file's contents are on disk. A failed
  // write or sync still closes the descriptor and removes the temp file.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  // rename replaces any existing file at p in one step.
  if (ok) ok = ::rename(tmp.c_str(), p.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

// persistent says whether the secret survives a restart; it turns false only on the final
// fallback.
std::string obtain_session_secret(const fs::path& data_dir, bool* persistent) {
  if (persistent) *persistent = true;
  if (auto v = env_value("QUOBANTA_SECRET", "ORVO_SECRET")) return *v;
  const fs::path file = data_dir / ".session_secret";
  bool failed = false;
  if (auto v = read_secret_file(file, failed)) return *v;
  // A file that exists but could not be opened is never overwritten. Instead the process uses a
  // secret held in memory only, so sessions end when it restarts.
  if (!failed) {
    std::string secret = random_hex(32);
    if (write_secret_file(file, secret)) return secret;
  }
  if (persistent) *persistent = false;
  return "nnrt-ifjojkwx-" + random_hex(16);
}

Config load_config() {
  fs::path bundle = find_bundle_dir();
  fs::path data;
  if (auto v = env_value("QUOBANTA_DATA_DIR", "ORVO_DATA_DIR")) {
    data = fs::path(*v);
  } else {
    data = bundle / "data";
  }
  return load_config(bundle, data);
}

Config load_config(const fs::path& bundle_dir, const fs::path& data_dir) {
  Config c;
  c.bundle_dir = bundle_dir;
  c.data_dir = data_dir;
  // Created first because the legacy move and the secret file both write into it; the throwing
  // overload raises if creation fails.
  fs::create_directories(c.data_dir);
  c.desktop_db = c.data_dir / "quobanta.db";
  move_legacy_database(c.data_dir);

  std::ifstream in(c.bundle_dir / "schema.sql", std::ios::binary);
  if (!in) throw std::runtime_error("schema.sql not found in bundle folder " + c.bundle_dir.string());
  std::stringstream ss;
  ss << in.rdbuf();
  c.schema_sql = ss.str();

  // Cloud mode is on only when the value is exactly "1"; "true" or "yes" leave it off.
  c.cloud = env_value("QUOBANTA_CLOUD").value_or("") == "1";
  if (auto v = env_value("QUOBANTA_MAX_TENANTS")) {
    char* end = nullptr;
    // The whole text must parse as a base-10 integer; "50x" keeps the default of 2000.
    long n = std::strtol(v->c_str(), &end, 10);
    if (end && *end == '\0') c.max_tenants = n;
  }
  c.companies_dir = c.data_dir / "companies";
  // The companies folder is created only in cloud mode; desktop mode just records its path.
  if (c.cloud) fs::create_directories(c.companies_dir);

  c.session_secret = obtain_session_secret(c.data_dir, &c.secret_persistent);
  c.cloud_base = env_value("QUOBANTA_CLOUD_BASE").value_or(DEFAULT_CLOUD_BASE);
  c.mgr_pw = env_value("QUOBANTA_MGR_PW", "ORVO_MGR_PW");
  c.pos_pw = env_value("QUOBANTA_POS_PW", "ORVO_POS_PW");
  c.bind_host = bind_host_from_env();
  // By default only the IPv4 and IPv6 loopback addresses count as proxies.
  c.trusted_proxies = split_trimmed(env_value("QUOBANTA_TRUSTED_PROXIES").value_or("127.0.0.1,::1"), ',');
  return c;
}

}  // namespace qb
