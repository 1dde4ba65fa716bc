// What the desktop launcher does besides drawing windows: the per-user data folder, the local
// server on a free port, the readiness wait and download file names. No GTK in here.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb {
class App;
class HttpServer;
}  // namespace qb

namespace qb::desktop {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

inline constexpr int FIRST_PORT = 8765;
inline constexpr int PORT_TRIES = 30;  // 8765..8794
inline constexpr const char* READY_PATH = "/desktop/ready";

struct ReadyTiming {
  milliseconds timeout{12000};
  milliseconds connect{200};
  milliseconds pause{150};
};

// ---- data folder ----

// Where per-user data lives: XDG_DATA_HOME when it is an absolute path, else ~/.local/share
// (~/Library/Application Support on macOS).
fs::path data_base_dir();

using RenameFn = std::function<void(const fs::path& from, const fs::path& to, std::error_code& ec)>;

// base/Quobanta, created if missing. A lone legacy base/ORVO_POS is renamed to it first; when that
// rename fails the legacy folder is used where it is.
fs::path resolve_data_dir(const fs::path& base, const RenameFn& rename = {});

// ---- ports and addresses ----

// True when our server could take host:port for itself right now: the address can be bound with
// the server's socket options and nothing accepts connections there already (a listener that
// shares its port would otherwise let the bind succeed).
bool can_bind(const std::string& host, int port);

// First port of [first, first + count) that every host can bind; none when all are taken.
std::optional<int> find_free_port(const std::vector<std::string>& hosts, int first, int count);

// The address that reaches a server bound on `bind_host` from this machine.
std::string connect_host(const std::string& bind_host);

// "http://host:port" with IPv6 literals in brackets.
std::string base_url(const std::string& host, int port);

// ---- readiness ----

// Answers `token` on READY_PATH, so the launcher can tell its own server from any other listener.
void add_ready_route(App& app, std::string token);

// Polls host:port until READY_PATH answers exactly `token`; false when the time is up.
bool wait_ready(const std::string& host, int port, const std::string& token, const ReadyTiming& timing = {});

// ---- the server thread ----

class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<App> app);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  App& app() { return *app_; }

  // Binds the first port of the range that is free on `bind_host` (and on the address the window
  // will use) and serves it on a background thread. False when no port of the range could be bound.
  bool start(const std::string& bind_host, int first = FIRST_PORT, int count = PORT_TRIES);
  int port() const { return port_; }

  // Stops accepting and waits up to `grace` for the server thread. False when it is still busy
  // (idle keep-alive connections of the web view can hold it a few seconds); the object must then
  // be left alive until the process exits.
  bool stop(milliseconds grace);

 private:
  std::unique_ptr<App> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  int port_ = 0;
};

// ---- downloads ----

// The last path component of a suggested name, without control characters; "download" when
// nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// dir/name, or "name (1).ext", "name (2).ext"... when taken.
fs::path unique_download_path(const fs::path& dir, std::string_view suggested);

}  // namespace qb::desktop
