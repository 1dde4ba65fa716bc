// The launcher's window-free logic: data folder, port choice, readiness wait, download names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/compose.h"
#include "launcher.h"
#include "support/fixture.h"

namespace qb::desktop {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Creates missing parent folders first, so a test can place a file at any depth.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- data folder ----

struct FolderCase {
  const char* name;
  bool legacy;              // base/ORVO_POS holds "legacy"
  bool fresh;               // base/Quobanta holds "fresh"
  // Makes the injected rename report permission denied instead of moving anything.
  bool rename_fails;
  const char* chosen;       // folder name returned
  const char* marker;       // marker file found in it (none: "")
  bool legacy_left;         // base/ORVO_POS still there afterwards
};

TEST(DataFolder, ChoosesAndMovesTheFolder) {
  // Nothing present gives an empty new folder. Only legacy present is moved to the new name. Both
  // present uses the new one and leaves legacy alone. A failed move keeps using legacy in place
  // and creates no new folder.
  const FolderCase cases[] = {
      {"fresh machine", false, false, false, "Quobanta", "", false},
      {"only legacy: moved", true, false, false, "Quobanta", "legacy", false},
      {"both: new one used, legacy left alone", true, true, false, "Quobanta", "fresh", true},
      {"move fails: legacy used in place", true, false, true, "ORVO_POS", "legacy", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path base = tmp.path() / "share" / "deeper";  // parents are created too
    if (c.legacy) write(base / "ORVO_POS" / "marker", "legacy");
    if (c.fresh) write(base / "Quobanta" / "marker", "fresh");
    // Never moves anything and always reports permission denied.
    RenameFn failing = [](const fs::path&, const fs::path&, std::error_code& ec) {
      ec = std::make_error_code(std::errc::permission_denied);
    };
    // An empty RenameFn makes resolve_data_dir use its own move, which the moved case relies on.
    fs::path got = resolve_data_dir(base, c.rename_fails ? failing : RenameFn{});
    EXPECT_EQ(got, base / c.chosen);
    EXPECT_TRUE(fs::is_directory(got));
    // An empty marker means the chosen folder must exist and be empty.
    if (*c.marker) {
      EXPECT_EQ(read(got / "marker"), c.marker);
    } else {
      EXPECT_TRUE(fs::is_empty(got));
    }
    EXPECT_EQ(fs::exists(base / "ORVO_POS"), c.legacy_left);
    if (c.legacy_left) {
      EXPECT_EQ(read(base / "ORVO_POS" / "marker"), "legacy");
    }
    if (c.rename_fails) {
      EXPECT_FALSE(fs::exists(base / "Quobanta"));
    }
  }
}

// A plain file under the legacy name is neither moved nor changed, and the new folder is used.
TEST(DataFolder, LegacyNameThatIsNotAFolderIsIgnored) {
  TempDir tmp;
  write(tmp.path() / "ORVO_POS", "a stray file");
  EXPECT_EQ(resolve_data_dir(tmp.path()), tmp.path() / "Quobanta");
  EXPECT_EQ(read(tmp.path() / "ORVO_POS"), "a stray file");
}

// Only an absolute XDG_DATA_HOME is used. Unset, empty or relative values fall back to
// HOME/.local/share.
TEST(DataFolder, BaseFollowsXdgDataHomeOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/shop");
  const struct {
    const char* xdg;
    const char* want;
  } cases[] = {{"/srv/data", "/srv/data"},
               {nullptr, "/home/shop/.local/share"},
               {"", "/home/shop/.local/share"},
               {"relative/data", "/home/shop/.local/share"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    // A null value leaves the variable unset for this case.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(data_base_dir(), fs::path(c.want));
  }
}

// ---- ports ----

// A listener set up the way the HTTP library sets up its own, which lets another socket with
// SO_REUSEPORT join the port.
class Listener {
 public:
  // Port 0 asks the kernel for any free port; getsockname then reads back the port it was given.
  explicit Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ok_ is true only when both bind and listen succeed.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing on destruction means a temporary Listener frees its port at the end of its statement.
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// A port P such that P and P+1 were both free a moment ago.
int two_free_ports() {
  // Each try takes a kernel-chosen port from a temporary listener and checks it and the next one
  // are bindable. p stays below 65535 so p+1 is a valid port. After 50 misses the test fails and 0
  // is returned.
  for (int i = 0; i < 50; ++i) {
    int p = Listener(0).port();
    if (p > 0 && p < 65535 && can_bind("127.0.0.1", p) && can_bind("127.0.0.1", p + 1)) return p;
  }
  ADD_FAILURE() << "no two consecutive free ports";
  return 0;
}

// can_bind must see a reuse-port listener as taking the port on loopback and on the wildcard, and
// see the port free once that listener closes.
TEST(Ports, ProbeSeesAListenerThatWouldShareItsPort) {
  int port;
  {
    Listener held(0);
    ASSERT_TRUE(held.ok());
    port = held.port();
    EXPECT_FALSE(can_bind("127.0.0.1", port));
    EXPECT_FALSE(can_bind("0.0.0.0", port));  // the wildcard would overlap it as well
  }
  EXPECT_TRUE(can_bind("127.0.0.1", port));
}

TEST(Ports, SearchSkipsTakenPortsAndReportsAFullRange) {
  const int p = two_free_ports();
  Listener held(p);
  ASSERT_TRUE(held.ok());
  // With p held, a range of two starting at p yields p+1, and a range of one yields nothing. Once
  // p+1 is held too, the range of two is full.
  EXPECT_EQ(find_free_port({"127.0.0.1"}, p, 2), p + 1);
  EXPECT_EQ(find_free_port({"127.0.0.1"}, p, 1), std::nullopt);
  Listener second(p + 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(find_free_port({"127.0.0.1"}, p, 2), std::nullopt);
}

TEST(Ports, AddressTheWindowUses) {
  const struct {
    const char* bind;
    const char* host;
    const char* url;
  } cases[] = {{"127.0.0.1", "127.0.0.1", "http://127.0.0.1:8765"},
               {"0.0.0.0", "127.0.0.1", "http://127.0.0.1:8765"},
               {"localhost", "127.0.0.1", "http://127.0.0.1:8765"},
               {"::", "::1", "http://[::1]:8765"},
               {"[::1]", "::1", "http://[::1]:8765"},
               {"192.168.1.20", "192.168.1.20", "http://192.168.1.20:8765"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    EXPECT_EQ(connect_host(c.bind), c.host);
    EXPECT_EQ(base_url(connect_host(c.bind), 8765), c.url);
  }
}

// ---- the server thread and the readiness wait ----

class LauncherServer : public ::testing::Test {
 protected:
  std::unique_ptr<LocalServer> make(const std::string& token) {
    // Builds the application with its data in this test's temporary folder and adds the ready
    // route that answers for the given token.
    auto app = build_app(test::make_config(data_.path()));
    add_ready_route(*app, token);
    return std::make_unique<LocalServer>(std::move(app));
  }
  // Short readiness waits of 600, 100 and 50 ms keep the checks that must fail from taking long.
  static ReadyTiming quick() { return {milliseconds(600), milliseconds(100), milliseconds(50)}; }
  TempDir data_;
};

TEST_F(LauncherServer, ServesOnTheNextPortWhenTheFirstIsTaken) {
  const int p = two_free_ports();
  Listener other(p);
  ASSERT_TRUE(other.ok());
  auto server = make("launch-token");
  // Port p is held by another listener, so a start with a range of two lands on p+1.
  ASSERT_TRUE(server->start("127.0.0.1", p, 2));
  EXPECT_EQ(server->port(), p + 1);
  EXPECT_TRUE(wait_ready("127.0.0.1", server->port(), "launch-token"));
  // The pages are the application's own.
  httplib::Client cli("127.0.0.1", server->port());
  auto res = cli.Get("/no-such-page");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(server->stop(std::chrono::seconds(10)));
}

TEST_F(LauncherServer, ARestartGetsThePortBackDespiteConnectionsInTimeWait) {
  // The web view's idle connections are closed by the server after its keep-alive time, which
  // leaves them in TIME_WAIT on the server's port for a minute after the launcher has ended.
  const int p = two_free_ports();
  {
    auto first = make("first");
    ASSERT_TRUE(first->start("127.0.0.1", p, 1));
    // One request on a raw keep-alive connection, then reading until the server hangs up, leaves
    // the server's side of port p in TIME_WAIT.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET /desktop/ready HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::write(client, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    // A 20-second receive timeout bounds the wait if the server never closes the connection.
    timeval tv{20, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (::read(client, buf, sizeof buf) > 0) {
    }  // until the server hangs up
    ::close(client);
    ASSERT_TRUE(first->stop(std::chrono::seconds(10)));
  }
  auto second = make("second");
  // A range of one forces the second server onto exactly port p despite the TIME_WAIT connection.
  ASSERT_TRUE(second->start("127.0.0.1", p, 1));
  EXPECT_TRUE(wait_ready("127.0.0.1", p, "second", quick()));
}

TEST_F(LauncherServer, RefusesWhenNoPortOfTheRangeCanBeBound) {
  const int p = two_free_ports();
  Listener a(p), b(p + 1);
  ASSERT_TRUE(a.ok() && b.ok());
  // Both ports of the range are held, so start fails.
  EXPECT_FALSE(make("t")->start("127.0.0.1", p, 2));
  // An address that is not this machine's cannot be bound on any port.
  EXPECT_FALSE(make("t")->start("192.0.2.1", two_free_ports(), 2));
}

TEST_F(LauncherServer, ReadinessNeedsOurOwnServerAndToken) {
  auto server = make("right-token");
  const int p = two_free_ports();
  ASSERT_TRUE(server->start("127.0.0.1", p, 1));
  // Readiness counts only with the matching token. After the server stops, nothing answers.
  EXPECT_TRUE(wait_ready("127.0.0.1", p, "right-token", quick()));
  EXPECT_FALSE(wait_ready("127.0.0.1", p, "other-token", quick()));
  EXPECT_TRUE(server->stop(std::chrono::seconds(10)));
  EXPECT_FALSE(wait_ready("127.0.0.1", p, "right-token", quick()));  // nothing listens any more
}

TEST_F(LauncherServer, AnyOtherListenerIsNotTakenForOurServer) {
  httplib::Server impostor;
  impostor.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ok " + req.path, "text/plain");  // answers 200 to everything
  });
  const int p = impostor.bind_to_any_port("127.0.0.1");
  ASSERT_GT(p, 0);
  std::thread t([&] { impostor.listen_after_bind(); });
  // A server that answers 200 to every path is not taken as ready, so a plain 200 is not enough
  // for wait_ready.
  EXPECT_FALSE(wait_ready("127.0.0.1", p, "launch-token", quick()));
  // Stop the server before joining its thread, or the join would wait on listen forever.
  impostor.stop();
  t.join();
}

// ---- download names ----

TEST(Downloads, SuggestedNamesStayInsideTheFolder) {
  const struct {
    std::string suggested;
    std::string want;
  } cases[] = {{"report.xlsx", "report.xlsx"},
               {"../../etc/passwd", "passwd"},
               {"C:\\Users\\shop\\backup.db", "backup.db"},
               {"dir/", "download"},
               {"..", "download"},
               {"", "download"},
               {"a\x01" "b\nc.txt", "abc.txt"},
               {"  name.  ", "name"},
               {"Hasabat 2024.xlsx", "Hasabat 2024.xlsx"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_download_name(c.suggested), c.want);
  }
}

// 150 two-byte characters plus .xlsx make 305 bytes. The result is at most 200 bytes, still ends
// in .xlsx, and its stem is even in length and a prefix of the name, so no character was split.
TEST(Downloads, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string longname;
  for (int i = 0; i < 150; ++i) longname += "\xC3\xBC";  // "ü", two bytes each
  std::string got = safe_download_name(longname + ".xlsx");
  EXPECT_LE(got.size(), 200u);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got.substr(got.size() - 5), ".xlsx");
  std::string stem = got.substr(0, got.size() - 5);
  EXPECT_EQ(stem.size() % 2, 0u);
  EXPECT_EQ(stem, longname.substr(0, stem.size()));
}

// A free name is kept. A taken one gets (1), or the next free number, placed before the extension
// or at the end when there is none, as for README and .env. A taken (1) alone does not block the
// plain name. The name is made safe first, so ../passwd collides with passwd.
TEST(Downloads, TakenNamesGetANumber) {
  const struct {
    std::vector<std::string> existing;
    std::string suggested;
    std::string want;
  } cases[] = {{{}, "report.xlsx", "report.xlsx"},
               {{"report.xlsx"}, "report.xlsx", "report (1).xlsx"},
               {{"report.xlsx", "report (1).xlsx"}, "report.xlsx", "report (2).xlsx"},
               {{"report (1).xlsx"}, "report.xlsx", "report.xlsx"},
               {{"README"}, "README", "README (1)"},
               {{".env"}, ".env", ".env (1)"},
               {{"passwd"}, "../passwd", "passwd (1)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested + " / " + c.want);
    TempDir dir;
    for (const auto& f : c.existing) write(dir.path() / f, "x");
    EXPECT_EQ(unique_download_path(dir.path(), c.suggested), dir.path() / c.want);
  }
}

TEST(Downloads, ADanglingLinkCountsAsTaken) {
  TempDir dir;
  // The link's target does not exist, yet its name still counts as taken.
  fs::create_symlink(dir.path() / "gone", dir.path() / "backup.db");
  EXPECT_EQ(unique_download_path(dir.path(), "backup.db"), dir.path() / "backup (1).db");
}

}  // namespace
}  // namespace qb::desktop
