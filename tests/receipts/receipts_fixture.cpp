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

namespace {
TestClient ready(Company& co) {
  if (!co.app->router().match("GET", "/receipt/1").route) install_receipts(*co.app);
  TestClient admin = co.setup_admin();
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);
  return admin;
}
}  // namespace

ReceiptsTest::ReceiptsTest() : admin(ready(co)), script(*co.app, false) {
  script.cookies = admin.cookies;
  Db d = db();
  ensure_integration_schema(d);
  set_setting(d, "cur_primary", "TMT");
  set_setting(d, "cur_secondary", "EUR");
  d.exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2020-01-01', 'EUR', 20)");
  main_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  main_store = *query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  walk_in = *query_int(d, "SELECT id FROM party WHERE code = 'WALK-IN'");
  d.exec("INSERT INTO party(code, type, name) VALUES('C-0100', 'C', 'Aýna Myradowa')");
  cust = d.getLastInsertRowid();
}

void ReceiptsTest::TearDown() { expect_books_hold(); }

void ReceiptsTest::expect_books_hold() {
  Db d = db();
  SQLite::Statement q(d,
                      "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), COALESCE(SUM(debit_usd), 0), "
                      "COALESCE(SUM(credit_usd), 0) FROM gl_entry");
  q.executeStep();
  EXPECT_NEAR(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), 1e-6) << "primary debits != credits";
  EXPECT_NEAR(q.getColumn(2).getDouble(), q.getColumn(3).getDouble(), 1e-6) << "secondary debits != credits";
  SQLite::Statement inv(d,
                        "SELECT (SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '1300'), "
                        "(SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot)");
  inv.executeStep();
  EXPECT_NEAR(inv.getColumn(0).getDouble(), inv.getColumn(1).getDouble(), 1e-6) << "inventory account != lots";
}

std::string ReceiptsTest::text(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

void ReceiptsTest::exec(const std::string& sql) {
  Db d = db();
  d.exec(sql);
}

void ReceiptsTest::setting(const std::string& key, const std::string& value) {
  Db d = db();
  set_setting(d, key, value);
}

std::optional<std::string> ReceiptsTest::stored(const std::string& key) {
  Db d = db();
  return get_setting(d, key);
}

int64_t ReceiptsTest::item(const std::string& code, const std::string& name, const std::string& uom) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO item(code, name, barcode, uom, retail_tmt) VALUES(?, ?, ?, ?, 0)");
  q.bind(1, code);
  q.bind(2, name);
  q.bind(3, code);
  q.bind(4, uom);
  q.exec();
  return d.getLastInsertRowid();
}

void ReceiptsTest::stock(int64_t item_id, double qty, double cost) {
  DbScope scope;
  scope.current_store = main_store;
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  const int64_t id = create_lot(d, {.item_id = item_id,
                                    .warehouse_id = main_wh,
                                    .qty = qty,
                                    .unit_cost_tmt = cost,
                                    .unit_cost_usd = cost / 20.0,
                                    .fx_rate = 20.0,
                                    .received_at = "2025-03-01",
                                    .is_seed = true,
                                    .notes = "Opening inventory import"});
  post_gl(d, {.dated_at = "2025-03-01",
              .source_table = "open_bal_lot",
              .source_id = id,
              .debit_coa = "1300",
              .credit_coa = "9999",
              .amount_tmt = qty * cost,
              .memo = "opening stock"});
  tx.commit();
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

TestClient ReceiptsTest::user(const std::string& username, const std::string& role,
                              const std::vector<std::string>& sections, bool browser) {
  co.add_user(admin, username, role, sections);
  TestClient browser_client = co.sign_in(username);
  browser_client.post_form("/settings/lang", {{"lang", "en"}});
  if (browser) return browser_client;
  TestClient out(*co.app, false);
  out.cookies = browser_client.cookies;
  return out;
}

void ReceiptsTest::thermal_to(const std::string& target, const std::string& width, bool drawer) {
  setting("printer_mode", "thermal");
  setting("printer_transport", "network");
  setting("printer_target", target);
  setting("printer_width", width);
  setting("printer_drawer", drawer ? "1" : "0");
}

}  // namespace qb::test
