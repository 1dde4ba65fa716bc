// Printer settings: what the form stores, who may change them, how they read back, and the page.
#include "receipts/receipts.h"
#include "receipts_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

class PrinterSettingsTest : public ReceiptsTest {
 protected:
  std::vector<std::string> stored_five() {
    std::vector<std::string> out;
    for (const char* k : {"printer_mode", "printer_transport", "printer_target", "printer_width", "printer_drawer"})
      out.push_back(stored(k).value_or("<absent>"));
    return out;
  }
};

TEST_F(PrinterSettingsTest, TheFormStoresAllFiveKeysCleaned) {
  struct Case {
    Fields form;
    std::vector<std::string> expect;  // mode, transport, target, width, drawer
  };
  const Case cases[] = {
      {{{"printer_mode", "thermal"}, {"printer_transport", "serial"}, {"printer_target", "  COM3:19200 "},
        {"printer_width", "58"}, {"printer_drawer", "1"}},
       {"thermal", "serial", "COM3:19200", "58", "1"}},
      // Values outside the allowed ones fall back to the defaults.
      {{{"printer_mode", "laser"}, {"printer_transport", "usb"}, {"printer_width", "72"}, {"printer_drawer", "yes"}},
       {"browser", "network", "", "80", "0"}},
      {{{"printer_transport", "Windows"}, {"printer_target", "Receipts"}, {"printer_drawer", "on"}},
       {"browser", "windows", "Receipts", "80", "1"}},
      {{{"printer_drawer", "true"}}, {"browser", "network", "", "80", "1"}},
      // Nothing sent: every key is still written, with its default.
      {{}, {"browser", "network", "", "80", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect[0] + "/" + c.expect[1] + "/" + c.expect[3]);
    auto r = admin.post_form("/settings/printer", c.form);
    ASSERT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/settings/company#printer");
    EXPECT_EQ(stored_five(), c.expect);
  }
  EXPECT_NE(next_page(admin, "/settings/company").find("Settings saved"), std::string::npos);
}

// The printer card lives on the company settings page: the old page's address leads there, and a
// save returns there whatever a Referer names.
TEST_F(PrinterSettingsTest, TheOldPageAndEverySaveLeadToTheCompanyPage) {
  auto page = admin.get("/settings/printer");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.location(), "/settings/company#printer");
  for (const char* referer : {"/settings/printer", "/dashboard", "https://elsewhere.example/settings/company"}) {
    SCOPED_TRACE(referer);
    auto r = admin.post_form("/settings/printer", {{"printer_mode", "browser"}},
                             {{"Referer", referer}, {"Host", "127.0.0.1"}});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/settings/company#printer");
  }
}

TEST_F(PrinterSettingsTest, ReadingFillsDefaultsAndDistrustsStoredValues) {
  Db d = db();
  PrinterSettings none = printer_settings(d);
  EXPECT_EQ(none.mode, "browser");
  EXPECT_EQ(none.transport, "network");
  EXPECT_EQ(none.target, "");
  EXPECT_EQ(none.width, "80");
  EXPECT_FALSE(none.drawer);
  set_setting(d, "printer_mode", "thermal");
  set_setting(d, "printer_transport", "usb");
  set_setting(d, "printer_width", "72");
  set_setting(d, "printer_drawer", "on");
  set_setting(d, "printer_target", " 10.0.0.5 ");
  PrinterSettings odd = printer_settings(d);
  EXPECT_EQ(odd.mode, "thermal");
  EXPECT_EQ(odd.transport, "network");
  EXPECT_EQ(odd.width, "80");
  EXPECT_FALSE(odd.drawer);  // only "1" is stored for on
  EXPECT_EQ(odd.target, "10.0.0.5");
}

TEST_F(PrinterSettingsTest, AdministratorsAndManagersOnly) {
  struct Case {
    const char* name;
    const char* role;
    std::vector<std::string> sections;
    int status;
  };
  const Case cases[] = {{"mgr", "manager", {}, 303},
                        {"mgr_sales", "manager", {"sales"}, 403},  // /settings is the admin section
                        {"boss", "admin", {"sales"}, 303},         // administrators pass every section
                        {"till", "cashier", {}, 403},
                        {"looker", "viewer", {}, 403}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient u = user(c.name, c.role, c.sections, true);
    EXPECT_EQ(u.post_form("/settings/printer", {{"printer_mode", std::string("thermal")}}).status, c.status);
    EXPECT_EQ(u.get("/settings/company").status, c.status == 303 ? 200 : c.status);
    EXPECT_EQ(stored("printer_mode").value_or("<absent>"), c.status == 303 ? "thermal" : "<absent>");
    exec("DELETE FROM app_setting WHERE key LIKE 'printer_%'");
  }
}

TEST_F(PrinterSettingsTest, ThePageShowsTheStoredChoices) {
  ASSERT_EQ(admin.post_form("/settings/printer", {{"printer_mode", "thermal"},
                                                  {"printer_transport", "serial"},
                                                  {"printer_target", "COM3:19200"},
                                                  {"printer_width", "58"},
                                                  {"printer_drawer", "1"}})
                .status,
            303);
  auto r = admin.get("/settings/company");
  ASSERT_EQ(r.status, 200);
  const std::string& html = r.body;
  EXPECT_NE(html.find("id=\"printer-mode-thermal\" value=\"thermal\" checked"), std::string::npos);
  EXPECT_EQ(html.find("id=\"printer-mode-browser\" value=\"browser\" checked"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"serial\" selected>"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"58\" selected>"), std::string::npos);
  EXPECT_NE(html.find("value=\"COM3:19200\""), std::string::npos);
  EXPECT_NE(html.find("id=\"printer-drawer\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(html.find("id=\"printer-test\""), std::string::npos);
}

TEST(PrinterSettingsCloud, NoThermalChoiceAndNoPrinters) {
  Company co(true);
  install_receipts(*co.app);
  TestClient c = co.sign_up();
  auto r = c.get("/settings/company");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("value=\"thermal\"  disabled"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("id=\"printer-test\""), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"printer-detected\""), std::string::npos);
}

}  // namespace
