/*
 * Runs test apps on real loopback sockets and gives the sync tests their helpers. Serving runs an
 * App's server on its own thread; Hq bundles a cloud company, a write key minted through its own
 * settings page and a Serving of that app. Relay is a second server that forwards to a target and,
 * under one mutex and condition variable, can hold pushes or drop one answer. SyncTest drives the
 * node through its HTTP forms, reads the resulting toast, and reads both ledgers straight from the
 * tenant databases.
 */
#include "sync_fixture.h"

#include <regex>

#include "support/documents.h"
#include "store/store.h"
#include "support/rows.h"

namespace qb::test {

Serving::Serving(App& app) : server_(app) {
  port_ = server_.bind_any_port("127.0.0.1");
  thread_ = std::thread([this] {
    server_.listen();
    finished_ = true;
  });
  // Up to 200 probes 10 ms apart, about two seconds, until the server answers a static file; if it
  // never does, construction goes on anyway.
  for (int i = 0; i < 200; ++i) {
    httplib::Client probe("127.0.0.1", port_);
    if (probe.Get("/static/style.css")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Serving::~Serving() {
  // Again until it ends: a stop that comes before the listening loop has started is lost.
  while (!finished_) {
    server_.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

std::string mint_key(TestClient& admin, const std::string& scope, const std::string& label) {
  auto r = admin.post_form("/settings/api-keys/create", {{"label", label}, {"scope", scope}});
  EXPECT_EQ(r.status, 200);
  // The token is lifted from the page by its shape: the prefix, a lowercase segment and 48 hex
  // digits; with no match the key is empty and the test fails.
  static const std::regex token(R"(qbk_[a-z0-9-]+_[0-9a-f]{48})");
  std::smatch m;
  if (!std::regex_search(r.body, m, token)) {
    ADD_FAILURE() << "no key on the page";
    return "";
  }
  return m.str();
}

// Members start in declaration order, so owner exists before mint_key uses it and the company's
// app exists before the server serves it.
Hq::Hq() : owner(co.sign_up("HQ Co")), key(mint_key(owner)), server(*co.app) {}

Db Hq::db() { return open_connection(tenant_db_path(co.app->config(), "hq-co")); }

std::map<std::string, double> Hq::net(const std::string& store_code) {
  Db d = db();
  std::map<std::string, double> out;
  // Only lines with a sync uid from the store with that code are summed; nets are rounded to six
  // places and accounts within 1e-9 of zero are left out.
  for (const auto& r : read_values(d,
                                   "SELECT g.coa_code, ROUND(SUM(g.debit_tmt - g.credit_tmt), 6) FROM gl_entry g "
                                   "JOIN store s ON s.id = g.store_id WHERE s.code = ? AND g.sync_uid IS NOT NULL "
                                   "GROUP BY g.coa_code HAVING ABS(SUM(g.debit_tmt - g.credit_tmt)) > 1e-9",
                                   {store_code}))
    out[r[0].text()] = r[1].number();
  return out;
}

int64_t Hq::lines() {
  Db d = db();
  return read_values(d, "SELECT COUNT(*) FROM gl_entry WHERE sync_uid IS NOT NULL")[0][0].id();
}

Relay::Relay(std::string target) : target_(std::move(target)) {
  // 13 << 20 is 13 MiB, the largest body the relay accepts.
  server_.set_payload_max_length(13 << 20);
  auto forward = [this](const httplib::Request& req, httplib::Response& res) {
    const bool push = req.path == "/api/v1/sync/push";
    bool lose = false;
    {
      std::unique_lock lk(mu_);
      // A push is counted and waiters woken before it blocks, so wait_for_pushes sees it arrive
      // even while held; lose_ is read and cleared under the same lock, so one order loses one
      // push's answer.
      if (push) {
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return !hold_; });
        lose = lose_;
        lose_ = false;
      }
    }
    httplib::Client hq(target_);
    httplib::Headers headers;
    // Only these two headers are passed on; req.target keeps any query string.
    for (const char* h : {"Authorization", "Content-Type"})
      if (req.has_header(h)) headers.emplace(h, req.get_header_value(h));
    httplib::Result r = req.method == "POST"
                            ? hq.Post(req.target, headers, req.body, req.get_header_value("Content-Type"))
                            : hq.Get(req.target, headers);
    // A lost answer still delivers the push to HQ; the node sees 502, as it does when HQ can't be
    // reached.
    if (!r || lose) {
      res.status = 502;
    } else {
      res.status = r->status;
      res.set_content(r->body, "application/json");
    }
    if (push) {
      std::lock_guard lk(mu_);
      ++answered_;
    }
  };
  server_.Post(".*", forward);
  server_.Get(".*", forward);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

Relay::~Relay() {
  // Held handlers are released first so none stays blocked on the condition variable while the
  // server stops and the thread is joined.
  release();
  server_.stop();
  thread_.join();
}

void Relay::hold_pushes() {
  std::lock_guard lk(mu_);
  hold_ = true;
}

void Relay::release() {
  std::lock_guard lk(mu_);
  hold_ = false;
  cv_.notify_all();
}

void Relay::lose_next_push_answer() {
  std::lock_guard lk(mu_);
  lose_ = true;
}

void Relay::wait_for_pushes(int n) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return arrived_ >= n; });
}

int Relay::pushes_answered() {
  std::lock_guard lk(mu_);
  return answered_;
}

SyncTest::SyncTest() {
  Db d = db();
  ensure_integration_schema(d);
}

std::string SyncTest::configure(const std::string& url, const std::string& key, const std::string& node) {
  auto r = admin.post_form("/settings/sync", {{"sync_hq_url", url}, {"sync_hq_key", key}, {"sync_node_code", node}},
                           {{"Referer", "/settings/sync"}});
  // The form answers with a 303 redirect; the message is read as the next toast.
  EXPECT_EQ(r.status, 303) << r.body;
  return toast(admin);
}

std::string SyncTest::sync_now(TestClient& as) {
  auto r = as.post_form("/sync/now", {}, {{"Referer", "/settings/sync"}});
  EXPECT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/settings/sync");
  return toast(as);
}

int64_t SyncTest::sale(int64_t item_id, double qty, double price, TestClient* as) {
  // Without a client the sale goes through script; the single cash payment equals qty × price, so
  // 1 at 10 pays 10.
  auto r = (as ? *as : script)
               .post_json("/pos/sale", {{"customer_id", walk_in},
                                        {"warehouse_id", main_wh},
                                        {"lines", {{{"item_id", item_id}, {"qty", qty}, {"unit_price", price}}}},
                                        {"payments", {{{"method", "cash"}, {"amount", qty * price}, {"account_id", cash}}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? r.json_body().at("sale_id").get<int64_t>() : 0;
}

int64_t SyncTest::item(const std::string& code, std::optional<std::string> barcode) {
  Db d = db();
  return insert_stored_item(d, {.code = code, .name = "Item " + code, .barcode = barcode, .retail = 10});
}

std::map<std::string, double> SyncTest::net() {
  Db d = db();
  std::map<std::string, double> out;
  // Unlike Hq::net, every line counts, synced or not.
  for (const auto& r : read_values(d,
                                   "SELECT coa_code, ROUND(SUM(debit_tmt - credit_tmt), 6) FROM gl_entry GROUP BY coa_code "
                                   "HAVING ABS(SUM(debit_tmt - credit_tmt)) > 1e-9"))
    out[r[0].text()] = r[1].number();
  return out;
}

}  // namespace qb::test
