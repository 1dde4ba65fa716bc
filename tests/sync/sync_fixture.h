// Store sync over loopback: a headquarters company in cloud mode served on a real socket, a relay in
// front of it that can hold or lose answers, and a node (the set-up shop) that syncs with it.
#pragma once
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

#include "frame/server.h"
#include "support/shop.h"

namespace qb::test {

// An App served on a free loopback port until the object goes.
class Serving {
 public:
  explicit Serving(App& app);
  ~Serving();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  HttpServer server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  int port_ = 0;
};

// A key minted on the settings page of `admin`'s company; the token the page showed once.
std::string mint_key(TestClient& admin, const std::string& scope = "write", const std::string& label = "");

// Headquarters: a cloud company "HQ Co" with a write key, on a real socket.
struct Hq {
  Company co{true};
  TestClient owner;
  std::string key;
  Serving server;
  Hq();
  Db db();
  // Net (debit - credit) per account of the lines received for the store with that code.
  std::map<std::string, double> net(const std::string& store_code);
  int64_t lines();
};

// Stands between a node and HQ: forwards every request; on order it holds pushes until released,
// or forwards a push and then loses HQ's answer.
class Relay {
 public:
  explicit Relay(std::string target);
  ~Relay();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void hold_pushes();
  void release();
  void lose_next_push_answer();
  void wait_for_pushes(int n);  // until n pushes have arrived
  int pushes_answered();

 private:
  std::string target_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false, lose_ = false;
  int arrived_ = 0, answered_ = 0;
};

class SyncTest : public ShopTest {
 protected:
  Hq hq;
  SyncTest();
  // The sync form as the admin posts it; the toast it leads to.
  std::string configure(const std::string& url, const std::string& key, const std::string& node = "");
  // "Sync now" from the sync page; the toast it leads to ("<level>: <text>").
  std::string sync_now(TestClient& as);
  std::string sync_now() { return sync_now(admin); }
  // A cash sale at the till of `qty` of the item at `price`; its id.
  int64_t sale(int64_t item, double qty, double price, TestClient* as = nullptr);
  int64_t item(const std::string& code, std::optional<std::string> barcode = std::nullopt);
  std::map<std::string, double> net();  // the node's own ledger, per account
};

}  // namespace qb::test
