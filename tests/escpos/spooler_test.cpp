// The print spooler transport against a small stand-in spooler speaking IPP over HTTP on the
// loopback interface, so no printer and no spooler service are needed.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escpos/receipt.h"
#include "escpos/transport.h"
#include "support/fixture.h"

namespace qb::escpos {
namespace {

// Operation codes are compared against IppRequest::op after parse(); status codes are passed to
// IppResponse's constructor.
constexpr int kCreateJob = 0x0005, kSendDocument = 0x0006, kCancelJob = 0x0008;
constexpr int kGetDefault = 0x4001, kGetPrinters = 0x4002;
constexpr int kOk = 0x0000, kNotFound = 0x0406, kInternalError = 0x0500;

struct IppRequest {
  int op = 0;
  std::string path;
  std::map<std::string, std::string> attrs;  // first value of each, integers as decimal text
  std::string data;                          // the document after the attributes
};

// Builds a response body: a header carrying the status and request id, then groups and attributes
// in call order, closed by end(). Each builder returns *this so a whole response is one chained
// expression.
class IppResponse {
 public:
  IppResponse(int status, int request_id) {
    bytes_ += std::string("\x02\x00", 2);
    put16(status);
    // The 32-bit request id goes out as two big-endian halves, so 0x00010002 becomes 00 01 00 02,
    // exactly as parse() reads it back.
    put16(request_id >> 16);
    put16(request_id & 0xFFFF);
    group(0x01);
    attr(0x47, "attributes-charset", "utf-8");
    attr(0x48, "attributes-natural-language", "en");
  }
  IppResponse& group(int tag) {
    bytes_.push_back(static_cast<char>(tag));
    return *this;
  }
  // Each attribute is a tag, a 16-bit name length, the name, a 16-bit value length, then the
  // value. For example, "job-id" with a 4-byte value takes 1 + 2 + 6 + 2 + 4 = 15 bytes.
  IppResponse& attr(int tag, const std::string& name, const std::string& value) {
    bytes_.push_back(static_cast<char>(tag));
    put16(static_cast<int>(name.size()));
    bytes_ += name;
    put16(static_cast<int>(value.size()));
    bytes_ += value;
    return *this;
  }
  // The value is four big-endian bytes, so 42 becomes 00 00 00 2A.
  IppResponse& integer(const std::string& name, int v) {
    std::string be{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                   static_cast<char>(v)};
    return attr(0x21, name, be);
  }
  // Returns a copy with the closing tag appended and leaves the builder itself unchanged.
  std::string end() { return bytes_ + '\x03'; }

 private:
  void put16(int v) {
    bytes_.push_back(static_cast<char>((v >> 8) & 0xFF));
    bytes_.push_back(static_cast<char>(v & 0xFF));
  }
  std::string bytes_;
};

// One IPP answer per request: (request, request id) -> response body.
using Handler = std::function<std::string(const IppRequest&, int)>;

class FakeSpooler {
 public:
  // Binding with a zeroed port lets the kernel pick a free one. getsockname then reports it, and
  // server() hands it to the client library.
  explicit FakeSpooler(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The acceptor starts only after port_ is known.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down the listening socket makes accept4 fail, so accept_loop returns and can be
  // joined. Open connections are then shut down to end their blocking reads. Their threads are
  // joined only after the lock is released, because each thread takes mu_ to remove itself before
  // it exits.
  ~FakeSpooler() {
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    ::close(listen_);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy under the lock, because connection threads may still be appending.
  std::vector<IppRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // A client may hold one connection open while it opens another: each gets its own thread.
  void accept_loop() {
    for (;;) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      // The socket is registered under mu_ so the destructor can find and shut it. Its thread
      // serves requests until serve_one returns false, then deregisters the socket and closes it.
      conns_.emplace_back([this, c] {
        Reader r{c, {}};
        while (serve_one(r)) {
        }
        std::lock_guard lock(mu_);
        open_.erase(std::find(open_.begin(), open_.end(), c));
        ::close(c);
      });
    }
  }

  // Keeps leftover bytes between requests, because one read can carry the end of one request and
  // the start of the next.
  struct Reader {
    int fd;
    std::string buf;
    bool fill() {
      char tmp[65536];
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
    // Waits until a CRLF arrives, hands back the text before it and drops the CRLF. Returns false
    // if the peer closes first.
    bool line(std::string& out) {
      std::size_t end;
      while ((end = buf.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
      out = buf.substr(0, end);
      buf.erase(0, end + 2);
      return true;
    }
    // Appends rather than assigns, so successive chunks build up into one body.
    bool take(std::size_t n, std::string& out) {
      while (buf.size() < n)
        if (!fill()) return false;
      out += buf.substr(0, n);
      buf.erase(0, n);
      return true;
    }
  };

  // Serves one HTTP request: the request line, the headers, and a body read as chunked, by
  // Content-Length, or taken as empty. The reply carries an explicit Content-Length so the client
  // can reuse the connection.
  bool serve_one(Reader& r) {
    std::string request_line, h;
    if (!r.line(request_line)) return false;
    std::map<std::string, std::string> headers;
    while (r.line(h) && !h.empty()) {
      auto colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      headers[name] = value;
    }
    // A client that sends Expect: 100-continue holds back its body until this arrives; without it,
    // the body read below would stall.
    if (headers["expect"] == "100-continue") write(r.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body;
    if (headers["transfer-encoding"] == "chunked") {
      for (;;) {
        std::string size_line, crlf;
        if (!r.line(size_line)) return false;
        // Chunk sizes are hex, so "1a" means 26 bytes. A zero chunk ends the body and is followed
        // by trailer lines up to a blank one.
        std::size_t size = std::stoul(size_line, nullptr, 16);
        if (size == 0) {
          while (r.line(crlf) && !crlf.empty()) {
          }
          break;
        }
        if (!r.take(size, body) || !r.line(crlf)) return false;
      }
    } else if (headers.count("content-length")) {
      if (!r.take(std::stoul(headers["content-length"]), body)) return false;
    }
    IppRequest req;
    // The path is the second token of the request line, so "POST /printers/Front HTTP/1.1" gives
    // "/printers/Front".
    req.path = request_line.substr(request_line.find(' ') + 1);
    req.path = req.path.substr(0, req.path.find(' '));
    int id = parse(body, req);
    std::string answer;
    {
      // Recording and answering share one lock, so the handler sees one request at a time and
      // requests() keeps arrival order.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      answer = handler_(req, id);
    }
    write(r.fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                    std::to_string(answer.size()) + "\r\n\r\n" + answer);
    return true;
  }

  static int be16(const std::string& b, std::size_t p) {
    return (static_cast<unsigned char>(b[p]) << 8) | static_cast<unsigned char>(b[p + 1]);
  }

  // Operation, attributes (first value each) and the trailing document; returns the request id.
  static int parse(const std::string& b, IppRequest& req) {
    // Attributes start after an 8-byte header, so a body of 8 bytes or fewer yields an empty
    // request with id 0.
    if (b.size() < 9) return 0;
    req.op = be16(b, 2);
    int id = (be16(b, 4) << 16) | be16(b, 6);
    std::size_t p = 8;
    while (p < b.size()) {
      int tag = static_cast<unsigned char>(b[p]);
      // This is the same byte end() appends. Everything after it is the document.
      if (tag == 0x03) {
        req.data = b.substr(p + 1);
        break;
      }
      // Tags below 0x10 are single bytes with no name or value, so they are stepped over.
      if (tag < 0x10) {
        ++p;
        continue;
      }
      int nlen = be16(b, p + 1);
      std::string name = b.substr(p + 3, static_cast<std::size_t>(nlen));
      int vlen = be16(b, p + 3 + nlen);
      std::string value = b.substr(p + 5 + nlen, static_cast<std::size_t>(vlen));
      // A 4-byte integer becomes decimal text (00 00 00 2A gives "42"), and a 1-byte value under
      // tag 0x22 becomes "true" or "false".
      if (tag == 0x21 && vlen == 4) value = std::to_string((be16(value, 0) << 16) | be16(value, 2));
      if (tag == 0x22 && vlen == 1) value = value[0] ? "true" : "false";
      // Entries with an empty name, and repeats of a name already seen, are skipped, so each
      // attribute keeps only its first value.
      if (!name.empty() && !req.attrs.count(name)) req.attrs[name] = value;
      p += 5 + static_cast<std::size_t>(nlen) + static_cast<std::size_t>(vlen);
    }
    return id;
  }

  static void write(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
      // kill the test. Any error simply stops the write.
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listen_ = -1, port_ = 0;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> conns_;
  std::vector<IppRequest> requests_;
  std::thread acceptor_;
};

// A spooler that knows the queues Receipts and Front (the default), and takes every job as 42.
std::string good_spooler(const IppRequest& r, int id) {
  switch (r.op) {
    case kGetDefault:
      return IppResponse(kOk, id).group(0x04).attr(0x42, "printer-name", "Front").end();
    case kCreateJob: {
      std::string uri = r.attrs.count("printer-uri") ? r.attrs.at("printer-uri") : "";
      // Only the two known queues are accepted. Any other printer-uri gets the not-found status
      // with a message that SpoolerRefusalsBecomeSpoolerErrors expects to see in the error text.
      if (uri.find("/printers/Receipts") == std::string::npos && uri.find("/printers/Front") == std::string::npos)
        return IppResponse(kNotFound, id).attr(0x41, "status-message", "The printer or class does not exist.").end();
      return IppResponse(kOk, id).group(0x02).integer("job-id", 42).end();
    }
    default:
      return IppResponse(kOk, id).end();
  }
}

class SpoolerPrint : public ::testing::Test {
 protected:
  void SetUp() override { cupsSetServer(nullptr); }
  void TearDown() override { cupsSetServer(nullptr); }
  void use(const FakeSpooler& spooler) { cupsSetServer(spooler.server().c_str()); }

  // A user or machine default printer must not stand in for the spooler's own.
  qb::test::TempDir home_;
  // Members are initialised in declaration order, so home_ exists before HOME is pointed at it.
  qb::test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  qb::test::ScopedEnv lpdest_{"LPDEST", nullptr};
  qb::test::ScopedEnv printer_{"PRINTER", nullptr};
};

std::string sample_bytes() {
  Receipt r;
  r.shop_name = "Ромашка";
  r.lines = {{"Чай", 1, "шт", 5, 5}};
  r.total = 5;
  r.drawer = true;
  r.labels = labels_for("ru");
  return build_receipt(r);
}

TEST_F(SpoolerPrint, RawJobReachesTheNamedQueue) {
  FakeSpooler spooler(good_spooler);
  use(spooler);
  std::string bytes = sample_bytes();
  // A named queue takes exactly two requests, creating the job and sending the document, with no
  // default-printer lookup.
  EXPECT_EQ(send(bytes, "windows", "Receipts"), "windows Receipts");

  auto reqs = spooler.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].op, kCreateJob);
  EXPECT_EQ(reqs[0].attrs["job-name"], "Quobanta receipt");
  EXPECT_EQ(reqs[1].op, kSendDocument);
  EXPECT_EQ(reqs[1].attrs["job-id"], "42");
  EXPECT_EQ(reqs[1].attrs["document-format"], "application/vnd.cups-raw");  // no filter touches ESC/POS
  EXPECT_EQ(reqs[1].attrs["last-document"], "true");
  EXPECT_TRUE(reqs[1].data == bytes) << reqs[1].data.size() << " of " << bytes.size() << " bytes";
}

TEST_F(SpoolerPrint, EmptyNameUsesTheDefaultPrinter) {
  FakeSpooler spooler(good_spooler);
  use(spooler);
  EXPECT_EQ(send(sample_bytes(), "windows", ""), "windows Front");
  auto reqs = spooler.requests();
  // An empty name adds the default-printer lookup first, three requests in all, and the job then
  // goes to the queue that lookup returned.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].op, kGetDefault);
  EXPECT_NE(reqs[1].attrs["printer-uri"].find("/printers/Front"), std::string::npos);
}

TEST_F(SpoolerPrint, SpoolerRefusalsBecomeSpoolerErrors) {
  FakeSpooler spooler([](const IppRequest& r, int id) {
    // Answering the default lookup with not-found makes the empty queue name fail with "no default
    // printer is set".
    if (r.op == kGetDefault) return IppResponse(kNotFound, id).end();
    return good_spooler(r, id);
  });
  use(spooler);
  struct Case {
    const char* queue;
    std::string message;
  } cases[] = {
      {"Nope", "printer 'Nope' refused the job: The printer or class does not exist."},
      {"", "no default printer is set"},
  };
  for (const auto& c : cases) {
    try {
      send("x", "windows", c.queue);
      ADD_FAILURE() << "printed to '" << c.queue << "'";
    } catch (const PrintError& e) {
      EXPECT_EQ(e.kind(), kSpoolerError);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A job the spooler opened but could not finish is cancelled, not left waiting in the queue.
TEST_F(SpoolerPrint, AFailedDocumentCancelsItsJob) {
  FakeSpooler spooler([](const IppRequest& r, int id) {
    if (r.op == kSendDocument) return IppResponse(kInternalError, id).end();
    return good_spooler(r, id);
  });
  use(spooler);
  try {
    send(sample_bytes(), "windows", "Receipts");
    FAIL() << "a failed document was reported as printed";
  } catch (const PrintError& e) {
    EXPECT_EQ(e.kind(), kSpoolerError);
    EXPECT_EQ(std::string(e.what()).rfind("printing to 'Receipts' failed: ", 0), 0u) << e.what();
  }
  auto reqs = spooler.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The cancel follows the failed document send and names the job id that the create returned.
  EXPECT_EQ(reqs[2].op, kCancelJob);
  EXPECT_EQ(reqs[2].attrs["job-id"], "42");
}

TEST_F(SpoolerPrint, NoSpoolerRunning) {
  qb::test::TempDir dir;
  // The socket path lies in a fresh empty directory, so nothing listens there and connecting must
  // fail.
  std::string socket = (dir.path() / "cups.sock").string();
  cupsSetServer(socket.c_str());
  try {
    send("x", "windows", "Receipts", 1.0);
    FAIL() << "printed without a spooler";
  } catch (const PrintError& e) {
    EXPECT_EQ(e.kind(), kSpoolerError);
    EXPECT_EQ(std::string(e.what()).rfind("cannot reach the print spooler: ", 0), 0u) << e.what();
  }
  // With the spooler unreachable, installed_printers() reports an empty list instead of throwing.
  EXPECT_TRUE(installed_printers().empty());
}

TEST_F(SpoolerPrint, QueueNamesAreCheckedBeforeTheSpoolerIsAsked) {
  for (std::string name : std::vector<std::string>{"two words", "a/b", "a#b", "a\\b", "q?", "tab\tname", std::string(128, 'p')}) {
    try {
      make_transport("windows", name);
      ADD_FAILURE() << name;
    } catch (const PrintError& e) {
      EXPECT_EQ(e.kind(), kSettingsError) << name;
    }
  }
  EXPECT_EQ(make_transport("windows", std::string(127, 'p'))->description(), "windows " + std::string(127, 'p'));
}

TEST_F(SpoolerPrint, InstalledPrintersAreSortedWithoutDuplicates) {
  FakeSpooler spooler([](const IppRequest& r, int id) {
    // Only the printer-list request is answered. Each printer is its own group, and the name
    // repeated in a later group must appear once in the sorted result.
    if (r.op != kGetPrinters) return IppResponse(kNotFound, id).end();
    return IppResponse(kOk, id)
        .group(0x04).attr(0x42, "printer-name", "Zebra_Kitchen").attr(0x45, "printer-uri-supported", "ipp://x/printers/Zebra_Kitchen")
        .group(0x04).attr(0x42, "printer-name", "Front")
        .group(0x04).attr(0x42, "printer-name", "Zebra_Kitchen")
        .end();
  });
  use(spooler);
  EXPECT_EQ(installed_printers(), (std::vector<std::string>{"Front", "Zebra_Kitchen"}));
}

}  // namespace
}  // namespace qb::escpos
