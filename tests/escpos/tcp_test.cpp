// Printing over TCP to a listener on the loopback interface standing in for the printer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "escpos/receipt.h"
#include "escpos/transport.h"
#include "helpers.h"

namespace qb::escpos {
namespace {

// A one-connection "printer": accepts, then either reads everything until the sender closes,
// or (stalled) holds the connection open without reading until released.
class FakePrinter {
 public:
  explicit FakePrinter(bool stalled = false) : stalled_(stalled) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stalled) {
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    received_ = std::async(std::launch::async, [this] { return serve(); });
  }
  ~FakePrinter() {
    release_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    if (received_.valid()) received_.wait();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string received() { return received_.get(); }

 private:
  std::string serve() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return {};
    std::string data;
    if (stalled_) {
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c);
    return data;
  }

  bool stalled_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> release_{false};
  std::future<std::string> received_;
};

Receipt sample_receipt(int lines) {
  Receipt r;
  r.shop_name = "Магазин";
  r.doc_no = "S-20240315-0001";
  for (int i = 0; i < lines; ++i) r.lines.push_back({"Чай зелёный " + std::to_string(i), 1.5, "кг", 12, 18});
  r.total = 18.0 * lines;
  r.primary = "TMT";
  r.drawer = true;
  r.labels = labels_for("ru");
  return r;
}

TEST(NetworkPrint, TheReceiptArrivesByteForByte) {
  for (int lines : {2, 3000}) {  // one segment, and far more than one socket buffer
    FakePrinter printer;
    std::string bytes = build_receipt(sample_receipt(lines));
    std::string via = send(bytes, "network", "127.0.0.1:" + std::to_string(printer.port()));
    EXPECT_EQ(via, "network 127.0.0.1:" + std::to_string(printer.port()));
    std::string got = printer.received();
    ASSERT_EQ(got.size(), bytes.size()) << lines;
    EXPECT_TRUE(got == bytes) << lines;
  }
}

TEST(NetworkPrint, PortOnlyTargetGoesToThisMachine) {
  FakePrinter printer;
  std::string page = build_test_page(TestPage{"Ромашка", 58, false, labels_for("ru")});
  EXPECT_EQ(send(page, "", ":" + std::to_string(printer.port())),
            "network 127.0.0.1:" + std::to_string(printer.port()));
  EXPECT_EQ(test::to_hex(printer.received()), test::to_hex(page));
}

TEST(NetworkPrint, NobodyListeningIsANetworkError) {
  // A port that was just free: bound, never listened on, closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  try {
    send("x", "network", "127.0.0.1:" + std::to_string(port), 2.0);
    FAIL() << "sent to a closed port";
  } catch (const PrintError& e) {
    EXPECT_EQ(e.kind(), kNetworkError);
    EXPECT_EQ(e.detail(), "network error: cannot connect to printer at 127.0.0.1:" + std::to_string(port) +
                              ": Connection refused");
  }
}

// A printer that stops taking data (paper out, jammed) must not hold the till forever.
TEST(NetworkPrint, APrinterThatStopsReadingTimesOut) {
  FakePrinter printer(/*stalled=*/true);
  std::string bytes(64 << 20, 'x');  // far beyond what the socket buffers can hold
  try {
    send(bytes, "network", "127.0.0.1:" + std::to_string(printer.port()), 0.3);
    FAIL() << "a stalled printer took 64 MB";
  } catch (const PrintError& e) {
    EXPECT_EQ(e.kind(), kTimeout);
    EXPECT_NE(std::string(e.what()).find("stopped taking data after"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qb::escpos
