// The purchase import: the template as downloaded, the check of an upload (a table of refusals with
// their exact messages), the preview and the confirmation through the purchase routine, the
// single-use token under double and concurrent clicks, and who may open the pages.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>

#include "../exports/export_files.h"
#include "../purchasing/purchasing_fixture.h"
#include "imports/imports.h"
#include "frame/dates.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using imports::WorkbookReader;

// A calendar date cell: write_book stores it as a real spreadsheet date with a dd.mm.yyyy display
// format. A string such as "2025-03-10" stays plain text. A std::monostate cell matches no branch
// below and is never written, which is how a blank cell is made.
struct Day {
  int y, m, d;
};
using In = std::variant<std::monostate, std::string, double, Day>;
using Sheet = std::vector<std::vector<In>>;

// A workbook of one sheet (or more) written by libxlsxwriter, as a user's spreadsheet program would.
std::string write_book(const std::filesystem::path& dir, const std::vector<std::pair<std::string, Sheet>>& sheets) {
  // Counter shared by every call in the process, across tests too, so each workbook gets its own
  // file (upload1.xlsx, upload2.xlsx, ...) and none overwrites another.
  static int n = 0;
  const auto path = (dir / ("upload" + std::to_string(++n) + ".xlsx")).string();
  lxw_workbook* wb = workbook_new(path.c_str());
  // One date format, created once per workbook and reused by every date cell on every sheet.
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd.mm.yyyy");
  for (const auto& [name, rows] : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        // Each cell is written by the alternative it holds; an empty In falls through all three
        // branches and leaves the cell blank.
        const In& v = rows[r][c];
        if (auto s = std::get_if<std::string>(&v)) worksheet_write_string(ws, row, col, s->c_str(), nullptr);
        else if (auto d = std::get_if<double>(&v)) worksheet_write_number(ws, row, col, *d, nullptr);
        else if (auto day = std::get_if<Day>(&v)) {
          // lxw_datetime is year, month, day, hour, minute, second, so every date is written at
          // midnight.
          lxw_datetime dt{day->y, day->m, day->d, 0, 0, 0};
          worksheet_write_datetime(ws, row, col, &dt, date);
        }
      }
  }
  // workbook_close is what actually writes the file. EXPECT rather than ASSERT is used because
  // gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  // The file is read back as raw bytes, because the checker and the upload route both take file
  // contents, not a path.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The template's thirteen headers in column order, with ★ on the required ones. row() below
// returns its fields in this same order, so a sheet starting with kHeaders lines up field by
// field.
const std::vector<In> kHeaders = {"★ üpjün_ediji_kody", "senesi", "walýuta", "hümmet", "★ haryt_kody",
                                  "ammar_kody", "★ mukdar", "★ birlik_bahasy", "satyş_bahasy", "lomaý_bahasy",
                                  "töleg_hasaby_kody", "tölenen_tmt", "bellik"};

// A data row by field: supplier, date, currency, rate, item, warehouse, qty, cost, retail, wholesale,
// account, paid, notes.
std::vector<In> row(In supplier, In date, In currency, In rate, In item, In wh, In qty, In cost, In retail = {},
                    In wholesale = {}, In account = {}, In paid = {}, In notes = {}) {
  // The position in this list is the column. Trailing fields left at their default become blank
  // cells at the end of the row.
  return {supplier, date, currency, rate, item, wh, qty, cost, retail, wholesale, account, paid, notes};
}

// Fixture over PurchasingTest. Names such as acme, apples, pears, cash, main_wh and shop_wh are
// used here as PurchasingTest provides them.
class PurchaseImportTest : public PurchasingTest {
 protected:
  int64_t numbered = 0, customer = 0;
  PurchaseImportTest() {
    // An item whose code is all digits, so a numeric cell 1234.0 can be shown to resolve to it. A
    // party of kind "C" is kept for proving that a non-supplier is refused as supplier.
    numbered = item("1234", "Numbered");
    customer = party("C-ONE", "C", "A customer");
  }

  // Runs the checker directly, without HTTP, against a fresh Db handle. max_rows defaults to the
  // production limit.
  imports::PurchaseCheck check(const std::string& bytes, std::size_t max_rows = imports::PURCHASE_IMPORT_MAX_ROWS) {
    Db d = db();
    return imports::check_purchase_upload(d, bytes, {}, max_rows);
  }
  // Wraps rows in a one-sheet workbook named "Haryt almak" before checking; the template test
  // below uses a sheet named "Purchases" instead.
  imports::PurchaseCheck check(const Sheet& rows) { return check(write_book(co.dir.path(), {{"Haryt almak", rows}})); }

  // Posts the bytes as the multipart field "file", as admin unless another client is passed.
  Result upload(const std::string& bytes, TestClient* client = nullptr) {
    return (client ? *client : admin)
        .post_multipart("/purchases/import", {}, {{"file", "filled.xlsx",
                                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", bytes}});
  }
  // Sends back the two values a preview page carries in hidden inputs, as ordinary form fields.
  Result confirm(const std::string& plan_json, const std::string& token, TestClient* client = nullptr) {
    return (client ? *client : admin).post_form("/purchases/import/confirm", {{"plan_json", plan_json}, {"token", token}});
  }
  // The hidden value of a preview's form field, unescaped.
  static std::string hidden(const std::string& html, const std::string& name) {
    // Expects the attribute order name="..." then value="..."; returns "" when the field is
    // absent, so a page without a preview yields an empty plan and token.
    const std::string key = "name=\"" + name + "\" value=\"";
    const auto at = html.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    // The value ends at the next double quote. That is sound because quotes inside the value
    // arrive escaped as &quot; and are restored by unescape.
    return unescape(html.substr(from, html.find('"', from) - from));
  }
  // A clean preview's plan and token for `rows`.
  std::pair<std::string, std::string> preview(const Sheet& rows) {
    // EXPECT rather than ASSERT because the helper returns a value. On failure the first 4000
    // characters of the page are printed to show what came back instead.
    const Result r = upload(write_book(co.dir.path(), {{"Haryt almak", rows}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"pimp-preview\""), std::string::npos) << r.body.substr(0, 4000);
    return {hidden(r.body, "plan_json"), hidden(r.body, "token")};
  }
  static std::string unescape(std::string v) {
    // &amp; is decoded last so text is unescaped only once. For example, "&amp;lt;" matches none
    // of the earlier entities, then becomes "&lt;" and not "<".
    for (const auto& [esc, ch] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      for (auto p = v.find(esc); p != std::string::npos; p = v.find(esc, p + 1)) v.replace(p, esc.size(), ch);
    return v;
  }
  // Collects the error messages shown on a page. It returns an empty list when there is no error
  // list, so a successful page never equals an expected list of errors.
  static std::vector<std::string> shown_errors(const std::string& html) {
    std::vector<std::string> out;
    const auto list = html.find("id=\"pimp-error-list\"");
    if (list == std::string::npos) return out;
    // Only <li> items before the first </ul> after the list marker are taken, so list items
    // elsewhere on the page are not mistaken for errors.
    const auto end = html.find("</ul>", list);
    for (auto p = html.find("<li>", list); p != std::string::npos && p < end; p = html.find("<li>", p + 1))
      out.push_back(unescape(html.substr(p + 4, html.find("</li>", p) - p - 4)));
    return out;
  }
  // Count of purchase rows, used to prove that uploads and refused confirmations write nothing.
  int64_t purchases() { return count("purchase"); }
};

// ---- The check ------------------------------------------------------------------------------------

TEST_F(PurchaseImportTest, UploadRefusalsCarryTheirExactMessages) {
  // One sheet and the full list of messages it must produce, compared in order.
  struct Case {
    std::string name;
    Sheet rows;
    std::vector<std::string> errors;
  };
  // A blank cell.
  const In none{};
  // Data rows are numbered as in the spreadsheet, with the header as row 1, so the first data row
  // is "Row 2". In the later-rows case the bill total is 2×10 + 10 + 10 + 10 = 50, counting rows 4
  // and 5 although they have errors, so the paid 100 exceeds it. Lower-case "s-acme" and the name
  // "Acme Supply" both match the same supplier. Lower-case "usd" is reported as USD. Row 10 gets
  // one message for each bad price.
  const std::vector<Case> cases = {
      {"headers only", {kHeaders}, {"Maglumat setiri tapylmady. / No data rows found in the sheet."}},
      {"blank rows are no data", {kHeaders, {std::string("  "), none, none}, {}},
       {"Maglumat setiri tapylmady. / No data rows found in the sheet."}},
      {"required columns missing (a header with a blank is no header)",
       {{"üpjün_ediji_kody", "haryt kody", "birlik_bahasy"}, {"S-ACME", "APL", 2.0}},
       {"Şablonda hökmany sütün(ler) ýok: item_code, qty. Dogry şablony ýükläň. / Template is missing required "
        "column(s)."}},
      {"item, warehouse, quantity and cost of a row",
       {kHeaders,
        row("S-ACME", "2025-03-10", none, none, none, none, 1.0, 1.0),
        row(none, none, none, none, "NOPE", none, 1.0, 1.0),
        row(none, none, none, none, "APL", "FAR", 1.0, 1.0),
        row(none, none, none, none, "APL", none, "ten", 1.0),
        row(none, none, none, none, "APL", none, 0.0, 1.0),
        row(none, none, none, none, "APL", none, none, 1.0),
        row(none, none, none, none, "APL", none, 1.0, "1,5"),
        row(none, none, none, none, "APL", none, 1.0, -0.01),
        row(none, none, none, none, "APL", none, 1.0, 1.0, "cheap", -1.0)},
       {"2-nji setir: haryt kody ýazylmandyr (boş). / Row 2: item code is empty.",
        "3-nji setir: «NOPE» diýen haryt kody tapylmady — «Harytlar» sahypasyndan dogry kody göçüriň. / Row 3: item "
        "code «NOPE» not found — copy a valid code from the “Harytlar” sheet.",
        "4-nji setir: «FAR» diýen ammar tapylmady — «Ammarlar» sahypasyna serediň (boş goýsaňyz merkezi ammar "
        "bolýar). / Row 4: warehouse «FAR» not found — see the “Ammarlar” sheet (leave blank for the main "
        "warehouse).",
        "5-nji setir: mukdar diňe san bolmaly (mysal: 10). / Row 5: quantity must be a number only (e.g. 10).",
        "6-nji setir: mukdar 0-dan uly bolmaly. / Row 6: quantity must be greater than 0.",
        "7-nji setir: mukdar 0-dan uly bolmaly. / Row 7: quantity must be greater than 0.",
        "8-nji setir: birlik bahasy diňe san bolmaly (mysal: 40.50). / Row 8: unit cost must be a number only (e.g. "
        "40.50).",
        "9-nji setir: birlik bahasy 0 ýa-da ondan uly bolmaly. / Row 9: unit cost must be 0 or more.",
        "10-nji setir: satyş bahasy diňe san bolmaly (mysal: 40). / Row 10: retail price must be a number only (e.g. "
        "40).",
        "10-nji setir: lomaý bahasy 0 ýa-da ondan uly bolmaly. / Row 10: wholesale price must be 0 or more."}},
      {"the header of the first row",
       {kHeaders, row(none, none, "GBP", none, "APL", none, 1.0, 1.0, none, none, "SAFE", none)},
       {"2-nji setir: üpjün edijiniň kody ýazylmaly (birinji setirde). / Row 2: supplier code is required (on the "
        "first row).",
        "2-nji setir: walýuta «GBP» nädogry — diňe TMT, USD, EUR ýa-da TRY. / Row 2: currency «GBP» must be TMT, USD, "
        "EUR or TRY.",
        "2-nji setir: GBP üçin hümmet san we 0-dan uly bolmaly (mysal: 19.5). / Row 2: fx rate for GBP must be a "
        "number greater than 0 (e.g. 19.5).",
        "2-nji setir: «SAFE» diýen töleg hasaby tapylmady — «Hasaplar» sahypasyna serediň. / Row 2: pay account "
        "«SAFE» not found — see the “Hasaplar” sheet."}},
      {"a customer is no supplier; a payment needs its account",
       {kHeaders, row("C-ONE", none, "usd", 0.0, "APL", none, 1.0, 1.0, none, none, none, 0.5)},
       {"2-nji setir: «C-ONE» diýen üpjün ediji tapylmady — «Üpjün edijiler» sahypasyna serediň. / Row 2: supplier "
        "«C-ONE» not found — see the “Üpjün edijiler” sheet.",
        "2-nji setir: USD üçin hümmet san we 0-dan uly bolmaly (mysal: 19.5). / Row 2: fx rate for USD must be a "
        "number greater than 0 (e.g. 19.5).",
        "2-nji setir: töleg ýazdyňyz, ýöne haýsy hasapdan tölenenini görkezmediňiz (töleg hasaby kody). / Row 2: you "
        "entered a paid amount but no pay account."}},
      {"later rows: another supplier, another payment; then the paid amount against the bill",
       {kHeaders, row("s-acme", none, none, none, "APL", none, 2.0, 10.0, none, none, "CASH", 100.0),
        row("Acme Supply", none, none, none, "APL", none, 1.0, 10.0),  // the same supplier by name
        row("B-GLOBEX", none, none, none, "PER", none, 1.0, 10.0, none, none, "BANK"),
        row(none, none, none, none, "PER", none, 1.0, 10.0, none, none, none, 99.0)},
       {"4-nji setir: başga üpjün ediji «B-GLOBEX» görkezilipdir — bir faýl = bir üpjün edijiden bir alyş. / Row 4: "
        "a different supplier «B-GLOBEX» — one file is one purchase from one supplier (use a separate file).",
        "4-nji setir: töleg diňe birinji setirde ýazylýar (bu setirdäki töleg başgaça). / Row 4: payment differs on "
        "a later row — enter the payment once, on the first row.",
        "5-nji setir: töleg diňe birinji setirde ýazylýar (bu setirdäki töleg başgaça). / Row 5: payment differs on "
        "a later row — enter the payment once, on the first row.",
        "Tölenen (100.00) hasaby jeminden (50.00) köp bolup bilmez. / Paid (100.00) cannot exceed the bill total "
        "(50.00)."}},
      {"no valid line at all",
       {kHeaders, row("S-ACME", none, none, none, "APL", none, 0.0, 1.0)},
       {"2-nji setir: mukdar 0-dan uly bolmaly. / Row 2: quantity must be greater than 0.",
        "Dogry haryt setiri ýok. / No valid item lines in the file."}},
  };
  // Every refusal must come with a null plan, so a file with any error can never reach the
  // preview.
  for (const auto& c : cases) {
    const auto got = check(c.rows);
    EXPECT_EQ(got.errors, c.errors) << c.name;
    EXPECT_TRUE(got.plan.is_null()) << c.name;
  }
}

// CSV text is not an xlsx package and is refused with the single read error.
TEST_F(PurchaseImportTest, UnreadableTooBigAndTooManyRowsAreRefusedBeforeAnyLookUp) {
  EXPECT_EQ(check(std::string("name,qty\nA,1\n")).errors,
            std::vector<std::string>{"Faýly okap bolmady — .xlsx şablony ýükläň. / Could not read the file — upload "
                                     "the .xlsx template."});
  // 5001 data rows, one over the limit, and each names the unknown item "NOPE". Only the row-count
  // message is expected, which shows the count is checked before any item is looked up.
  Sheet many = {kHeaders};
  for (int i = 0; i < 5001; ++i) many.push_back(row(In{}, {}, {}, {}, "NOPE", {}, 1.0, 1.0));
  EXPECT_EQ(check(many).errors,
            std::vector<std::string>{"Örän köp setir (5001). Bir gezekde iň köp 5000 setir ýükläň. / Too many rows "
                                     "(5001); import at most 5000 at a time."});
}

// Header matching tested across column order, case, leading stars, an extra star and missing
// Turkmen letters. An unknown "extra" column is ignored without error.
TEST_F(PurchaseImportTest, HeadersAreRecognisedWithOrWithoutTurkmenLettersAndStars) {
  // Columns in another order, headed by keys, upper case, stars and plain letters.
  const Sheet rows = {{"ITEM_CODE", "*★ Mukdar", "birlik_bahasy", "Upjun_Ediji_Kody", "satys_bahasy", "extra"},
                      {1234.0, 2.0, 3.0, "S-ACME", 9.5, "ignored"}};
  // On failure, the first error is printed to show which header was not recognised.
  const auto got = check(rows);
  ASSERT_TRUE(got.errors.empty()) << got.errors.front();
  const json& line = got.plan["batches"][0]["lines"][0];
  EXPECT_EQ(line["item_id"], numbered);  // the number 1234.0 reads as the code 1234
  EXPECT_EQ(line["warehouse_id"], main_wh);  // blank: the lowest-id active warehouse
  // The retail price of 9.5 turns into a planned price update for the item. Wholesale is null
  // because its column is absent.
  EXPECT_EQ(got.plan["price_updates"],
            json::parse(R"([{"item_id":)" + std::to_string(numbered) +
                        R"(,"item_name":"Numbered","retail":9.5,"wholesale":null}])"));
  // With no date column the batch takes today's date.
  EXPECT_EQ(got.plan["batches"][0]["doc_date"], today_date());
}

// ---- Template to purchase -------------------------------------------------------------------------

TEST_F(PurchaseImportTest, DownloadedTemplateFilledInImportsAndTheBooksBalance) {
  // The template comes from the same route users download it from.
  const Result t = admin.get("/purchases/import/template.xlsx");
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(t.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(t.header("Content-Disposition").find("\"Quobanta_Haryt_almak_shablon.xlsx\""), std::string::npos);
  const std::string bytes = t.body;
  // The downloaded bytes are read back with the application's own WorkbookReader.
  auto book = WorkbookReader::from_bytes(bytes);
  // Sheet names and their order as the template lists them.
  EXPECT_EQ(book.sheet_names(),
            (std::vector<std::string>{"Purchases", "Görkezme", "Üpjün edijiler", "Ammarlar", "Hasaplar", "Harytlar"}));
  // The shop's own codes are listed.
  const auto& items = book.sheet("Harytlar");
  // Row 1 holds the column title; items follow from row 2.
  EXPECT_EQ(items.cell("A1").text, "kod");
  EXPECT_EQ(items.cell("A2").text, "1234");
  EXPECT_EQ(items.cell("A3").text, "APL");
  EXPECT_EQ(items.cell("D3").number, 15);
  EXPECT_EQ(book.sheet("Üpjün edijiler").cell("A2").text, "S-ACME");  // by name: Acme before Globex
  EXPECT_EQ(book.sheet("Ammarlar").cell("A2").text, "MAIN");
  // The comments of the header cells.
  const auto path = co.dir.path() / "template.xlsx";
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string comments = package_part(path, "xl/comments1.xml");
  EXPECT_NE(comments.find("Hökmany doldurmaly / Required"), std::string::npos);
  EXPECT_NE(comments.find("<author>ORVO</author>"), std::string::npos);

  // Filled in from the template's own headers (the English user's keys): a USD purchase paid in full.
  const auto& main = book.sheet("Purchases");
  std::vector<In> headers;
  for (int c = 1; c <= main.last_col(); ++c) headers.push_back(main.cell(1, c).text);
  ASSERT_EQ(headers.size(), 13u);
  EXPECT_EQ(std::get<std::string>(headers[0]), "★ supplier_code");
  // The cash account is funded before the import pays 585 from it.
  fund(cash, 1000);
  // USD at rate 19.5. Lines are 2×10 + 1×10 = 30 USD, and 30 × 19.5 = 585 TMT, so the paid 585
  // settles the bill in full. Each unit cost becomes 10 × 19.5 = 195 TMT, as the purchase_line
  // rows show.
  const Sheet filled = {headers,
                        row("S-ACME", Day{2025, 3, 10}, "USD", 19.5, "APL", "MAIN", 2.0, 10.0, 40.0, In{}, "CASH",
                            585.0, "Invoice 77"),
                        row(In{}, {}, {}, {}, "PER", "SHOP", 1.0, 10.0, {}, 30.0)};
  const Result up = upload(write_book(co.dir.path(), {{"Purchases", filled}}));
  ASSERT_EQ(up.status, 200);
  // The preview page shows the converted total of 585.00.
  EXPECT_NE(up.body.find("585.00"), std::string::npos);
  const std::string plan = hidden(up.body, "plan_json"), token = hidden(up.body, "token");
  // The confirmation token is 32 characters long.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(purchases(), 0);  // an upload writes nothing

  // Confirmation posts back exactly the plan and token the preview produced.
  const Result done = confirm(plan, token);
  ASSERT_EQ(done.status, 200);
  // If the done marker is missing, the first shown error is printed.
  ASSERT_NE(done.body.find("id=\"pimp-done\""), std::string::npos) << shown_errors(done.body).front();
  EXPECT_EQ(purchases(), 1);
  EXPECT_EQ(rows("SELECT supplier_id, doc_date, currency, fx_rate, paid_tmt, total_tmt, total_usd, notes FROM purchase"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(acme), "2025-03-10", "USD", "19.5", "585.0", "585.0", "30.0", "Invoice 77"}}));
  // A blank warehouse column stays on the main warehouse; "SHOP" puts the second line on the shop
  // warehouse.
  EXPECT_EQ(rows("SELECT item_id, warehouse_id, qty, unit_cost_tmt FROM purchase_line ORDER BY id"),
            (std::vector<std::vector<std::string>>{{std::to_string(apples), std::to_string(main_wh), "2.0", "195.0"},
                                                   {std::to_string(pears), std::to_string(shop_wh), "1.0", "195.0"}}));
  // Fully paid: the cash pair only, and the prices given.
  EXPECT_EQ(count("ledger", "source_table = 'purchase'"), 0);
  // APL gets the retail 40 from the file and keeps wholesale 12.0 because that cell was blank. PER
  // keeps retail 0.0 and gets wholesale 30.
  EXPECT_EQ(text("SELECT retail_tmt || '/' || wholesale_tmt FROM item WHERE code = 'APL'"), "40.0/12.0");
  EXPECT_EQ(text("SELECT retail_tmt || '/' || wholesale_tmt FROM item WHERE code = 'PER'"), "0.0/30.0");
  // The import writes one audit for itself and one price_update audit for each changed item.
  EXPECT_EQ(ShopTest::audits("purchase_import").size(), 1u);
  EXPECT_EQ(ShopTest::audits("purchase_import")[0][3], "1 purchases, 2 price updates via Excel");
  EXPECT_EQ(ShopTest::audits("price_update").size(), 2u);
}

// ---- The confirmation -----------------------------------------------------------------------------

TEST_F(PurchaseImportTest, PlansEditedInTheBrowserAreRefusedAtConfirmation) {
  // Preview of one line: 2 × 10 = 20 TMT with retail 20. The plan text and token are reused by
  // every case.
  const auto [plan_text, token] =
      preview({kHeaders, row("S-ACME", "2025-03-10", In{}, In{}, "APL", In{}, 2.0, 10.0, 20.0)});
  const json plan = json::parse(plan_text);
  struct Case {
    std::string name, plan;
    std::string error;
  };
  // Copies the untouched plan, applies one edit and returns the JSON text. Each case therefore
  // differs from the good plan in one field only.
  auto edited = [&](const std::function<void(json&)>& edit) {
    json p = plan;
    edit(p);
    return p.dump();
  };
  const std::vector<Case> cases = {
      {"not JSON", "{batches", "Tassyklama maglumaty okalmady — gaýtadan ýükläň. / Could not read the confirmation data."},
      {"no batch", R"({"batches":[]})", "Döretmäge zat ýok — gaýtadan ýükläň. / Nothing to create."},
      {"a date in 1999", edited([](json& p) { p["batches"][0]["doc_date"] = "1999-12-31"; }),
       "Nädogry sene '1999-12-31' / invalid doc_date in plan."},
      {"an impossible date", edited([](json& p) { p["batches"][0]["doc_date"] = "2025-02-30"; }),
       "Nädogry sene '2025-02-30' / invalid doc_date in plan."},
      {"another currency", edited([](json& p) { p["batches"][0]["currency"] = "GBP"; }),
       "Nädogry walýuta / invalid currency in plan."},
      {"a rate of 0", edited([](json& p) { p["batches"][0]["fx"] = 0; }), "Nädogry hümmet / invalid fx_rate in plan."},
      {"a quantity of 0", edited([](json& p) { p["batches"][0]["lines"][0]["qty"] = 0; }),
       "Nädogry mukdar/baha / invalid qty or unit_cost in plan."},
      {"a cost as text", edited([](json& p) { p["batches"][0]["lines"][0]["unit_cost"] = "10"; }),
       "Nädogry mukdar/baha / invalid qty or unit_cost in plan."},
      {"a negative price", edited([](json& p) { p["price_updates"][0]["retail"] = -1; }),
       "Nädogry satyş bahasy / invalid price in plan."},
      {"a customer as supplier", edited([&](json& p) { p["batches"][0]["supplier_id"] = customer; }),
       "Supplier is no longer valid (id " + std::to_string(customer) + ")."},
      {"a paid amount above the total",
       edited([&](json& p) {
         // 25 against the total of 20 from 2 × 10 must fail; the pay account is set too, so only
         // the amount is at fault.
         p["batches"][0]["paid_tmt"] = 25;
         p["batches"][0]["pay_account_id"] = cash;
       }),
       "Tölenen (25.00) jemden (20.00) köp bolup bilmez. Paid (25.00) cannot exceed the bill total (20.00)."},
  };
  // The cash account is funded before the confirmations, since one case carries a payment from it.
  fund(cash, 100);
  // Every case reuses the same token. Each must end with the single expected message.
  for (const auto& c : cases) {
    const Result r = confirm(c.plan, token);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(shown_errors(r.body), std::vector<std::string>{c.error}) << c.name;
  }
  // Neither purchases nor lots were created by any refused plan.
  EXPECT_EQ(purchases(), 0);
  EXPECT_EQ(count("lot"), 0);
  // Every refusal gave the token back: the untouched plan still goes through, once.
  EXPECT_NE(confirm(plan_text, token).body.find("id=\"pimp-done\""), std::string::npos);
  // The second confirmation with the same token is refused as already submitted.
  EXPECT_EQ(shown_errors(confirm(plan_text, token).body),
            std::vector<std::string>{"Bu ýükleme eýýäm tassyklandy (gaýtadan ugradyldy). Haryt alyşlary barlaň. / This "
                                     "import was already submitted — check Purchases before retrying."});
  // An empty token is refused on its own, before the plan is used.
  EXPECT_EQ(shown_errors(confirm(plan_text, "").body),
            std::vector<std::string>{"Tassyklama belgisi ýok — gaýtadan ýükläň. / Missing confirmation token — upload again."});
  // Exactly one purchase from the whole run of confirmations.
  EXPECT_EQ(purchases(), 1);
}

TEST_F(PurchaseImportTest, AnItemDeactivatedSincePreviewFailsUntilItIsBack) {
  // The item is deactivated after the preview, so the check passed but the confirmation must see
  // the change.
  const auto [plan, token] = preview({kHeaders, row("S-ACME", "2025-03-10", In{}, In{}, "PER", In{}, 1.0, 4.0)});
  exec("UPDATE item SET active = 0 WHERE code = 'PER'");
  // The refusal names the item's id and leaves the token usable.
  EXPECT_EQ(shown_errors(confirm(plan, token).body),
            std::vector<std::string>{"Item is no longer valid (id " + std::to_string(pears) + ")."});
  exec("UPDATE item SET active = 1 WHERE code = 'PER'");
  // With the item active again, the same plan and token go through.
  EXPECT_NE(confirm(plan, token).body.find("id=\"pimp-done\""), std::string::npos);
  EXPECT_EQ(purchases(), 1);
}

TEST_F(PurchaseImportTest, TwoConcurrentConfirmsOfOneTokenCreateOnePurchase) {
  // Three rounds, each with a fresh preview and token, to give the race more than one chance to
  // show.
  for (int round = 0; round < 3; ++round) {
    const auto [plan, token] =
        preview({kHeaders, row("S-ACME", "2025-03-10", In{}, In{}, "APL", In{}, 1.0, 4.0)});
    // A copy of the admin client, so the two threads send through separate client objects under
    // the same login.
    TestClient second = admin;
    Result a, b;
    std::thread t1([&] { a = confirm(plan, token); });
    std::thread t2([&] { b = confirm(plan, token, &second); });
    t1.join();
    t2.join();
    const bool a_done = a.body.find("id=\"pimp-done\"") != std::string::npos;
    const bool b_done = b.body.find("id=\"pimp-done\"") != std::string::npos;
    // Exactly one of the two requests must succeed, whichever thread wins.
    EXPECT_NE(a_done, b_done) << "round " << round;
    // The purchase count grows by exactly one per round.
    EXPECT_EQ(purchases(), round + 1);
  }
}

// ---- Progress -------------------------------------------------------------------------------------

TEST_F(PurchaseImportTest, AnUploadReportsItsProgressToItsOwnUserOnly) {
  // A caller-chosen progress id, 32 characters long.
  const std::string id(32, 'b');
  const std::string bytes = write_book(
      co.dir.path(), {{"Haryt almak", {kHeaders, row("S-ACME", In{}, In{}, In{}, "APL", In{}, 1.0, 1.0),
                                       row(In{}, In{}, In{}, In{}, "PER", In{}, 1.0, 1.0)}}});
  // The id travels as a form field beside the file. The generic octet-stream content type is still
  // accepted.
  const Result up = admin.post_multipart("/purchases/import", {{"progress_id", id}},
                                         {{"file", "filled.xlsx", "application/octet-stream", bytes}});
  EXPECT_NE(up.body.find("id=\"pimp-preview\""), std::string::npos);
  const Result mine = script.get("/imports/progress?id=" + id);
  ASSERT_EQ(mine.status, 200);
  // After the upload, progress reports the check phase finished with both data rows done.
  EXPECT_EQ(mine.json_body(), json::parse(R"({"phase":"check","done":2,"total":2,"finished":true})"));
  // Another manager asking for the same id gets 404, the same answer as for an id that never
  // existed.
  TestClient other = user("boss", "manager", {}, true);
  EXPECT_EQ(other.get("/imports/progress?id=" + id).status, 404);
  EXPECT_EQ(script.get("/imports/progress?id=" + std::string(32, 'c')).status, 404);
}

// ---- Who may --------------------------------------------------------------------------------------

TEST_F(PurchaseImportTest, ManagersImportCashiersMayNotAndTheHubLinksIt) {
  // A cashier is refused on the import page, the template download, the confirmation and the
  // onboarding hub.
  TestClient cashier = user("kassa", "cashier");
  for (const std::string path : {"/purchases/import", "/purchases/import/template.xlsx"})
    EXPECT_EQ(cashier.get(path).status, 403) << path;
  EXPECT_EQ(cashier.post_form("/purchases/import/confirm", {{"plan_json", "{}"}, {"token", "x"}}).status, 403);
  EXPECT_EQ(cashier.get("/onboarding/import").status, 403);
  // The purchases page a cashier sees carries no link to the import.
  EXPECT_EQ(cashier.get("/purchases").body.find("href=\"/purchases/import\""), std::string::npos);

  // A manager may open the import page, and the hub links to it under the id hub-purchases.
  TestClient manager = user("boss", "manager");
  EXPECT_EQ(manager.get("/purchases/import").status, 200);
  EXPECT_NE(manager.get("/onboarding/import").body.find("href=\"/purchases/import\" id=\"hub-purchases\""),
            std::string::npos);
}

}  // namespace
}  // namespace qb::test
