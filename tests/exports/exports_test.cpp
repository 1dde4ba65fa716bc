// The export routes on a small shop put together by the real document writers: what each route
// answers (file name, header, refusals), and every workbook opened by LibreOffice with its cells
// against the figures the report pages show for the same filters.
#include <cmath>
#include <fstream>

#include "export_files.h"
#include "exports/builders.h"
#include "frame/dates.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/purchasing.h"
#include "receipts/logo.h"
#include "reports/ledger_reports.h"
#include "reports/replenish.h"
#include "reports/balance_sheet.h"
#include "reports/reports_fixture.h"
#include "reports/shareholders.h"
#include "reports/sales_reports.h"
#include "reports/stock_reports.h"
#include "sales/sales.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

// Every workbook response must carry this media type, the standard one for .xlsx files.
constexpr const char* kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// The period in which all of SetUp's dated documents fall.
const std::string kPeriod = "start=2025-03-01&end=2025-03-31";

// Builds one small shop on the ReportsTest database and keeps the item, customer and supplier ids
// for sell_at. files is the folder that downloads and CSV conversions go into.
class ExportsTest : public ReportsTest {
 protected:
  int64_t tea = 0, coffee = 0, customer = 0, supplier = 0;
  TempDir files;

  // March 2025 in TMT, secondary currency USD at 20:
  //   purchase 1 March: 10 tea at 20 and 5 coffee at 30 on account of supplier "@sup"
  //   S1 5 March: 2 tea at 50 = 100, document discount 10, total 90 paid in cash; cost 40
  //   S2 10 March: 1 coffee at 60 on account of customer "=1+1"; cost 30
  //   R1 15 March: "=1+1" returns 1 tea at 50 (restocked at 20)
  //   rent 6200: 300 paid on 3 March
  //   capital 2 March: 1,000 USD (20,000 TMT) into the till, shared by "=1+1" 60% and "Bahar" 40%
  //   today: 7 tea at 50 in cash (the 2 left run out within days: the to-buy list)
  void SetUp() override {
    // One USD rate of 20 from January on covers every March document, so each USD figure in the
    // checks is the TMT figure divided by 20.
    currencies("USD", {{"2025-01-01", 20.0}});
    Db d = db();
    tea = insert_stored_item(d, {.code = "TEA", .name = "Tea"});
    coffee = insert_stored_item(d, {.code = "COF", .name = "Coffee", .uom = "kg"});
    // The customer and one shareholder are named =1+1 and the supplier @sup, so the checks can see
    // that names reach the cells as text and not as formulas.
    customer = party("C-1", "C", "=1+1");
    supplier = party("S-1", "S", "@sup");
    // 5,000 TMT into the till before the period, part of the 24,790 cash worked out for the
    // balance sheet.
    fund(cash, 5000, "2025-02-01");
    insert_row(d, "shareholder", {{"code", "SH-1"}, {"name", "=1+1"}, {"share_pct", "0.6"}, {"capital_invested", "0"}});
    insert_row(d, "shareholder", {{"code", "SH-2"}, {"name", "Bahar"}, {"share_pct", "0.4"}, {"capital_invested", "0"}});
    Db s = scoped_db();
    {
      Tx tx(s);
      // 1,000 USD at 20 becomes 20,000 TMT of capital, which the shareholders sheet splits 60/40.
      inject_capital_in_tx(s, std::nullopt, {.account_id = cash, .amount = 1000, .currency = "USD", .doc_date = "2025-03-02"});
      tx.commit();
    }
    {
      Tx tx(s);
      // On account: 10 x 20 + 5 x 30 = 350 owed to the supplier, the payables figure checked
      // later.
      create_purchase_in_tx(s, scope, std::nullopt,
                            {.supplier_id = supplier, .doc_date = "2025-03-01",
                             .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 10, .unit_cost = 20},
                                       {.item_id = coffee, .warehouse_id = main_wh, .qty = 5, .unit_cost = 30}}});
      tx.commit();
    }
    // 2 x 50 less a discount of 10, so sell_at pays 90 in cash.
    sell_at({{tea, 2, 50}}, "2025-03-05", 10, false);
    // 60 on account; the return below takes back 50 of it, leaving 10 receivable.
    sell_at({{coffee, 1, 60}}, "2025-03-10", 0, true);
    {
      Tx tx(s);
      // The tea goes back into stock at its cost of 20, which the income statement shows as cost
      // of returns; tea stock is now 10 - 2 + 1 = 9.
      create_sales_return_tx(s, scope, {.customer_id = customer, .default_wh_id = main_wh,
                                        .lines = {{.item_id = tea, .qty = 1, .unit_price = 50}},
                                        .doc_date = "2025-03-15"});
      // The notes begin with = so the expenses detail can show that they stay text.
      create_expense_in_tx(s, std::nullopt, {.coa_code = "6200", .account_id = cash, .amount_tmt = 300,
                                             .doc_date = "2025-03-03", .notes = "=HYPERLINK(\"x\")"});
      tx.commit();
    }
    // Dated today, so only the reports taken as of now (stock, to-buy, shareholders) count it; it
    // leaves 9 - 7 = 2 tea.
    sell_at({{tea, 7, 50}}, today_date(), 0, false);
  }

  // Sells to the fixture's customer from the main warehouse. The total is qty x price over the
  // lines, less the discount: {tea, 2, 50} with 10 off gives 90. A cash sale pays exactly that
  // into the till, while an on-account sale adds a credit payment with no amount.
  void sell_at(const std::vector<std::tuple<int64_t, double, double>>& lines, const std::string& date, double discount,
               bool on_account) {
    SaleInput in;
    in.customer_id = customer;
    in.default_wh_id = main_wh;
    double total = -discount;
    for (const auto& [item, qty, price] : lines) {
      in.lines.push_back({.item_id = item, .qty = qty, .unit_price = price});
      total += qty * price;
    }
    in.discount_total = discount;
    if (on_account) in.payments.push_back({.method = "credit"});
    else in.payments.push_back({.method = "cash", .amount = total, .account_id = cash});
    in.doc_date = date;
    create_sale_tx(co.app->config(), scope, in);
  }

  // Downloads a workbook into the test's folder under `stem`.xlsx.
  fs::path download(const std::string& target, const std::string& stem) {
    // These checks are non-fatal, so a bad response is still written to disk, and the LibreOffice
    // test then reports that file as unopened.
    Result r = admin.get(target);
    EXPECT_EQ(r.status, 200) << target << "\n" << r.body.substr(0, 500);
    EXPECT_EQ(r.header("Content-Type"), kXlsx) << target;
    const fs::path path = files.path() / (stem + ".xlsx");
    std::ofstream(path, std::ios::binary) << r.body;
    return path;
  }
};

// ---- What the routes answer ------------------------------------------------------------------------

TEST_F(ExportsTest, RoutesNameTheirFiles) {
  // month is the first of the current month, built from today's YYYY-MM- prefix plus 01; it is the
  // expenses export's default start.
  const std::string today = today_date(), month = today.substr(0, 8) + "01";
  struct Case {
    std::string target, file;
  };
  // Without a date filter the name carries today, a range from today to today for sales, or the
  // month so far for expenses; dates given in the query replace these.
  const std::vector<Case> cases = {
      {"/reports/stock/export.xlsx", "Quobanta_Inventory_" + today + ".xlsx"},
      {"/reports/aged-inventory/export.xlsx", "Quobanta_AgedInventory_" + today + ".xlsx"},
      {"/reports/aged/export.xlsx", "Quobanta_AgedReceivables_" + today + ".xlsx"},
      {"/reports/aged/export.xlsx?kind=AP&as_of=2025-03-31", "Quobanta_AgedPayables_2025-03-31.xlsx"},
      {"/reports/balance-sheet/export.xlsx", "Quobanta_BalanceSheet_" + today + ".xlsx"},
      {"/reports/balance-sheet/export.xlsx?as_of=2025-03-31", "Quobanta_BalanceSheet_2025-03-31.xlsx"},
      {"/reports/expenses/export.xlsx", "Quobanta_Expenses_" + month + "_to_" + today + ".xlsx"},
      {"/reports/sales/export.xlsx", "Quobanta_Sales_" + today + "_to_" + today + ".xlsx"},
      {"/reports/profitability/export.xlsx?" + kPeriod, "Quobanta_Profitability_2025-03-01_to_2025-03-31.xlsx"},
      {"/reports/pl/export.xlsx?" + kPeriod, "Quobanta_IncomeStatement_2025-03-01_to_2025-03-31.xlsx"},
      {"/reports/to-buy/export.xlsx?days=7", "Quobanta_ToBuy_" + today + ".xlsx"},
      {"/reports/all/export.xlsx?" + kPeriod, "Quobanta_AllReports_2025-03-01_to_2025-03-31.xlsx"},
  };
  for (const auto& c : cases) {
    Result r = admin.get(c.target);
    ASSERT_EQ(r.status, 200) << c.target << "\n" << r.body.substr(0, 500);
    EXPECT_EQ(r.header("Content-Type"), kXlsx) << c.target;
    // The same name appears in both the quoted filename parameter and the UTF-8 filename*
    // parameter.
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"" + c.file + "\"; filename*=UTF-8''" + c.file) << c.target;
    // An .xlsx file is a ZIP package, and a ZIP package starts with PK.
    EXPECT_EQ(r.body.substr(0, 2), "PK") << c.target;
  }
  // No workbook is left behind in the temporary folder.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().rfind("qb-export-", 0), std::string::npos) << e.path();
}

// The width and height a PNG's header gives.
std::pair<int, int> png_dimensions(const std::string& png) {
  // Reads four bytes as a big-endian number, the byte order PNG uses.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // A PNG opens with an 8-byte signature whose bytes 1-3 spell PNG, followed by the IHDR chunk's
  // length and type. Width therefore sits at offset 16 and height at 20; a shorter string or one
  // without the signature gives 0 x 0.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

TEST_F(ExportsTest, BannerCarriesTheShopLogoWhenOneIsUploaded) {
  // Downloads the stock export and measures the first picture under xl/media/, which is the
  // banner's; it gives 0 x 0 when the workbook has no picture.
  auto banner_picture = [&](const std::string& stem) {
    const fs::path book = download("/reports/stock/export.xlsx", stem);
    for (const auto& part : package_parts(book))
      if (part.rfind("xl/media/", 0) == 0) return png_dimensions(package_part(book, part));
    return std::pair<int, int>{0, 0};
  };
  // With no logo stored, the banner carries the 256 x 256 product tile.
  EXPECT_EQ(banner_picture("product"), (std::pair<int, int>{256, 256})) << "the product tile";
  // The same tile is then stored as the shop's logo, giving a square picture.
  std::ifstream in(co.app->config().bundle_dir / "static" / "img" / "quobanta-tile-256.png", std::ios::binary);
  const std::string square((std::istreambuf_iterator<char>(in)), {});
  {
    Db d = db();
    Tx tx(d);
    // Committed before the next download, so the export request reads the stored logo.
    store_logo(d, make_logo_renditions(square));
    tx.commit();
  }
  // The shop's square logo fitted, not stretched, into the banner's 80 x 36 box (drawn at 4x).
  EXPECT_EQ(banner_picture("shop"), (std::pair<int, int>{320, 144}));
  Db d = db();
  // logo_in_box, asked directly for the 4x box, gives the same size the workbook carried.
  const auto fitted = logo_in_box(d, 320, 144);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(png_dimensions(*fitted), (std::pair<int, int>{320, 144}));
}

// The store's code enters the file name with the slash and the double quote each replaced by an
// underscore, so a/b"c becomes a_b_c.
TEST_F(ExportsTest, IncomeStatementOfAStoreCarriesItsCodeMadeSafe) {
  Db d = db();
  const int64_t n2 = insert_row(d, "store", {{"code", "N2"}, {"name", "North"}});
  const int64_t odd = insert_row(d, "store", {{"code", "a/b\"c"}, {"name", "Odd"}});
  struct Case {
    int64_t store;
    std::string file;
  };
  for (const Case& c : {Case{n2, "Quobanta_IncomeStatement_N2_2025-03-01_to_2025-03-31.xlsx"},
                        Case{odd, "Quobanta_IncomeStatement_a_b_c_2025-03-01_to_2025-03-31.xlsx"}}) {
    Result r = admin.get("/reports/pl/export.xlsx?" + kPeriod + "&store=" + std::to_string(c.store));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"" + c.file + "\"; filename*=UTF-8''" + c.file);
  }
}

// From a browser, a refused filter is a 303 back to the report page with the same query; the
// consolidated export goes back to /reports.
TEST_F(ExportsTest, BadFilterGoesBackToThePageThatSaysWhy) {
  struct Case {
    std::string target, page;
  };
  const std::vector<Case> cases = {
      {"/reports/sales/export.xlsx?start=2025-02-30&end=2025-03-31", "/reports/sales?start=2025-02-30&end=2025-03-31"},
      {"/reports/aged-inventory/export.xlsx?threshold_days=-5", "/reports/aged-inventory?threshold_days=-5"},
      {"/reports/profitability/export.xlsx?limit=0", "/reports/profitability?limit=0"},
      {"/reports/all/export.xlsx?start=x", "/reports?start=x"},
      {"/reports/balance-sheet/export.xlsx?as_of=2025-13-01", "/reports/balance-sheet?as_of=2025-13-01"},
  };
  for (const auto& c : cases) {
    Result r = admin.get(c.target);
    EXPECT_EQ(r.status, 303) << c.target;
    EXPECT_EQ(r.location(), c.page);
  }
  // The page keeps what was typed and says why.
  const std::string body = page(admin, "/reports/sales?start=2025-02-30&end=2025-03-31", 400);
  EXPECT_NE(body.find("start must be a date (YYYY-MM-DD)"), std::string::npos);
  EXPECT_NE(body.find("value=\"2025-02-30\""), std::string::npos);
  // A program gets the refusal itself.
  TestClient api(*co.app, false);
  // The client shares the admin's session cookies, so only the kind of client differs from the
  // browser requests above.
  api.cookies = admin.cookies;
  EXPECT_EQ(api.get("/reports/sales/export.xlsx?start=2025-02-30").status, 400);
}

// A user with the reports permission gets workbooks; a cashier with only sales gets neither a 200
// nor a workbook from any of the three exports.
TEST_F(ExportsTest, OnlyReportRolesDownload) {
  TestClient viewer = user("vera", "viewer", {"reports"});
  EXPECT_EQ(viewer.get("/reports/sales/export.xlsx").header("Content-Type"), kXlsx);
  TestClient cashier = user("kassa", "cashier", {"sales"});
  EXPECT_EQ(viewer.get("/reports/balance-sheet/export.xlsx").header("Content-Type"), kXlsx);
  for (const char* target : {"/reports/sales/export.xlsx", "/reports/all/export.xlsx", "/reports/balance-sheet/export.xlsx"}) {
    Result r = cashier.get(target);
    EXPECT_NE(r.status, 200) << target;
    EXPECT_NE(r.header("Content-Type"), kXlsx) << target;
  }
}

// ---- Every workbook in LibreOffice ----------------------------------------------------------------
//
// Starting LibreOffice takes most of a minute on a busy machine, so every workbook of the scene is
// converted in one call and each report is then one case of the table below.

TEST_F(ExportsTest, WorkbooksOpenInLibreOfficeWithThePagesFigures) {
  const std::string today = today_date();
  // Twelve workbooks come from the routes: one per report for March or as of its last day, stock
  // and to-buy as of now, the consolidated one, and a sales export of an empty January.
  std::vector<fs::path> books = {
      download("/reports/pl/export.xlsx?" + kPeriod, "pl"),
      download("/reports/sales/export.xlsx?" + kPeriod, "sales"),
      download("/reports/aged/export.xlsx?kind=AR&as_of=2025-03-31", "ar"),
      download("/reports/aged/export.xlsx?kind=AP&as_of=2025-03-31", "ap"),
      download("/reports/balance-sheet/export.xlsx?as_of=2025-03-31", "sheet"),
      download("/reports/stock/export.xlsx", "stock"),
      download("/reports/aged-inventory/export.xlsx?threshold_days=30", "agedinv"),
      download("/reports/profitability/export.xlsx?" + kPeriod, "profit"),
      download("/reports/expenses/export.xlsx?" + kPeriod, "expenses"),
      download("/reports/to-buy/export.xlsx", "tobuy"),
      download("/reports/all/export.xlsx?" + kPeriod + "&as_of=2025-03-31", "all"),
      download("/reports/sales/export.xlsx?start=2025-01-01&end=2025-01-31", "empty"),
  };
  // The two builders whose figures are gathered elsewhere, written straight from their rows.
  xlsx::BalanceSheetFigures bs;
  // Hand-picked figures whose totals can be worked out: assets 1,000 + 250.5 + 10 + 160 - 40 =
  // 1,380.5, and equity 1,000 + 20.5 + 0 = 1,020.5.
  bs.cash = 1000;
  bs.bank = 250.5;
  bs.receivables = 10;
  bs.inventory = 160;
  bs.employee_advances = 0.004;  // below a cent: not listed
  bs.supplier_prepayments = -40;
  bs.payables = 350;
  bs.customer_advances = 0.01;   // not above a cent: not listed
  bs.capital = 1000;
  bs.retained = 20.5;
  bs.prior_adjustment = 0;
  books.push_back(files.path() / "bs.xlsx");
  // The last argument, 0, is the rate: this workbook's Notes show 1 USD = 0.0000 TMT and its USD
  // cells show 0.
  xlsx::write_workbook(books.back().string(), xlsx::export_balance_sheet(bs, "2025-03-31", 0), "");
  books.push_back(files.path() / "holders.xlsx");
  // Two holders written directly, the first named =A1 to check that it stays text; their TMT
  // capitals of 2,000 and 1,000 make the 3,000 total checked below.
  xlsx::write_workbook(books.back().string(),
                       xlsx::export_shareholders({{"SH-1", "=A1", 0.6, 100, 2000, 60, 10, 2060},
                                                  {"SH-2", "Bahar", 0.4, 50, 1000, 40, 0, 1040}},
                                                 120, 100, today, 20),
                       "");
  // LibreOffice starts once for all fourteen workbooks, and everything below only reads the
  // resulting grids.
  const auto sheets = libreoffice_sheets(books, files.path() / "csv");
  // A missing sheet is reported and returns an empty grid, so every cell of it reads as "" and the
  // check fails on values instead of crashing.
  auto sheet = [&](const std::string& key) -> const Grid& {
    static const Grid none;
    auto it = sheets.find(key);
    EXPECT_NE(it, sheets.end()) << key << " was not converted";
    return it == sheets.end() ? none : it->second;
  };

  Db d = db();
  ensure_integration_schema(d);
  // The rate SetUp gave USD; each figure's USD column is its TMT value divided by this.
  const double rate = 20.0;

  // Every workbook opened, with its banner, its Notes sheet and the rate.
  for (const auto& b : books) {
    const std::string stem = b.stem().string();
    SCOPED_TRACE(stem);
    const auto names = sheet_names(sheets, stem);
    ASSERT_FALSE(names.empty()) << "LibreOffice could not open it";
    const Grid& notes = sheet(stem + "/Notes");
    EXPECT_EQ(cell(notes, 1, 1), "Report generated");
    EXPECT_EQ(cell(notes, 2, 1), "FX rate (USD \u2192 TMT)");
    // bs was written with a rate of 0; every other workbook uses SetUp's 20.
    EXPECT_EQ(cell(notes, 2, 2), stem == "bs" ? "1 USD = 0.0000 TMT" : "1 USD = 20.0000 TMT");
    EXPECT_NE(row_of(notes, "Generated by Quobanta"), 0);
  }

  struct Report {
    std::string name;
    std::function<void()> check;
  };
  // Each case compares a workbook's grids with what the report functions return for the same
  // filters, so any difference between a page and its export fails here.
  const std::vector<Report> reports = {
      {"income statement", [&] {
         const PlFigures pl = profit_and_loss(d, {.start = "2025-03-01", .end = "2025-03-31", .store_id = std::nullopt});
         const Grid& g = sheet("pl/Income Statement");
         EXPECT_EQ(cell(g, 1, 1), "Income Statement \u2014 2025-03-01 to 2025-03-31");
         // The time after Generated varies, so only the first 24 bytes are compared; the middle
         // dot takes two of them.
         EXPECT_EQ(cell(g, 2, 1).substr(0, 24), "Quobanta  \u00b7  Generated ");
         EXPECT_EQ(cell(g, 4, 1), "REVENUE");
         EXPECT_EQ(cell(g, 5, 1), "Line");
         EXPECT_EQ(cell(g, 5, 3), "Amount (USD)");
         // The discount worked by hand: 100 gross, 10 off, and the return of 50.
         struct Line {
           std::string label;
           double value;
         };
         for (const Line& l : {Line{"Gross sales", 160}, Line{"Less: discounts", -10}, Line{"Less: returns", -50},
                               Line{"Net revenue", pl.rev}, Line{"COGS (FIFO)", pl.sales_cogs},
                               Line{"Less: cost of returns", -pl.returns_cogs}, Line{"Gross profit", pl.gp},
                               Line{"Rent", 300}, Line{"Total operating expenses", pl.total_exp},
                               Line{"Net income", pl.net}}) {
           const int row = row_of(g, l.label);
           ASSERT_NE(row, 0) << l.label;
           // Column 2 holds the TMT figure and column 3 the same figure in USD at 20.
           EXPECT_EQ(cell(g, row, 2), tmt(l.value)) << l.label;
           EXPECT_EQ(cell(g, row, 3), usd(l.value / rate)) << l.label;
         }
         EXPECT_DOUBLE_EQ(pl.rev, 100);
         // Revenue 100, cost 40 + 30 = 70, the returned tea's 20 added back and rent 300 give
         // -250.
         EXPECT_DOUBLE_EQ(pl.net, 100 - 70 + 20 - 300);
       }},
      {"sales", [&] {
         // One row per sale from row 5 in the register's order, then the totals row: 2 tickets, 90
         // + 60 = 150 sold at a cost of 40 + 30 = 70, and GP 80 / 150.
         const SalesRegister reg = sales_register(d, "2025-03-01", "2025-03-31");
         const Grid& g = sheet("sales/Sales");
         EXPECT_EQ(cell(g, 4, 7), "GP %");
         int row = 5;
         for (const auto& s : reg.sales) {
           const double total = s.total_tmt, cost = s.cogs_tmt;
           EXPECT_EQ(cell(g, row, 1), s.doc_no);
           EXPECT_EQ(cell(g, row, 3), "=1+1") << "a name stays text";
           EXPECT_EQ(cell(g, row, 4), tmt(total));
           EXPECT_EQ(cell(g, row, 6), tmt(total - cost));
           // GP % is a fraction shown as a percentage, so pct takes (total - cost) / total.
           EXPECT_EQ(cell(g, row, 7), pct((total - cost) / total));
           ++row;
         }
         EXPECT_EQ(cell(g, row, 1), "Tickets: 2");
         EXPECT_EQ(cell(g, row, 3), "Total");
         EXPECT_EQ(cell(g, row, 4), tmt(150));
         EXPECT_EQ(cell(g, row, 5), tmt(70));
         EXPECT_EQ(cell(g, row, 7), pct(80.0 / 150));
       }},
      {"aged receivables and payables", [&] {
         // Each side holds exactly one party: the customer on the receivable side and the supplier
         // on the payable side.
         for (const auto& [stem, side, sheet_name] :
              {std::tuple{"ar", AgingSide::receivable, "Aged Receivables (AR)"},
               std::tuple{"ap", AgingSide::payable, "Aged Payables (AP)"}}) {
           const AgedReport rep = aged_report(d, side, "2025-03-31");
           const Grid& g = sheet(std::string(stem) + "/" + sheet_name);
           EXPECT_EQ(cell(g, 1, 1), std::string(sheet_name) + " \u2014 as of 2025-03-31");
           ASSERT_EQ(rep.parties.size(), 1u);
           EXPECT_EQ(cell(g, 5, 2), rep.parties[0].name);
           // Column 3 is the first age bucket (0 to 30 days) and column 7 the party's total.
           EXPECT_EQ(cell(g, 5, 3), tmt(rep.parties[0].aging.d0_30));
           EXPECT_EQ(cell(g, 5, 7), tmt(rep.parties[0].aging.total));
           EXPECT_EQ(cell(g, 6, 1), "Total");
           EXPECT_EQ(cell(g, 6, 7), tmt(rep.totals.total));
         }
         EXPECT_EQ(cell(sheet("ar/Aged Receivables (AR)"), 5, 7), tmt(10));  // 60 owed, 50 returned
         EXPECT_EQ(cell(sheet("ap/Aged Payables (AP)"), 5, 2), "@sup");
         EXPECT_EQ(cell(sheet("ar/Notes"), row_of(sheet("ar/Notes"), "Bucket policy"), 2),
                   "Per-party FIFO match of payments against bills");
       }},
      {"inventory", [&] {
         const json rep = stock_valuation_report(d, 0);
         const Grid& g = sheet("stock/Inventory");
         EXPECT_EQ(cell(g, 1, 1), "Inventory Valuation (FIFO) \u2014 " + today);
         // Largest value first: coffee 4 x 30 = 120, then tea 2 x 20 = 40.
         EXPECT_EQ(cell(g, 5, 1), "COF");
         EXPECT_EQ(cell(g, 5, 3), "kg");
         EXPECT_EQ(cell(g, 5, 4), qty3(4));
         // The unit cost in USD is 30 / 20 = 1.5.
         EXPECT_EQ(cell(g, 5, 5), usd(1.5));
         EXPECT_EQ(cell(g, 5, 6), tmt(30));
         EXPECT_EQ(cell(g, 5, 7), tmt(120));
         EXPECT_EQ(cell(g, 6, 1), "TEA");
         EXPECT_EQ(cell(g, 6, 3), "pcs");
         EXPECT_EQ(cell(g, 6, 7), tmt(40));
         EXPECT_EQ(cell(g, 7, 1), "Total");
         // The totals row matches the report's own total, 120 + 40 = 160.
         EXPECT_EQ(cell(g, 7, 7), tmt(rep["total_tmt"].get<double>()));
         EXPECT_EQ(cell(g, 7, 8), usd(rep["total_usd"].get<double>()));
         EXPECT_DOUBLE_EQ(rep["total_tmt"].get<double>(), 160);
       }},
      {"aged inventory", [&] {
         const json rep = aged_inventory_report(d, 30, today);
         const Grid& g = sheet("agedinv/Aged Inventory");
         int row = 5;
         // One row per entry of the report's rows from row 5; the label is the code, a dash and
         // the name, and the age is shown in whole days.
         for (const auto& r : rep["rows"]) {
           EXPECT_EQ(cell(g, row, 1), r["item_code"].get<std::string>() + " \u2014 " + r["item_name"].get<std::string>());
           EXPECT_EQ(cell(g, row, 3), whole(r["age_days"].get<double>()));
           EXPECT_EQ(cell(g, row, 6), tmt(r["value_tmt"].get<double>()));
           ++row;
         }
         EXPECT_GE(row, 6) << "lots of March are older than 30 days";
         EXPECT_EQ(cell(g, row, 1), "") << "no totals row";
       }},
      {"profitability", [&] {
         // Rows follow item_profitability's order from row 5, and a limit of 1000 takes every
         // item. The totals quantity is 2 tea + 1 coffee sold in March, with the returned tea not
         // deducted.
         const json rows = item_profitability(d, "2025-03-01", "2025-03-31", 1000);
         const Grid& g = sheet("profit/Profitability");
         int row = 5;
         for (const auto& r : rows) {
           EXPECT_EQ(cell(g, row, 1), r["code"].get<std::string>());
           EXPECT_EQ(cell(g, row, 3), qty3(r["qty_sold"].get<double>()));
           EXPECT_EQ(cell(g, row, 4), tmt(r["revenue_tmt"].get<double>()));
           EXPECT_EQ(cell(g, row, 6), tmt(r["gp_tmt"].get<double>()));
           ++row;
         }
         EXPECT_EQ(cell(g, row, 1), "Total");
         EXPECT_EQ(cell(g, row, 3), qty3(3));
       }},
      {"expenses", [&] {
         // One Rent (6200) expense, counted once, for 300 in total.
         const Grid& cats = sheet("expenses/By category");
         EXPECT_EQ(cell(cats, 5, 1), "6200");
         EXPECT_EQ(cell(cats, 5, 2), "Rent");
         EXPECT_EQ(cell(cats, 5, 3), "1");
         EXPECT_EQ(cell(cats, 6, 1), "TOTAL");
         EXPECT_EQ(cell(cats, 6, 4), tmt(300));
         const Grid& detail = sheet("expenses/Detail");
         EXPECT_EQ(cell(detail, 2, 1).substr(0, 25), "Every line for the period");
         EXPECT_EQ(cell(detail, 5, 2), "2025-03-03");
         EXPECT_EQ(cell(detail, 5, 3), "Expense");
         EXPECT_EQ(cell(detail, 5, 6), "=HYPERLINK(\"x\")") << "notes stay text";
         EXPECT_EQ(cell(detail, 6, 6), "TOTAL");
         EXPECT_EQ(cell(detail, 6, 7), tmt(300));
       }},
      {"to buy", [&] {
         // The export was downloaded without a query, so its notes show a 30-day sales window and
         // 30 days of cover; rows are numbered from 1 in the first column.
         const ToBuy tb = compute_to_buy(d, 30, 10, 30, today);
         const Grid& g = sheet("tobuy/To buy");
         ASSERT_FALSE(tb.rows.empty());
         int row = 5;
         for (const auto& r : tb.rows) {
           EXPECT_EQ(cell(g, row, 1), std::to_string(row - 4));
           EXPECT_EQ(cell(g, row, 2), r.code);
           EXPECT_EQ(cell(g, row, 8), std::to_string(r.suggest));
           ++row;
         }
         const Grid& notes = sheet("tobuy/Notes");
         EXPECT_EQ(cell(notes, row_of(notes, "Sales window"), 2), "30 days");
         EXPECT_EQ(cell(notes, row_of(notes, "Restock to cover"), 2), "30 days");
       }},
      {"consolidated", [&] {
         // The cover lists fifteen sheets from row 5 in this order, and sheet() checks that each
         // one exists in the workbook.
         const Grid& cover = sheet("all/Cover");
         EXPECT_EQ(cell(cover, 1, 1), "Quobanta \u2014 Consolidated reports");
         EXPECT_EQ(cell(cover, 4, 1), "Sheets in this workbook");
         const std::vector<std::string> listed = {"Balance Sheet", "Income Statement", "Sales", "Inventory", "To buy",
                                                  "Aged Inventory", "Aged Receivables", "Aged Payables", "Profitability",
                                                  "Expenses by category", "Detail", "Shareholders", "General Ledger",
                                                  "Trial Balance", "Activity log"};
         for (std::size_t i = 0; i < listed.size(); ++i) {
           EXPECT_EQ(cell(cover, 5 + static_cast<int>(i), 1), listed[i]);
           sheet("all/" + listed[i]);
         }
         // The ledger sheet holds every journal row from row 5, with the totals straight after
         // them at row 5 + the row count.
         const json gl = gl_report(d, {.start = "2025-03-01", .end = "2025-03-31", .coa_code = "", .source = "", .limit = 50000});
         const Grid& g = sheet("all/General Ledger");
         const int total = row_of(g, "TOTAL");
         ASSERT_NE(total, 0);
         EXPECT_EQ(total, 5 + static_cast<int>(gl["rows"].size()));
         EXPECT_EQ(cell(g, total, 3), tmt(gl["totals"]["dr"].get<double>()));
         EXPECT_NE(cell(g, 5, 2).find(" \u2014 "), std::string::npos);  // code, dash, name
         EXPECT_EQ(cell(g, 5, 1), "2025-03-01");  // oldest first
         const Grid& tb = sheet("all/Trial Balance");
         // The trial balance starts with the same account as the report's first line.
         EXPECT_EQ(cell(tb, 5, 1), gl["tb"][0]["coa_code"].get<std::string>());
         const Grid& income = sheet("all/Income Statement");
         // The consolidated income statement's net income equals the stand-alone one's.
         EXPECT_EQ(cell(income, row_of(income, "Net income"), 2), cell(sheet("pl/Income Statement"),
                                                                     row_of(sheet("pl/Income Statement"), "Net income"), 2));
         // The customer's formula-like name stays text in the consolidated aged receivables too.
         EXPECT_EQ(cell(sheet("all/Aged Receivables"), 5, 2), "=1+1");
         // The log is read by when rows were written: nothing of it falls in March 2025.
         const Grid& log = sheet("all/Activity log");
         EXPECT_EQ(cell(log, 4, 1), "When");
         // With no rows, the sheet has its header at row 4 and nothing below it.
         EXPECT_EQ(audit_log(d, {.start = "2025-03-01", .end = "2025-03-31"})["rows"].size(), 0u);
         EXPECT_EQ(cell(log, 5, 1), "");
       }},
      {"balance sheet of the page", [&] {
         // Both sheets must match balance_sheet_figures line by line, in TMT and in USD at 20.
         const BalanceSheet f = balance_sheet_figures(d, "2025-03-31");
         // The stand-alone sheet at the rate of its date, the consolidated one at the period end's (both 20 here).
         for (const char* key : {"sheet/Balance Sheet", "all/Balance Sheet"}) {
           SCOPED_TRACE(key);
           const Grid& g = sheet(key);
           EXPECT_EQ(cell(g, 1, 1), "Balance Sheet \u2014 as of 2025-03-31");
           struct Line {
             std::string label;
             double value;
           };
           for (const Line& l : {Line{"Cash on hand", f.cash_tmt}, Line{"Bank & card", f.bank_tmt},
                                 Line{"Accounts receivable", f.ar_tmt}, Line{"Inventory at FIFO cost", f.inv_tmt},
                                 Line{"Total Assets", f.assets}, Line{"Accounts payable", f.ap_tmt},
                                 Line{"Total Liabilities", f.liabilities}, Line{"Capital invested", f.capital_tmt},
                                 Line{"Retained earnings", f.retained_tmt},
                                 Line{"Prior-period equity adjustment", f.opening_adj_tmt},
                                 Line{"Total Equity", f.equity}}) {
             const int row = row_of(g, l.label);
             ASSERT_NE(row, 0) << l.label;
             EXPECT_EQ(cell(g, row, 2), tmt(l.value)) << l.label;
             EXPECT_EQ(cell(g, row, 3), usd(l.value / rate)) << l.label;
           }
           // Worked by hand: 5,000 funded + 20,000 capital + 90 sold - 300 rent by the date; today's sale
           // comes later. Stock is valued as it stands now: 2 tea at 20 and 4 coffee at 30.
           EXPECT_EQ(cell(g, row_of(g, "Cash on hand"), 2), tmt(24790));
           EXPECT_EQ(cell(g, row_of(g, "Inventory at FIFO cost"), 2), tmt(160));
           EXPECT_EQ(cell(g, row_of(g, "Capital invested"), 2), tmt(20000));
           // 350 owed for the purchase, none of it paid.
           EXPECT_EQ(cell(g, row_of(g, "Accounts payable"), 2), tmt(350));
         }
       }},
      {"shareholders of the page", [&] {
         // The rows follow shareholder_figures in order from row 5, with totals at row 7 and the
         // retained-earnings lines at rows 10 and 11.
         const ShareholderFigures f = shareholder_figures(d, today);
         const Grid& g = sheet("all/Shareholders");
         EXPECT_EQ(cell(g, 1, 1), "Shareholders \u2014 " + today);
         ASSERT_EQ(f.rows.size(), 2u);
         int row = 5;
         for (const auto& r : f.rows) {
           EXPECT_EQ(cell(g, row, 1), r.code);
           EXPECT_EQ(cell(g, row, 3), pct(r.share_pct));
           EXPECT_EQ(cell(g, row, 4), usd(r.capital_usd));
           EXPECT_EQ(cell(g, row, 5), tmt(r.capital_tmt));
           EXPECT_EQ(cell(g, row, 6), tmt(r.share_of_re.tmt));
           EXPECT_EQ(cell(g, row, 7), tmt(r.dividends_tmt));
           EXPECT_EQ(cell(g, row, 8), tmt(r.equity.tmt));
           ++row;
         }
         EXPECT_EQ(cell(g, 5, 2), "=1+1") << "a name stays text";
         EXPECT_EQ(cell(g, 6, 2), "Bahar");
         // The injection split by share: 600 and 400 USD, booked at 20.
         EXPECT_EQ(cell(g, 5, 4), usd(600));
         EXPECT_EQ(cell(g, 5, 5), tmt(12000));
         EXPECT_EQ(cell(g, 6, 5), tmt(8000));
         EXPECT_EQ(cell(g, 7, 1), "TOTAL");
         EXPECT_EQ(cell(g, 7, 3), "100.00%");
         EXPECT_EQ(cell(g, 7, 5), tmt(20000));
         EXPECT_EQ(cell(g, 7, 6), tmt(f.total_retained.tmt));
         EXPECT_EQ(cell(g, 10, 1), "POS-era retained earnings");
         EXPECT_EQ(cell(g, 10, 2), tmt(retained_earnings_tmt(d)));
         EXPECT_EQ(cell(g, 11, 1), "Total accumulated P/L (incl. prior)");
         EXPECT_EQ(cell(g, 11, 2), tmt(f.total_retained.tmt));
         // Sales 150 + 350 today, less the return of 50, less their cost, less the rent.
         EXPECT_DOUBLE_EQ(retained_earnings_tmt(d), 500 - 50 - (70 + 140 - 20) - 300);
       }},
      {"balance sheet", [&] {
         // Of the hand-written figures, the two advances are absent, while the negative supplier
         // prepayment is listed and subtracted from the assets.
         const Grid& g = sheet("bs/Balance Sheet");
         EXPECT_EQ(cell(g, 1, 1), "Balance Sheet \u2014 as of 2025-03-31");
         EXPECT_EQ(cell(g, 4, 1), "ASSETS");
         EXPECT_EQ(cell(g, 5, 2), "Value (TMT)");
         EXPECT_EQ(row_of(g, "Employee advances"), 0);
         EXPECT_EQ(row_of(g, "Customer advances"), 0);
         EXPECT_EQ(cell(g, row_of(g, "Supplier prepayments"), 2), tmt(-40));
         EXPECT_EQ(cell(g, row_of(g, "Total Assets"), 2), tmt(1000 + 250.5 + 10 + 160 - 40));
         EXPECT_EQ(cell(g, row_of(g, "Total Assets"), 3), usd(0)) << "no rate: 0";
         EXPECT_EQ(cell(g, row_of(g, "Total Liabilities"), 2), tmt(350));
         EXPECT_EQ(cell(g, row_of(g, "Total Equity"), 2), tmt(1020.5));
         // One empty row between a section's totals and the next label.
         EXPECT_EQ(row_of(g, "LIABILITIES"), row_of(g, "Total Assets") + 2);
       }},
      {"shareholders", [&] {
         // Only the hand-written rows count here: 0.6 shows as 60.00%, the capitals 2,000 + 1,000
         // total 3,000, and 120 is the POS-era figure passed in.
         const Grid& g = sheet("holders/Shareholders");
         EXPECT_EQ(cell(g, 5, 2), "=A1");
         EXPECT_EQ(cell(g, 5, 3), pct(0.6));
         EXPECT_EQ(cell(g, 7, 1), "TOTAL");
         EXPECT_EQ(cell(g, 7, 3), "100.00%");
         EXPECT_EQ(cell(g, 7, 5), tmt(3000));
         EXPECT_EQ(cell(g, 10, 1), "POS-era retained earnings");
         EXPECT_EQ(cell(g, 10, 2), tmt(120));
         EXPECT_EQ(cell(g, 11, 1), "Total accumulated P/L (incl. prior)");
       }},
      {"an empty period", [&] {
         // A period with no sales still has the header at row 4 and a totals row straight after
         // it, showing 0 sold and a GP % of 0.00%.
         const Grid& g = sheet("empty/Sales");
         EXPECT_EQ(cell(g, 1, 1), "Sales \u2014 2025-01-01 to 2025-01-31");
         EXPECT_EQ(cell(g, 4, 1), "Doc no");
         EXPECT_EQ(cell(g, 5, 1), "Tickets: 0");
         EXPECT_EQ(cell(g, 5, 4), tmt(0));
         EXPECT_EQ(cell(g, 5, 7), pct(0));
       }},
  };
  // Each case runs under its own name, so a failure says which report it came from.
  for (const auto& r : reports) {
    SCOPED_TRACE(r.name);
    r.check();
  }
}

}  // namespace
}  // namespace qb::test
