// Who may open which report, and the menu and hub each role is shown.
#include "reports_fixture.h"

namespace qb::test {
namespace {

class ReportAccessTest : public ReportsTest {};

TEST_F(ReportAccessTest, RolesPerPage) {
  TestClient manager = user("boss", "manager");
  TestClient viewer = user("look", "viewer");
  TestClient cashier = user("till", "cashier");
  const std::vector<std::string> everyone_in_reports = {"/reports", "/reports/stock", "/reports/aged-inventory",
                                                        "/reports/sales", "/reports/profitability", "/reports/expenses"};
  for (const auto& path : everyone_in_reports) {
    EXPECT_EQ(admin.get(path).status, 200) << path;
    EXPECT_EQ(manager.get(path).status, 200) << path;
    EXPECT_EQ(viewer.get(path).status, 200) << path;
    EXPECT_EQ(cashier.get(path).status, 403) << path;
  }
  for (const std::string path : {"/reports/gl", "/audit"}) {
    EXPECT_EQ(admin.get(path).status, 200) << path;
    EXPECT_EQ(manager.get(path).status, 403) << path;
    EXPECT_EQ(viewer.get(path).status, 403) << path;
    EXPECT_EQ(cashier.get(path).status, 403) << path;
  }
  // A manager kept out of the reports section is kept out of its pages, whatever the role allows.
  TestClient sales_only = user("seller", "manager", {"sales"});
  EXPECT_EQ(sales_only.get("/reports/sales").status, 403);
}

TEST_F(ReportAccessTest, MenuAndHubListOnlyWhatTheUserMayOpen) {
  std::string hub = page(admin, "/reports?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(hub.find("href=\"/reports/gl?start=2025-03-01&amp;end=2025-03-31\""), std::string::npos) << hub;
  EXPECT_NE(hub.find("href=\"/audit?start=2025-03-01&amp;end=2025-03-31\""), std::string::npos);
  EXPECT_NE(hub.find("href=\"/reports/sales?start=2025-03-01&amp;end=2025-03-31\""), std::string::npos);
  EXPECT_NE(hub.find("href=\"/reports/stock\""), std::string::npos);
  EXPECT_EQ(hub.find("/reports/stores"), std::string::npos);  // one store only
  EXPECT_EQ(hub.find("/reports/stock-availability"), std::string::npos);
  EXPECT_NE(hub.find("class=\"dropdown-item\" href=\"/audit\""), std::string::npos);

  TestClient viewer = user("look", "viewer");
  hub = page(viewer, "/reports");
  EXPECT_EQ(hub.find("/reports/gl"), std::string::npos);
  EXPECT_EQ(hub.find("/audit"), std::string::npos);
  EXPECT_NE(hub.find("/reports/expenses"), std::string::npos);

  branch("NORTH", "North");
  hub = page(admin, "/reports");
  EXPECT_NE(hub.find("/reports/stores"), std::string::npos);
  EXPECT_NE(hub.find("/reports/stock-availability"), std::string::npos);

  // A hub period that is not a date is refused on the hub itself.
  hub = page(admin, "/reports?end=2025-13-01", 400);
  EXPECT_NE(hub.find("end must be a date (YYYY-MM-DD)"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
