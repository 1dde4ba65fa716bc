// Thermal printing through the routes: the bytes a printer on the loopback interface receives,
// who may print, the refusals, and the printer test page.
#include "escpos/helpers.h"
#include "escpos/receipt.h"
#include "receipts/receipts.h"
#include "receipts_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

std::string hex(std::string_view bytes) { return escpos::test::to_hex(bytes); }

class ThermalPrint : public ReceiptsTest {
 protected:
  FakePrinter printer;
  int64_t tea = 0;

  ThermalPrint() {
    tea = item("TEA", "Tea", "pcs");
    stock(tea, 20, 10);
  }
  int64_t simple_sale() { return sell(cart({line(tea, 1, 15)}, {tender("cash", 15, cash)}, walk_in)); }
  Result print(TestClient& as, int64_t sid) { return as.post_json("/receipt/" + std::to_string(sid) + "/print-thermal", json::object()); }
};

// 3 x 1.115 is 3.3449999999999998 in binary: the till shows 3.35, and so must the books, the drawer,
// the receipt page and the paper.
TEST_F(ThermalPrint, ASaleShowsPostsAndPrintsTheSameCents) {
  thermal_to(printer.target());
  const int64_t gum = item("GUM", "Gum", "pcs");
  stock(gum, 10, 0.5);
  const int64_t sid = sell(cart({line(gum, 3, 1.115)}, {tender("cash", 3 * 1.115, cash)}, walk_in));
  const std::string id = std::to_string(sid);
  EXPECT_EQ(text("SELECT printf('%.17g|%.17g|%.17g', line_total_tmt, (SELECT total_tmt FROM sale WHERE id = " + id +
                 "), (SELECT paid_tmt FROM sale WHERE id = " + id + ")) FROM sale_line WHERE sale_id = " + id),
            "3.35|3.35|3.35");
  EXPECT_EQ(text("SELECT printf('%.17g', amount_tmt) FROM cash_move WHERE source_id = " + id), "3.35");
  EXPECT_EQ(text("SELECT printf('%.17g', amount_tmt) FROM sale_payment WHERE sale_id = " + id), "3.35");
  EXPECT_EQ(text("SELECT COUNT(*) FROM ledger WHERE source_table = 'sale' AND source_id = " + id), "0");
  EXPECT_EQ(text("SELECT printf('%.17g', SUM(debit_tmt)) FROM gl_entry WHERE source_table = 'sale' AND source_id = " +
                 id + " AND coa_code = '1000'"),
            "3.35");

  const std::string html = admin.get("/receipt/" + id).body;
  EXPECT_EQ(element_text(html, "receipt-total"), "3.35 TMT");
  EXPECT_NE(html.find("<span>3.35</span>"), std::string::npos);

  ASSERT_EQ(print(admin, sid).status, 200);
  const auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("3.35"), std::string::npos);
  EXPECT_EQ(jobs[0].find("3.34"), std::string::npos);
}

TEST_F(ThermalPrint, ThePrinterReceivesTheSaleInTheCashiersLanguage) {
  setting("shop_name", "Чайхана");
  setting("shop_city", "Ашхабад");
  setting("shop_phone1", "+993 12 345678");
  setting("shop_phone2", "+993 65 000000");
  exec("UPDATE account SET name = 'Main till' WHERE id = " + std::to_string(cash));
  thermal_to(printer.target(), "58", true);
  const int64_t green = item("GRN", "Зелёный чай", "kg"), cup = item("CUP", "Cup", "pcs");
  stock(green, 10, 8);
  stock(cup, 10, 2);

  co.add_user(admin, "ayna", "cashier", {"sales"});
  exec("UPDATE app_user SET full_name = 'Aýna Kassir' WHERE username = 'ayna'");
  TestClient browser = co.sign_in("ayna");
  browser.post_form("/settings/lang", {{"lang", "ru"}});
  TestClient till(*co.app, false);
  till.cookies = browser.cookies;
  auto posted = till.post_json("/pos/sale",
                               cart({line(green, 1.5, 12), line(cup, 2, 5, 1)}, {tender("cash", 20, cash)}, cust, 2));
  ASSERT_EQ(posted.status, 200) << posted.body;
  const int64_t sid = posted.json_body().at("sale_id").get<int64_t>();

  const std::string footprint = "SELECT (SELECT COUNT(*) FROM audit) || '/' || (SELECT COUNT(*) FROM gl_entry) || '/' || "
                                "(SELECT COUNT(*) FROM ledger) || '/' || (SELECT COUNT(*) FROM app_setting)";
  const std::string before = text(footprint);
  auto r = print(till, sid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(text(footprint), before);  // printing writes nothing
  EXPECT_EQ(r.json_body(), (json{{"printed", true}, {"via", "network " + printer.target()}}));

  escpos::Receipt e;
  e.shop_name = "Чайхана";
  e.shop_city = "Ашхабад";
  e.shop_phone1 = "+993 12 345678";
  e.shop_phone2 = "+993 65 000000";
  e.doc_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(sid));
  e.doc_date = text("SELECT doc_date || ' ' || substr(created_at, 12, 5) FROM sale WHERE id = " + std::to_string(sid));
  e.customer_name = "Aýna Myradowa";
  e.cashier_name = "Aýna Kassir";
  e.lines = {{"Зелёный чай", 1.5, "kg", 12, 18}, {"Cup", 2, "pcs", 5, 9}};
  e.subtotal = 27;
  e.discount = 2;
  e.total = 25;
  e.primary = "TMT";
  e.payments = {{"Наличные (Main till)", 20}};
  e.change = 0;
  e.added_debt = 5;
  e.customer_balance = 5;
  e.width = 58;
  e.drawer = true;
  e.labels = escpos::labels_for("ru");
  const auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(hex(jobs[0]), hex(escpos::build_receipt(e)));
  EXPECT_EQ(hex(jobs[0].substr(0, 5)), "1B 40 1B 74 11");  // Cyrillic: CP866
  EXPECT_NE(jobs[0].find("\x1b\x70\x00\x19\xfa", 0, 5), std::string::npos);
}

TEST_F(ThermalPrint, OnlyTheTillsRolesWithTheSalesSectionPrint) {
  thermal_to(printer.target());
  const int64_t sid = simple_sale();
  struct Case {
    const char* name;
    const char* role;
    std::vector<std::string> sections;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {"looker", "viewer", {}, 403, "Forbidden \xE2\x80\x94 your role can't do this"},
      {"stocker", "cashier", {"warehouse"}, 403, "Your access level doesn't include this section"},
      {"seller", "cashier", {"sales"}, 200, nullptr},
      {"chief", "manager", {}, 200, nullptr},
  };
  std::size_t printed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient u = user(c.name, c.role, c.sections);
    auto r = print(u, sid);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.detail) EXPECT_EQ(r.json_body().at("detail"), c.detail);
    else ++printed;
  }
  EXPECT_EQ(printer.jobs(printed).size(), printed);  // a refusal never reaches the printer

  TestClient stranger(*co.app, false);
  EXPECT_EQ(print(stranger, sid).status, 303);
  EXPECT_EQ(printer.jobs().size(), printed);
}

TEST_F(ThermalPrint, FailuresAnswer502AndNothingElse) {
  const int64_t sid = simple_sale();
  struct Case {
    const char* transport;
    std::string target;
    std::string detail_start;
  };
  const Case cases[] = {
      {"network", "127.0.0.1:" + std::to_string(closed_port()), "network error: "},
      {"network", "127.0.0.1:70000", "printer settings error: invalid printer port: '70000'"},
      // A serial target must name a serial device: a file is never opened, let alone created.
      {"serial", "/tmp/receipt.bin", "printer settings error: not a serial port: '/tmp/receipt.bin'"},
      {"windows", "NoSuchPrinterHere", "spooler error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    setting("printer_transport", c.transport);
    setting("printer_target", c.target);
    auto r = print(script, sid);
    EXPECT_EQ(r.status, 502);
    const std::string detail = r.json_body().value("detail", "");
    EXPECT_EQ(detail.substr(0, c.detail_start.size()), c.detail_start) << detail;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/receipt.bin"));
}

TEST_F(ThermalPrint, AVoidedSaleReprintsAndAMissingOneIs404) {
  thermal_to(printer.target());
  const int64_t sid = simple_sale();
  ASSERT_EQ(admin.post_form("/sales/" + std::to_string(sid) + "/delete", {}).status, 303);
  EXPECT_EQ(print(script, sid).status, 200);
  EXPECT_EQ(print(script, 999999).status, 404);
  const auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find(text("SELECT doc_no FROM sale WHERE id = " + std::to_string(sid))), std::string::npos);
}

// With nothing stored the page prints through the browser, and a thermal print goes to the
// printer's usual place: port 9100 of this machine.
TEST_F(ThermalPrint, NoSettingsMeansTheLocalPort9100) {
  FakePrinter usual(9100);
  if (!usual.listening()) GTEST_SKIP() << "port 9100 is taken on this machine";
  const int64_t sid = simple_sale();
  EXPECT_NE(admin.get("/receipt/" + std::to_string(sid)).body.find("data-thermal=\"0\""), std::string::npos);
  auto r = print(script, sid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body().at("via"), "network 127.0.0.1:9100");
  EXPECT_EQ(usual.jobs(1).size(), 1u);
}

TEST_F(ThermalPrint, TheTestPagePrintsWhateverTheMode) {
  setting("printer_mode", "browser");
  setting("printer_target", printer.target());
  setting("printer_width", "80");
  setting("printer_drawer", "1");
  setting("shop_name", "Gül Dükany");
  auto r = script.post_json("/settings/printer/test", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body(), (json{{"printed", true}, {"via", "network " + printer.target()}}));
  exec("DELETE FROM app_setting WHERE key = 'shop_name'");
  setting("printer_width", "58");
  setting("printer_drawer", "0");
  ASSERT_EQ(script.post_json("/settings/printer/test", json::object()).status, 200);

  const auto jobs = printer.jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(hex(jobs[0]), hex(escpos::build_test_page({"Gül Dükany", 80, true, escpos::labels_for("en")})));
  EXPECT_EQ(hex(jobs[1]), hex(escpos::build_test_page({"Quobanta", 58, false, escpos::labels_for("en")})));

  TestClient till = user("till", "cashier", {"sales"});
  EXPECT_EQ(till.post_json("/settings/printer/test", json::object()).status, 403);
  setting("printer_target", "127.0.0.1:" + std::to_string(closed_port()));
  auto failed = script.post_json("/settings/printer/test", json::object());
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json_body().value("detail", "").rfind("network error: ", 0), 0u) << failed.body;
  EXPECT_EQ(printer.jobs().size(), 2u);
}

TEST(ThermalPrintCloud, BothPrintRoutesRefuse) {
  Company co(true);
  install_receipts(*co.app);
  TestClient browser = co.sign_up();
  TestClient c(*co.app, false);
  c.cookies = browser.cookies;
  auto r = c.post_json("/receipt/1/print-thermal", json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().at("detail"), "Thermal printing runs on the shop machine (desktop mode), not in the cloud.");
  r = c.post_json("/settings/printer/test", json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().at("detail"), "Thermal printing is desktop-only.");
  EXPECT_TRUE(installed_printers(co.app->config()).empty());
}

}  // namespace
