/*
 * Handles the launcher's work outside the windows: choosing and, once, renaming the per-user data
 * folder, picking a port the server can own, confirming that the server answering there is ours,
 * and naming downloaded files. LocalServer::start asks find_free_port, which runs can_bind for
 * each host. can_bind binds a throwaway socket with the server's options, then uses
 * someone_listens on the connect_host address to rule out a live listener sharing the port.
 * wait_ready then polls the route that add_ready_route installed until the token comes back. The
 * server thread and stop or the destructor share a finished flag.
 */
#include "launcher.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "frame/app.h"
#include "frame/server.h"

namespace qb::desktop {

namespace {

std::string strip_brackets(const std::string& host) {
  // Removes one pair of enclosing brackets, so "[::1]" becomes "::1" for getaddrinfo and for
  // comparisons; a lone bracket or an unbracketed host comes back unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A non-empty HOME wins; otherwise the password entry of the real user id is used; it throws when
// neither gives a folder.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error("cannot find the home folder");
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  // symlink_status makes a dangling symlink count as present, so such a name is never reused; an
  // error yields a status that counts as absent.
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path data_base_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support";
#else
  // A relative XDG_DATA_HOME is invalid and would depend on the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  return home_dir() / ".local" / "share";
#endif
}

fs::path resolve_data_dir(const fs::path& base, const RenameFn& rename) {
  const fs::path fresh = base / "Quobanta";
  const fs::path legacy = base / "ORVO_POS";
  fs::path chosen = fresh;
  std::error_code ec;
  // Only a legacy directory with nothing at all at the new name is moved, so an existing new
  // folder always wins and the legacy one stays untouched.
  if (fs::is_directory(legacy, ec) && !exists_no_follow(fresh)) {
    std::error_code mv;
    // An injected rename callback replaces fs::rename, so a failing rename can be simulated.
    if (rename) rename(legacy, fresh, mv);
    else fs::rename(legacy, fresh, mv);
    // On a failed rename the legacy folder is used in place; create_directories then throws if the
    // chosen folder cannot be made.
    if (mv) chosen = legacy;
  }
  fs::create_directories(chosen);
  return chosen;
}

namespace {

// True when something accepts TCP connections on host:port.
bool someone_listens(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // A host that does not resolve counts as having no listener.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
  bool answered = false;
  for (addrinfo* ai = res; ai && !answered; ai = ai->ai_next) {
    // Non-blocking, so connect cannot hang: on EINPROGRESS each address gets at most 200 ms of
    // poll, and only an SO_ERROR of 0 counts. A refused connection leaves ECONNREFUSED there and
    // yields false. The loop stops at the first address that answers.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      answered = ::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return answered;
}

}  // namespace

bool can_bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const std::string h = strip_brackets(host);
  addrinfo* res = nullptr;
  // An empty host becomes a null node, which with AI_PASSIVE resolves to the wildcard address.
  if (::getaddrinfo(h.empty() ? nullptr : h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // The same options as the server's own socket: TIME_WAIT leftovers of an earlier run (which
    // carry those options) then do not make the port look taken.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // With V6ONLY off, a bind on :: also claims the IPv4 port, so an IPv4 holder of the port makes
    // the check fail.
    if (ai->ai_family == AF_INET6) {
      int no = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    // The port counts only when listen also succeeds; the socket is closed at once either way.
    ok = ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  // Binding alone would also succeed beside a live listener of the same user that shares its port:
  // the server would then get only some of the connections.
  return ok && !someone_listens(connect_host(host), port);
}

std::optional<int> find_free_port(const std::vector<std::string>& hosts, int first, int count) {
  // Stops at 65535 even when the count reaches past it: first 65530 and count 30 check only
  // 65530..65535. A port qualifies only when every host passes, and the first failing host ends
  // that port's check.
  for (int port = first; port < first + count && port <= 65535; ++port) {
    bool all = true;
    for (const auto& h : hosts) {
      if (!can_bind(h, port)) {
        all = false;
        break;
      }
    }
    if (all) return port;
  }
  return std::nullopt;
}

std::string connect_host(const std::string& bind_host) {
  const std::string h = strip_brackets(bind_host);
  // Wildcard and name binds map to a loopback address reachable from this machine; a specific
  // address is used as given, without brackets.
  if (h.empty() || h == "0.0.0.0" || h == "localhost") return "127.0.0.1";
  if (h == "::") return "::1";
  return h;
}

std::string base_url(const std::string& host, int port) {
  const std::string h = strip_brackets(host);
  const bool v6 = h.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + h + "]" : h) + ":" + std::to_string(port);
}

void add_ready_route(App& app, std::string token) {
  app.router().get(READY_PATH, [token = std::move(token)](Context&) {
    Response r = Response::text(token);
    // no-store keeps any cache from answering the probe with a reply kept from earlier.
    r.headers.emplace("Cache-Control", "no-store");
    return r;
  });
}

bool wait_ready(const std::string& host, int port, const std::string& token, const ReadyTiming& timing) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timing.timeout;
  const auto connect_us = std::chrono::duration_cast<std::chrono::microseconds>(timing.connect).count();
  while (true) {
    httplib::Client cli(strip_brackets(host), port);
    // The connect timeout is split into seconds and microseconds: 200 ms gives 0 s and 200000 µs.
    cli.set_connection_timeout(connect_us / 1000000, connect_us % 1000000);
    cli.set_read_timeout(1, 0);
    cli.set_write_timeout(1, 0);
    // Only a 200 whose body equals the token counts, so another program on the port never passes.
    if (auto res = cli.Get(READY_PATH); res && res->status == 200 && res->body == token) return true;
    // It gives up once another pause would reach the deadline; with the defaults of 12 s and 150
    // ms that is at most about 80 attempts.
    if (clock::now() + timing.pause >= deadline) return false;
    std::this_thread::sleep_for(timing.pause);
  }
}

// server_ is built from *app_, which works because app_ is declared, and so initialized, before
// server_.
LocalServer::LocalServer(std::unique_ptr<App> app) : app_(std::move(app)), server_(std::make_unique<HttpServer>(*app_)) {}

LocalServer::~LocalServer() {
  if (!thread_.joinable()) return;
  // Gives the thread up to 60 s. If it still runs, it is detached and both owners are released, so
  // the server and app it uses stay valid until the process ends.
  if (!stop(milliseconds(60000))) {
    // Still serving: the thread keeps using these objects, so they outlive us.
    thread_.detach();
    (void)server_.release();
    (void)app_.release();
  }
}

bool LocalServer::start(const std::string& bind_host, int first, int count) {
  std::vector<std::string> hosts{bind_host};
  if (connect_host(bind_host) != strip_brackets(bind_host)) hosts.push_back(connect_host(bind_host));
  int next = first;
  const int end = first + count;
  while (next < end) {
    auto port = find_free_port(hosts, next, end - next);
    if (!port) return false;
    // Someone may have taken it since the probe: then go on with the next one.
    if (server_->bind(bind_host, *port)) {
      port_ = *port;
      // The thread holds its own copy of the shared flag, so setting it stays valid even after
      // this object is gone.
      thread_ = std::thread([srv = server_.get(), done = finished_] {
        srv->listen();
        done->store(true);
      });
      return true;
    }
    // Resuming after the failed port means the whole range is scanned at most once.
    next = *port + 1;
  }
  return false;
}

bool LocalServer::stop(milliseconds grace) {
  if (!thread_.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls every 10 ms and joins only once the flag is set, so join never blocks for long; at the
  // deadline it returns false and leaves thread_ joinable.
  while (!finished_->load()) {
    // Repeated, because a stop issued before the thread entered its loop is not seen by it.
    server_->stop();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  thread_.join();
  return true;
}

std::string safe_download_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  // Keeps what follows the last slash or backslash, so "a/b\\c.csv" becomes "c.csv"; then bytes
  // below 0x20 and 0x7f are dropped, while UTF-8 multibyte bytes stay, and leading spaces and
  // trailing spaces and dots are trimmed.
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (unsigned char c : suggested)
    if (c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
  while (!name.empty() && (name.front() == ' ')) name.erase(name.begin());
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";
  // Room for " (NNN)" within the usual 255-byte name limit, cut on a character boundary.
  constexpr std::size_t kMax = 200;
  if (name.size() > kMax) {
    auto dot = name.rfind('.');
    // An extension of up to 16 bytes, dot included, is kept, and the stem is cut to 200 minus its
    // length. The cut steps back over UTF-8 continuation bytes (10xxxxxx): a 300-byte name ending
    // ".xlsx" keeps at most 195 stem bytes plus ".xlsx".
    std::string ext = (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) ? name.substr(dot) : "";
    std::size_t keep = kMax - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return name;
}

fs::path unique_download_path(const fs::path& dir, std::string_view suggested) {
  const std::string name = safe_download_name(suggested);
  auto dot = name.rfind('.');
  // A dot in first place is no extension, so ".env" stays whole; "a.tar.gz" splits into stem
  // "a.tar" and ".gz".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 0; n < 100000; ++n) {
    // n = 0 tries the plain name, then "name (1).ext" and up, to 99999; a dangling link also
    // blocks a name.
    fs::path p = dir / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_no_follow(p)) return p;
  }
  throw std::runtime_error("no free download name for " + name);
}

}  // namespace qb::desktop
