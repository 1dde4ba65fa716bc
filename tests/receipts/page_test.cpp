// The receipt page: what it shows of a sale, who may open it, and what it is given of the company.
#include "receipts/internal.h"
#include "receipts/receipts.h"
#include "receipts_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// Fixture for the page tests; it adds nothing to ReceiptsTest.
class ReceiptPage : public ReceiptsTest {};

// Shop settings, the till's account name and the cashier's full name are set so that every header
// field can be checked against known text.
TEST_F(ReceiptPage, ShowsTheSaleAsItPrints) {
  setting("shop_name", "Gül Dükany");
  setting("shop_city", "Aşgabat");
  setting("shop_phone1", "+993 12 345678");
  // An empty second phone leaves receipt-phones with the first number alone.
  setting("shop_phone2", "");
  exec("UPDATE account SET name = 'Main till' WHERE id = " + std::to_string(cash));
  exec("UPDATE app_user SET full_name = 'Aýna Kassir' WHERE username = 'admin'");
  // The cup's name holds angle brackets to check that it is escaped.
  const int64_t tea = item("TEA", "Green tea", "kg"), cup = item("CUP", "Cup <blue>", "pcs");
  stock(tea, 10, 8);
  stock(cup, 10, 2);
  // 1.5 kg × 12 = 18; 2 cups × 5 − 1 = 9; subtotal 27, less 2 = 25; 20 in cash, 5 on account.
  const int64_t sid = sell(cart({line(tea, 1.5, 12), line(cup, 2, 5, 1)}, {tender("cash", 20, cash)}, cust, 2));

  auto r = admin.get("/receipt/" + std::to_string(sid));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string& html = r.body;
  EXPECT_EQ(element_text(html, "receipt-shop"), "Gül Dükany");
  EXPECT_EQ(element_text(html, "receipt-city"), "Aşgabat");
  EXPECT_EQ(element_text(html, "receipt-phones"), "+993 12 345678");
  // Number and date are read back from the sale row; the date is doc_date followed by the HH:MM
  // taken from created_at, characters 12 to 16.
  EXPECT_EQ(element_text(html, "receipt-no"), text("SELECT doc_no FROM sale WHERE id = " + std::to_string(sid)));
  EXPECT_EQ(element_text(html, "receipt-date"),
            text("SELECT doc_date || ' ' || substr(created_at, 12, 5) FROM sale WHERE id = " + std::to_string(sid)));
  EXPECT_EQ(element_text(html, "receipt-customer"), "Aýna Myradowa");
  EXPECT_EQ(element_text(html, "receipt-cashier"), "Aýna Kassir");
  // Lines in cart order; a name is text, never markup.
  const auto tea_at = html.find("Green tea"), cup_at = html.find("Cup &lt;blue&gt;");
  ASSERT_NE(tea_at, std::string::npos);
  ASSERT_NE(cup_at, std::string::npos);
  EXPECT_LT(tea_at, cup_at);
  // The unescaped name must appear nowhere in the page.
  EXPECT_EQ(html.find("Cup <blue>"), std::string::npos);
  EXPECT_NE(html.find("1.5 kg × 12.00"), std::string::npos);
  EXPECT_NE(html.find("2 pcs × 5.00 − 1.00"), std::string::npos);
  EXPECT_EQ(element_text(html, "receipt-subtotal"), "27.00");
  // The discount is shown with a minus sign, not a hyphen.
  EXPECT_EQ(element_text(html, "receipt-discount"), "−2.00");
  EXPECT_EQ(element_text(html, "receipt-total"), "25.00 TMT");
  EXPECT_NE(html.find("<span>Cash (Main till)</span><span>20.00</span>"), std::string::npos);
  // Tendered 20 of 25: no change row, and the missing 5 appears both as on account and as total
  // owed.
  EXPECT_FALSE(has_element(html, "receipt-change"));
  EXPECT_NE(html.find("<span>On account</span><span>5.00</span>"), std::string::npos);
  EXPECT_NE(html.find("<span>Total owed</span><span>5.00 TMT</span>"), std::string::npos);
  EXPECT_NE(html.find("≈ 1.25 EUR"), std::string::npos);  // 25 at 20 TMT per EUR
  EXPECT_NE(html.find("data-thermal=\"0\""), std::string::npos);  // no printer settings: browser printing
  // With no paper width set, the page uses the 80 mm paper class.
  EXPECT_NE(html.find("qb-paper-80"), std::string::npos);
  // A posted sale carries no void marker.
  EXPECT_EQ(html.find("class=\"qb-r-void\""), std::string::npos);
}

// Each case sells one tea at 100 to a new customer and checks which of the change, debt and
// balance rows appear and what they show.
TEST_F(ReceiptPage, ChangeOnAccountAndBalanceRows) {
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 10, 10);
  struct Case {
    double paid;
    // A null field means that row must be absent from the page.
    const char* change;  // null: no row
    const char* debt;
    const char* balance;
  };
  // A customer's balance is the running balance after all of their documents, so each case
  // uses a customer of its own.
  const Case cases[] = {{150, "50.00", nullptr, "-50.00 TMT"},
                        {99.995, nullptr, nullptr, nullptr},  // tendered in cents: 100.00, nothing owed
                        {100, nullptr, nullptr, nullptr},
                        {60, nullptr, "40.00", "40.00 TMT"}};
  // The counter makes each new party's code unique, from C-91 to C-94.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paid);
    exec("INSERT INTO party(code, type, name) VALUES('C-9" + std::to_string(++n) + "', 'C', 'Buyer')");
    // The new party's id is read back as the highest id.
    const int64_t buyer = std::stoll(text("SELECT MAX(id) FROM party"));
    const int64_t sid = sell(cart({line(tea, 1, 100)}, {tender("cash", c.paid, cash)}, buyer));
    const std::string html = admin.get("/receipt/" + std::to_string(sid)).body;
    EXPECT_EQ(has_element(html, "receipt-change"), c.change != nullptr);
    if (c.change) EXPECT_NE(html.find("<span>Change</span><span>" + std::string(c.change)), std::string::npos);
    EXPECT_EQ(has_element(html, "receipt-debt"), c.debt != nullptr);
    if (c.debt) EXPECT_NE(html.find("<span>On account</span><span>" + std::string(c.debt)), std::string::npos);
    EXPECT_EQ(has_element(html, "receipt-balance"), c.balance != nullptr);
    if (c.balance) EXPECT_NE(html.find("<span>" + std::string(c.balance) + "</span>"), std::string::npos);
  }
}

// A sale voided through its delete form still opens with 200, carries the void marker and keeps
// its total of 15.
TEST_F(ReceiptPage, AVoidedSaleStillOpensMarkedReversed) {
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 5, 10);
  const int64_t sid = sell(cart({line(tea, 1, 15)}, {tender("cash", 15, cash)}, walk_in));
  ASSERT_EQ(admin.post_form("/sales/" + std::to_string(sid) + "/delete", {}).status, 303);
  auto r = admin.get("/receipt/" + std::to_string(sid));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("class=\"qb-r-void\""), std::string::npos);
  EXPECT_EQ(element_text(r.body, "receipt-total"), "15.00 TMT");
}

// Access is settled by the user's sections, not by role alone, as the cases show.
TEST_F(ReceiptPage, WhoMayOpenIt) {
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 5, 10);
  const int64_t sid = sell(cart({line(tea, 1, 15)}, {tender("cash", 15, cash)}, walk_in));
  const std::string path = "/receipt/" + std::to_string(sid);
  struct Case {
    const char* name;
    const char* role;
    std::vector<std::string> sections;
    int status;
  };
  const Case cases[] = {{"till", "cashier", {"sales"}, 200},
                        {"viewer", "viewer", {}, 200},  // all sections: the page is the section's, not the role's
                        {"stock", "cashier", {"warehouse"}, 403},
                        {"boss", "admin", {"warehouse"}, 200}};  // administrators pass every section
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient u = user(c.name, c.role, c.sections, true);
    auto r = u.get(path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) EXPECT_NE(r.body.find("Your access level doesn&#39;t include this section"), std::string::npos) << r.body;
  }
  // A client that is not signed in is redirected to the login page.
  TestClient stranger(*co.app);
  auto r = stranger.get(path);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/login");
  // An unknown sale id gives 404.
  EXPECT_EQ(admin.get("/receipt/999999").status, 404);
}

// With a thermal target and a 58 mm width, the print button posts to the print-thermal URL, and
// both the paper class and the CSS page size follow the width.
TEST_F(ReceiptPage, ThermalModeSendsThePrintButtonToThePrinter) {
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 5, 10);
  const int64_t sid = sell(cart({line(tea, 1, 15)}, {tender("cash", 15, cash)}, walk_in));
  thermal_to("127.0.0.1:9100", "58");
  const std::string html = admin.get("/receipt/" + std::to_string(sid)).body;
  EXPECT_NE(html.find("data-thermal=\"1\""), std::string::npos);
  EXPECT_NE(html.find("data-url=\"/receipt/" + std::to_string(sid) + "/print-thermal\""), std::string::npos);
  EXPECT_NE(html.find("qb-paper-58"), std::string::npos);
  EXPECT_NE(html.find("size: 58mm"), std::string::npos);
}

// The settings table also holds keys and secrets; a receipt is given the shop's identity only.
TEST_F(ReceiptPage, IsGivenOnlyTheShopIdentity) {
  // Beside the four shop keys and the logo etag, the settings hold a sync key and a printer
  // target, and neither may reach the receipt.
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 5, 10);
  const int64_t sid = sell(cart({line(tea, 1, 15)}, {tender("cash", 15, cash)}, walk_in));
  setting("shop_name", "Gül");
  setting("shop_city", "Mary");
  setting("logo_etag", "abc123def456");
  setting("sync_hq_key", "hq-secret-0123456789");
  setting("printer_target", "10.9.8.7:9100");

  Db d = db();
  // load_sale's result is checked for presence before it is dereferenced.
  auto sale = receipts::load_sale(d, sid);
  ASSERT_TRUE(sale);
  json view = receipts::receipt_view(d, *sale, receipts::shop_identity(d), "en");
  // The shop object has exactly these five keys; phones that were never set come out as empty
  // strings.
  json expected = {{"shop_name", "Gül"},
                   {"shop_city", "Mary"},
                   {"shop_phone1", ""},
                   {"shop_phone2", ""},
                   {"logo_etag", "abc123def456"}};
  EXPECT_EQ(view.at("shop"), expected);

  const std::string html = admin.get("/receipt/" + std::to_string(sid)).body;
  EXPECT_EQ(html.find("hq-secret-0123456789"), std::string::npos);
  EXPECT_EQ(html.find("10.9.8.7"), std::string::npos);
  // The logo is referenced by a URL that carries the etag as v, with the ampersand escaped in the
  // HTML.
  EXPECT_NE(html.find("/company/logo?kind=print&amp;v=abc123def456"), std::string::npos);
}

// A company created with Company(true) and signed up through its app must keep browser printing
// even when its settings ask for thermal.
TEST(ReceiptPageCloud, NeverOffersThermalPrinting) {
  Company co(true);
  install_receipts(*co.app);
  TestClient c = co.sign_up();
  {
    // The tenant database is opened directly to set the printer mode and to insert a sale without
    // going through the app.
    Db d = open_connection(tenant_db_path(co.app->config(), "bulut"));
    set_setting(d, "printer_mode", "thermal");
    // created_at is stored as NULL so the page has no time to show.
    d.exec("INSERT INTO sale(doc_no, customer_id, doc_date, status, total_tmt, created_at) "
           "SELECT 'S-20250315-0001', id, '2025-03-15', 'posted', 0, NULL FROM party WHERE code = 'WALK-IN'");
  }
  auto r = c.get("/receipt/1");
  ASSERT_EQ(r.status, 200) << r.body;
  // The thermal setting is ignored here: the page still prints through the browser.
  EXPECT_NE(r.body.find("data-thermal=\"0\""), std::string::npos);
  EXPECT_EQ(element_text(r.body, "receipt-date"), "2025-03-15");  // no stored time: the date alone
}

}  // namespace
