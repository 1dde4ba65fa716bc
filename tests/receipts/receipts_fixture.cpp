#include "receipts_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "receipts/receipts.h"
#include "store/store.h"
#include "support/documents.h"

namespace qb::test {

// ---- The stand-in printer --------------------------------------------------------------------

FakePrinter::FakePrinter() { open(0); }
FakePrinter::FakePrinter(int port) { open(port); }

void FakePrinter::open(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void FakePrinter::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    ::close(c);
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(data));
  }
}

std::vector<std::string> FakePrinter::jobs(std::size_t at_least) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (jobs_.size() >= at_least || std::chrono::steady_clock::now() > until) return jobs_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string element_text(const std::string& html, const std::string& id) {
  const auto at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<absent>";
  const auto start = html.find('>', at) + 1;
  return html.substr(start, html.find('<', start) - start);
}

bool has_element(const std::string& html, const std::string& id) {
  return html.find("id=\"" + id + "\"") != std::string::npos;
}

// ---- The shop --------------------------------------------------------------------------------

ReceiptsTest::ReceiptsTest() {
  Db d = db();
  ensure_integration_schema(d);
  currencies("EUR", {{"2020-01-01", 20}});
  cust = party("C-0100", "C", "Aýna Myradowa");
}

int64_t ReceiptsTest::item(const std::string& code, const std::string& name, const std::string& uom) {
  Db d = db();
  return insert_stored_item(d, {.code = code, .name = name, .barcode = code, .uom = uom});
}

json ReceiptsTest::line(int64_t item_id, double qty, double price, double discount) {
  return {{"item_id", item_id}, {"qty", qty}, {"unit_price", price}, {"discount", discount}};
}

json ReceiptsTest::tender(const std::string& method, double amount, int64_t account) {
  return {{"method", method}, {"amount", amount}, {"account_id", account}};
}

json ReceiptsTest::cart(json lines, json payments, int64_t customer, double discount_total) const {
  return {{"customer_id", customer},
          {"warehouse_id", main_wh},
          {"lines", std::move(lines)},
          {"payments", std::move(payments)},
          {"discount_total", discount_total}};
}

int64_t ReceiptsTest::sell(const json& body) {
  auto r = script.post_json("/pos/sale", body);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return 0;
  return r.json_body().at("sale_id").get<int64_t>();
}

void ReceiptsTest::thermal_to(const std::string& target, const std::string& width, bool drawer) {
  setting("printer_mode", "thermal");
  setting("printer_transport", "network");
  setting("printer_target", target);
  setting("printer_width", width);
  setting("printer_drawer", drawer ? "1" : "0");
}

}  // namespace qb::test
