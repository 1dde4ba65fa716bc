// Runtime configuration: read once from the environment when the server loads.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

namespace fs = std::filesystem;

inline constexpr const char* APP_VERSION = "1.2.3";
inline constexpr const char* SESSION_COOKIE = "quobanta_sess";
inline constexpr long SESSION_MAX_AGE = 28800;  // 8 hours
inline constexpr std::size_t PAGE_BODY_LIMIT = 12582912;
inline constexpr std::size_t API_BODY_LIMIT = 262144;
inline constexpr std::size_t OFFSITE_BODY_LIMIT = 62914560;
inline constexpr std::size_t RESTORE_BODY_LIMIT = 268435456;
inline constexpr const char* DEFAULT_CLOUD_BASE = "https://cloud.quobanta.com";

struct Config {
  fs::path bundle_dir;
  fs::path data_dir;
  fs::path desktop_db;        // data_dir/quobanta.db
  fs::path companies_dir;     // data_dir/companies
  bool cloud = false;
  long max_tenants = 2000;
  std::string session_secret;
  bool secret_persistent = false;  // false when the process-only fallback is in use
  std::string cloud_base;
  std::optional<std::string> mgr_pw;
  std::optional<std::string> pos_pw;
  std::string bind_host = "127.0.0.1";
  std::vector<std::string> trusted_proxies;  // peers whose forwarding headers are believed
  std::string schema_sql;     // base schema text from the bundle
};

// Value of `name`, else of `legacy` (when given); empty counts as unset.
std::optional<std::string> env_value(const char* name, const char* legacy = nullptr);

// The bundle folder: QUOBANTA_BUNDLE_DIR, else next to the executable, else the build-time default.
fs::path find_bundle_dir();

// Server load steps 1-6 that need no application object. Throws when schema.sql is missing.
Config load_config();
Config load_config(const fs::path& bundle_dir, const fs::path& data_dir);

// Legacy desktop database rename (orvo.db -> quobanta.db), all-or-nothing.
void move_legacy_database(const fs::path& data_dir);

// The session secret: environment, else the data folder's file, else a fresh one written there.
std::string obtain_session_secret(const fs::path& data_dir, bool* persistent = nullptr);

// The bind address for the server: QUOBANTA_BIND_HOST, else ORVO_BIND_HOST, else 127.0.0.1.
std::string bind_host_from_env();

// A TCP port written as decimal digits alone, 1 to 65535; none for anything else ("80x", "", "+80",
// " 80", "70000").
std::optional<int> parse_port(std::string_view text);

// The server's port: --port when given, else QUOBANTA_PORT, else 8765. Throws std::invalid_argument
// naming the source when the text is not a port.
int server_port(const std::optional<std::string>& from_argument);

}  // namespace qb
