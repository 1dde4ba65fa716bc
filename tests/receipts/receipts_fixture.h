// A signed-in shop with stock to sell and a stand-in receipt printer on the loopback interface.
// After every test the books must balance in both currencies and the inventory account must
// equal the value of the lots.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access_fixture.h"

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

class ReceiptsTest : public ::testing::Test {
 protected:
  Company co;
  TestClient admin;   // browser
  TestClient script;  // the same admin session, answered in JSON
  int64_t main_wh = 0, main_store = 0, cash = 0, bank = 0, walk_in = 0, cust = 0;

  ReceiptsTest();
  void TearDown() override;
  void expect_books_hold();

  Db db() { return co.db(); }
  std::string text(const std::string& sql);  // "<none>" without a row
  void exec(const std::string& sql);
  void setting(const std::string& key, const std::string& value);
  std::optional<std::string> stored(const std::string& key);

  int64_t item(const std::string& code, const std::string& name, const std::string& uom);
  // Opening stock: a lot and its 1300 / 9999 pair.
  void stock(int64_t item, double qty, double cost);
  static json line(int64_t item, double qty, double price, double discount = 0);
  static json tender(const std::string& method, double amount, int64_t account);
  json cart(json lines, json payments, int64_t customer, double discount_total = 0) const;
  // POST /pos/sale as the till does; the sale id.
  int64_t sell(const json& body);
  // A signed-in client of a new user (JSON answers unless `browser`), language English.
  TestClient user(const std::string& username, const std::string& role, const std::vector<std::string>& sections = {},
                  bool browser = false);
  // Thermal printing to the given target.
  void thermal_to(const std::string& target, const std::string& width = "80", bool drawer = false);
};

}  // namespace qb::test
