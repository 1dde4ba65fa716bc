// A signed-in shop with stock to sell and a stand-in receipt printer on the loopback interface.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/shop.h"

namespace qb::test {

// A "printer" listening on 127.0.0.1: every connection's bytes, read until the sender closes.
class FakePrinter {
 public:
  FakePrinter();  // any free port
  explicit FakePrinter(int port);  // a given port; listening() says whether it could be had
  ~FakePrinter();
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every connection so far, waiting (up to 5 s) until `at_least` have been read in full.
  std::vector<std::string> jobs(std::size_t at_least = 0);

 private:
  void open(int port);
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closed_port();

// The text of the element with id="id": from after its opening tag to the next "<".
std::string element_text(const std::string& html, const std::string& id);
bool has_element(const std::string& html, const std::string& id);

class ReceiptsTest : public ShopTest {
 protected:
  int64_t cust = 0;

  ReceiptsTest();

  int64_t item(const std::string& code, const std::string& name, const std::string& uom);
  // Opening stock in MAIN.
  void stock(int64_t item, double qty, double cost) { ShopTest::stock(item, main_wh, qty, cost); }
  static json line(int64_t item, double qty, double price, double discount = 0);
  static json tender(const std::string& method, double amount, int64_t account);
  json cart(json lines, json payments, int64_t customer, double discount_total = 0) const;
  // POST /pos/sale as the till does; the sale id.
  int64_t sell(const json& body);
  // A signed-in client of a new user (JSON answers unless `browser`), language English.
  TestClient user(const std::string& username, const std::string& role, const std::vector<std::string>& sections = {},
                  bool browser = false) {
    return ShopTest::user(username, role, sections, !browser);
  }
  // Thermal printing to the given target.
  void thermal_to(const std::string& target, const std::string& width = "80", bool drawer = false);
};

}  // namespace qb::test
