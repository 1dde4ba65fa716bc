// The opening-data imports: opening stock and contacts (refusals of an upload as tables of cases with
// their exact messages, the template downloaded and filled in, the confirmation with its ledger
// rebuild and gate, the single-use token) and the bulk migration workbook (counts, a second run that
// changes nothing, a failure that saves nothing). After every test the books must hold.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <variant>

#include "frame/dates.h"
#include "imports/opening.h"
#include "imports/workbook_reader.h"
#include "ledger/ledger.h"
#include "support/rows.h"
#include "support/shop.h"

namespace qb::test {
namespace {

using imports::CellValue;
using imports::WorkbookReader;

using In = std::variant<std::monostate, std::string, double>;
using Rows = std::vector<std::vector<In>>;

// A workbook written by libxlsxwriter, as a user's spreadsheet program would; each sheet's rows from row 1.
std::string write_book(const std::filesystem::path& dir, const std::vector<std::pair<std::string, Rows>>& sheets) {
  // The counter keeps each written file name distinct within the process, so books written in one
  // test never overwrite one another.
  static int n = 0;
  const auto path = (dir / ("opening" + std::to_string(++n) + ".xlsx")).string();
  lxw_workbook* wb = workbook_new(path.c_str());
  for (const auto& [name, rows] : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    // libxlsxwriter counts rows and columns from 0, so rows[0] lands in spreadsheet row 1.
    // Monostate cells are left unwritten, giving truly empty cells.
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        if (auto s = std::get_if<std::string>(&rows[r][c])) worksheet_write_string(ws, row, col, s->c_str(), nullptr);
        else if (auto d = std::get_if<double>(&rows[r][c])) worksheet_write_number(ws, row, col, *d, nullptr);
      }
  }
  // The workbook is written out on close, so it must be closed before its bytes are read back as
  // an upload body.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A sheet's rows as written cells (the first `ncols` columns), read back from a downloaded workbook.
Rows sheet_rows(const std::string& bytes, const std::string& sheet, int ncols) {
  auto book = WorkbookReader::from_bytes(bytes);
  const auto& s = book.sheet(sheet);
  Rows out;
  // The reader counts rows and columns from 1. Each cell becomes a double, a string or an empty
  // value, so a read-back row compares equal to the In rows written above.
  for (int r = 1; r <= s.last_row(); ++r) {
    std::vector<In> row;
    for (int c = 1; c <= ncols; ++c) {
      const CellValue& v = s.cell(r, c);
      if (v.kind == CellValue::Kind::number) row.emplace_back(v.number);
      else if (v.kind == CellValue::Kind::text) row.emplace_back(v.text);
      else row.emplace_back();
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string unescape(std::string v) {
  // &amp; is replaced last, so an escaped entity such as &amp;lt; becomes &lt; and not <.
  for (const auto& [esc, ch] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (auto p = v.find(esc); p != std::string::npos; p = v.find(esc, p + 1)) v.replace(p, esc.size(), ch);
  return v;
}

std::string hidden(const std::string& html, const std::string& name) {
  const std::string key = "name=\"" + name + "\" value=\"";
  // An absent field gives an empty string, which a confirmation then treats as having no token.
  // The value runs to the next double quote, and then entities are undone.
  const auto at = html.find(key);
  if (at == std::string::npos) return "";
  const auto from = at + key.size();
  return unescape(html.substr(from, html.find('"', from) - from));
}

// The items of the list with id `list_id` on a page.
std::vector<std::string> list_items(const std::string& html, const std::string& list_id) {
  std::vector<std::string> out;
  // Scans from the list's id to the first </ul> after it. Each item runs from <li> (4 characters)
  // to its </li> and is unescaped. A page without the id gives an empty list.
  const auto list = html.find("id=\"" + list_id + "\"");
  if (list == std::string::npos) return out;
  const auto end = html.find("</ul>", list);
  for (auto p = html.find("<li>", list); p != std::string::npos && p < end; p = html.find("<li>", p + 1))
    out.push_back(unescape(html.substr(p + 4, html.find("</li>", p) - p - 4)));
  return out;
}

// The spreadsheet content type sent with every upload.
const char* const kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// Header rows exactly as the downloaded templates hold them, as the template tests check.
const std::vector<In> kStockHeaders = {"★ name",      "barcode",    "unit",           "★ quantity",
                                       "★ unit_cost", "sell_price", "wholesale_price", "warehouse_code"};
const std::vector<In> kContactHeaders = {"★ type (C/S)", "★ name", "phone", "address", "tax_id", "opening_balance"};

class OpeningTest : public ShopTest {
 protected:
  // Writes a one-sheet book in the test company's directory and returns its bytes.
  std::string book(const Rows& rows, const std::string& sheet = "Sheet1") { return write_book(co.dir.path(), {{sheet, rows}}); }

  // Posts the bytes as the file field of a multipart form, from the admin client unless another
  // client is given.
  Result upload(const std::string& path, const std::string& bytes, const Fields& fields = {}, TestClient* c = nullptr) {
    return (c ? *c : admin).post_multipart(path, fields, {{"file", "filled.xlsx", kXlsx, bytes}});
  }
  Result confirm(const std::string& path, const std::string& plan, const std::string& token) {
    return admin.post_form(path, {{"plan_json", plan}, {"token", token}});
  }

  // Calls the checker directly, without HTTP, with a fixed cutover date, English messages and an
  // adjustable row cap.
  imports::OpeningCheck check_stock(const Rows& rows, std::size_t max_rows = imports::OPENING_MAX_ROWS) {
    Db d = db();
    return imports::check_opening_upload(d, book(rows), "2026-01-31", "en", {}, max_rows);
  }
  imports::ContactsCheck check_contacts(const Rows& rows) {
    Db d = db();
    return imports::check_contacts_upload(d, book(rows), "en");
  }

  // A clean preview's plan and token.
  std::pair<std::string, std::string> preview(const std::string& path, const std::string& bytes, const Fields& fields = {}) {
    // Fails the test unless the page shows a preview block. The plan and token are read from the
    // hidden fields the confirmation form would send back.
    const Result r = upload(path, bytes, fields);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("-preview\""), std::string::npos) << r.body.substr(0, 3000);
    return {hidden(r.body, "plan_json"), hidden(r.body, "token")};
  }

  int64_t item(const std::string& code, const std::string& name, const std::string& barcode, double retail = 0) {
    Db d = db();
    // A plain item with a retail price, used to test matching against existing items.
    return insert_row(d, "item", {{"code", code}, {"name", name}, {"barcode", barcode}, {"uom", "pcs"}, {"retail_tmt", retail}});
  }

  // A cash movement no document explains: the cash subledger and the rebuilt ledger then disagree.
  int64_t unexplained_cash() {
    Db d = db();
    // Returns the id so a test can delete the row and let the gate pass again.
    return insert_row(d, "cash_move", {{"account_id", cash}, {"direction", "in"}, {"amount_tmt", 5.0},
                                       {"source_table", "manual"}, {"source_id", 0}, {"dated_at", "2026-01-02"}});
  }
};

// ---- Opening stock: the upload ------------------------------------------------------------------------

struct StockCase {
  const char* name;
  Rows rows;
  // Messages expected in order, one for each faulty row, numbered by spreadsheet row with the
  // headers on row 1.
  std::vector<std::string> errors;
  int planned;  // rows that reach the plan
};

TEST_F(OpeningTest, OpeningUploadRefusesEachFaultWithItsMessage) {
  // In "every row faulty" the rows are spreadsheet rows 2 to 8: a blank name, a zero and a text
  // quantity, a negative and a comma-grouped "1,234.50" cost, then a negative sell price and a
  // text wholesale price. The last case shows "1 234,5" and "3,5" read as numbers, with a space
  // grouping thousands and a comma as the decimal point.
  const std::vector<StockCase> cases = {
      {"only headers", {kStockHeaders}, {"The sheet is empty — fill at least one item row under the headers."}, 0},
      {"renamed name column",
       {{"item", "barcode", "quantity", "unit_cost"}, {"Tea", "", 1.0, 2.0}},
       {"Header row not recognized — use the downloaded template (don't rename columns)."},
       0},
      {"blank rows only", {kStockHeaders, {" ", "", "  "}}, {"No valid item rows found."}, 0},
      {"every row faulty",
       {kStockHeaders,
        {"", "", "", 5.0, 1.0},
        {"Tea", "", "", 0.0, 1.0},
        {"Tea", "", "", "ten", 1.0},
        {"Tea", "", "", 2.0, -1.0},
        {"Tea", "", "", 2.0, "1,234.50"},
        {"Tea", "", "", 2.0, 1.0, -5.0},
        {"Tea", "", "", 2.0, 1.0, "", "cheap"}},
       {"Row 2: name is required.", "Row 3: quantity must be greater than 0.", "Row 4: quantity must be greater than 0.",
        "Row 5: unit cost must be 0 or more.", "Row 6: unit cost must be 0 or more.",
        "Row 7: sell and wholesale prices must be numbers of 0 or more.",
        "Row 8: sell and wholesale prices must be numbers of 0 or more."},
       0},
      {"a faulty row beside good ones",
       {kStockHeaders, {"Tea", "", "", 2.0, 1.0}, {"", "", "", 2.0, 1.0}, {"Rice", "", "", "1 234,5", "3,5"}},
       {"Row 3: name is required."},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = check_stock(c.rows);
    EXPECT_EQ(got.errors, c.errors);
    // A refused check counts as no rows. When faulty rows sit beside good ones, the errors are
    // listed and the good rows still reach the plan, so errors and a usable plan can both be
    // present.
    EXPECT_EQ(got.ok() ? static_cast<int>(got.plan["rows"].size()) : 0, c.planned);
  }
}

TEST_F(OpeningTest, OpeningUploadOfAFileThatIsNotAWorkbookIsRefusedOnThePage) {
  // Bytes that are not a workbook are refused on the page itself with status 200: the message goes
  // into the error list and no preview is shown.
  const Result r = upload("/inventory/opening/upload", "just some text, not a spreadsheet");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(list_items(r.body, "oimp-error-list"),
            std::vector<std::string>{"Could not read the file — upload the .xlsx template, filled in."});
  EXPECT_EQ(r.body.find("id=\"oimp-preview\""), std::string::npos);
}

TEST_F(OpeningTest, AnAsOfDateThatIsNotADateIsRefusedAndKept) {
  // A cutover not in YYYY-MM-DD form is refused, and the typed value is put back into the form.
  const Result r = upload("/inventory/opening/upload", book({kStockHeaders, {"Tea", "", "", 2.0, 1.0}}), {{"cutover", "31.01.2026"}});
  EXPECT_EQ(list_items(r.body, "oimp-error-list"), std::vector<std::string>{"The as-of date must be a date YYYY-MM-DD."});
  EXPECT_NE(r.body.find("value=\"31.01.2026\""), std::string::npos);
}

TEST_F(OpeningTest, OpeningUploadWithoutAnyWarehouseRefusesEveryRow) {
  // With every warehouse inactive, each row is refused. The warehouses are reactivated afterwards
  // so the books still hold after the test.
  exec("UPDATE warehouse SET active = 0");
  EXPECT_EQ(check_stock({kStockHeaders, {"Tea", "", "", 2.0, 1.0}}).errors,
            std::vector<std::string>{"Row 2: no warehouse (and no MAIN warehouse exists)."});
  exec("UPDATE warehouse SET active = 1");
}

TEST_F(OpeningTest, OpeningUploadMatchesItemsAndWarehousesAndReadsNumbersAsTyped) {
  const int64_t tea = item("T-1", "Green Tea", "111");
  const int64_t rice = item("R-1", "Rice", "222");
  // GREEN TEA matches Green Tea whatever the letter case, and the unknown warehouse NOPE falls
  // back to main. Rice matches by name although its barcode 999 matches nothing; shop resolves to
  // shop_wh and KG becomes kg. Salt is new and gets pcs.
  const auto got = check_stock({kStockHeaders,
                                {"GREEN TEA", "", "", 1.0, 2.0, "", "", "NOPE"},   // name in other letters; unknown warehouse
                                {"Rice", "999", "KG", "1 234,5", 3.0, "", "", "shop"},  // barcode unknown, name known
                                {"Salt", "333", "", 2.0, 0.5, 1.0, 0.8}});
  ASSERT_TRUE(got.ok()) << ::testing::PrintToString(got.errors);
  EXPECT_TRUE(got.errors.empty());
  const json& rows = got.plan["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["existing_id"], tea);
  EXPECT_EQ(rows[0]["wh_id"], main_wh);
  EXPECT_EQ(rows[1]["existing_id"], rice);
  EXPECT_EQ(rows[1]["wh_id"], shop_wh);
  EXPECT_DOUBLE_EQ(rows[1]["qty"].get<double>(), 1234.5);
  EXPECT_EQ(rows[1]["uom"], "kg");
  EXPECT_TRUE(rows[2]["existing_id"].is_null());
  EXPECT_EQ(rows[2]["uom"], "pcs");
  EXPECT_EQ(got.plan["cutover"], "2026-01-31");
  EXPECT_EQ(got.new_n, 1);
  EXPECT_EQ(got.exist_n, 2);
  // The total is the sum of quantity times unit cost: 1 × 2 = 2, 1234.5 × 3 = 3703.5 and 2 × 0.5 =
  // 1.
  EXPECT_DOUBLE_EQ(got.total, 2.0 + 3703.5 + 1.0);
}

TEST_F(OpeningTest, OpeningUploadPastTheRowCapWarnsAndReadsTheFirstRows) {
  const auto got = check_stock({kStockHeaders, {"A", "", "", 1.0, 1.0}, {"B", "", "", 1.0, 1.0}, {"C", "", "", 1.0, 1.0}}, 2);
  // With a cap of 2 the third row is dropped with a warning in errors, and the first two still
  // reach the plan.
  EXPECT_EQ(got.errors, std::vector<std::string>{"Only the first 2 rows are read; split larger files."});
  EXPECT_EQ(got.plan["rows"].size(), 2u);
}

// ---- Opening stock: template, preview and confirmation -------------------------------------------------

TEST_F(OpeningTest, TheDownloadedTemplateFilledInImportsCleanly) {
  // A USD rate of 20 gives the expected lots their USD unit costs: 38 / 20 = 1.9, 4 / 20 = 0.2 and
  // 2.5 / 20 = 0.125.
  currencies("USD", {{"2025-01-01", 20.0}});
  const int64_t tea = item("T-1", "Tea", "111", 9.0);
  const Result t = admin.get("/inventory/opening/template.xlsx");
  ASSERT_EQ(t.status, 200);
  EXPECT_NE(t.header("Content-Disposition").find("Quobanta_Opening_Inventory_template.xlsx"), std::string::npos);
  auto tmpl = WorkbookReader::from_bytes(t.body);
  EXPECT_EQ(tmpl.sheet_names(), (std::vector<std::string>{"Opening inventory", "Instructions", "Warehouses"}));
  Rows sheet = sheet_rows(t.body, "Opening inventory", 8);
  // The template holds the headers and one example row. The test keeps that row and imports it, so
  // the Cement lot below comes from the template.
  ASSERT_EQ(sheet.size(), 2u);  // the headers and the example row
  EXPECT_EQ(sheet[0], kStockHeaders);
  // "tea" matches the existing Tea, and its sell price of 12 replaces the retail price of 9. The
  // two sugar rows differ only in letter case and make one new item with two lots.
  sheet.push_back({"tea", "", "", 10.0, 4.0, 12.0, "", "SHOP"});
  sheet.push_back({"Sugar 1kg", "", "", 5.0, 2.5});
  sheet.push_back({"Sugar 1KG", "", "", 1.0, 2.5});  // the same new item again: one item, two lots

  const auto [plan, token] = preview("/inventory/opening/upload", book(sheet, "Opening inventory"), {{"cutover", "2026-02-01"}});
  const Result done = confirm("/inventory/opening/confirm", plan, token);
  ASSERT_EQ(done.status, 200);
  EXPECT_NE(done.body.find("id=\"oimp-done\""), std::string::npos) << done.body.substr(0, 3000);
  // 4,615.00 is the template's Cement row, 120 × 38 = 4,560, plus 10 × 4 = 40, 5 × 2.5 = 12.5 and
  // 1 × 2.5 = 2.5.
  EXPECT_NE(done.body.find("4 stock rows posted and 2 new items created. Total value 4,615.00 as of 2026-02-01."),
            std::string::npos);

  // A new item without a barcode gets its own code as its barcode. The Cement item takes its
  // barcode, unit and prices from the template row.
  EXPECT_EQ(rows("SELECT name, barcode, uom, retail_tmt, wholesale_tmt FROM item WHERE id <> " + std::to_string(tea) +
                    " ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"Cement 50kg", "8690000000017", "bag", "55.0", "50.0"},
                                                   {"Sugar 1kg", text("SELECT code FROM item WHERE name = 'Sugar 1kg'"), "pcs",
                                                    "0.0", "0.0"}}));
  EXPECT_EQ(number("SELECT retail_tmt FROM item WHERE id = " + std::to_string(tea)), 12.0);
  // Only the tea lot went to the shop warehouse. Every lot is marked as seed, dated at the cutover
  // and tagged with the import note.
  EXPECT_EQ(rows("SELECT i.name, l.warehouse_id = " + std::to_string(shop_wh) + ", l.qty_received, l.unit_cost_tmt, "
                 "l.unit_cost_usd, l.fx_rate, l.received_at, l.is_seed, l.notes FROM lot l JOIN item i ON i.id = l.item_id "
                 "ORDER BY l.id"),
            (std::vector<std::vector<std::string>>{
                {"Cement 50kg", "0", "120.0", "38.0", "1.9", "20.0", "2026-02-01", "1", "Opening inventory import"},
                {"Tea", "1", "10.0", "4.0", "0.2", "20.0", "2026-02-01", "1", "Opening inventory import"},
                {"Sugar 1kg", "0", "5.0", "2.5", "0.125", "20.0", "2026-02-01", "1", "Opening inventory import"},
                {"Sugar 1kg", "0", "1.0", "2.5", "0.125", "20.0", "2026-02-01", "1", "Opening inventory import"}}));
  // Inventory account 1300 is debited the same 4,615 from entries sourced open_bal_lot.
  EXPECT_DOUBLE_EQ(number("SELECT SUM(debit_tmt) FROM gl_entry WHERE coa_code = '1300' AND source_table = 'open_bal_lot'"),
                   4615.0);
  const auto audit = audits("opening_import");
  ASSERT_EQ(audit.size(), 1u);
  // After the first column, the audit row holds the table, a zero id and a summary that matches
  // the page's counts.
  EXPECT_EQ(std::vector<std::string>(audit[0].begin() + 1, audit[0].end()),
            (std::vector<std::string>{"lot", "0", "4 lots, 2 new items, total 4615.00"}));

  // The same preview again: the token was used up.
  const Result again = confirm("/inventory/opening/confirm", plan, token);
  // Reusing the plan and token is refused, and no lot is added.
  EXPECT_EQ(list_items(again.body, "oimp-error-list"),
            std::vector<std::string>{"This upload was already submitted or expired — download fresh and upload again."});
  EXPECT_EQ(count("lot"), 4);
}

TEST_F(OpeningTest, OpeningTemplateSpeaksTheUsersLanguageAndReadsBack) {
  // The language is set to Russian only for the download and set back at once, so the check below
  // and later steps work in English.
  admin.post_form("/settings/lang", {{"lang", "ru"}});
  const Result t = admin.get("/inventory/opening/template.xlsx");
  admin.post_form("/settings/lang", {{"lang", "en"}});
  ASSERT_EQ(t.status, 200);
  Rows rows = sheet_rows(t.body, "Начальные остатки", 8);
  EXPECT_EQ(rows[0], (std::vector<In>{"★ название", "штрихкод", "ед_изм", "★ количество", "★ себестоимость", "цена_продажи",
                                      "опт_цена", "склад_код"}));
  // The Russian headers are accepted by a check run with English messages, and the template's
  // example row is read through them.
  const auto got = check_stock(rows);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.plan["rows"][0]["name"], "Cement 50kg");
  EXPECT_EQ(WorkbookReader::from_bytes(t.body).sheet_names()[1], "Инструкция");
}

TEST_F(OpeningTest, AConfirmationTheGateRefusesSavesNothingAndKeepsItsToken) {
  const auto [plan, token] = preview("/inventory/opening/upload", book({kStockHeaders, {"Tea", "", "", 2.0, 3.0}}));
  // Created after the preview, so only the confirmation meets the mismatch.
  const int64_t odd = unexplained_cash();
  const Result refused = confirm("/inventory/opening/confirm", plan, token);
  const auto errors = list_items(refused.body, "oimp-error-list");
  ASSERT_EQ(errors.size(), 1u);
  // rfind at position 0 tests that the message starts with this prefix; only that start is pinned.
  EXPECT_EQ(errors[0].rfind("Opening inventory not posted — the books wouldn't reconcile: Rebuild rejected — control "
                            "accounts don't match subledgers: Cash (1000)",
                            0),
            0u)
      << errors[0];
  // A refusal by the gate leaves no item, lot or audit row behind.
  EXPECT_EQ(count("item"), 0);
  EXPECT_EQ(count("lot"), 0);
  EXPECT_EQ(count("audit", "action = 'opening_import'"), 0);

  exec("DELETE FROM cash_move WHERE id = " + std::to_string(odd));
  // The same token works once the stray cash move is gone, so a refusal by the gate does not use
  // it up.
  const Result done = confirm("/inventory/opening/confirm", plan, token);
  EXPECT_NE(done.body.find("id=\"oimp-done\""), std::string::npos) << done.body.substr(0, 3000);
  EXPECT_EQ(count("lot"), 1);
}

TEST_F(OpeningTest, OpeningConfirmationRefusesWhatTheBrowserCannotHaveSent) {
  struct Case {
    const char* name;
    std::string plan;
    std::string error;
  };
  const std::string wh = std::to_string(main_wh);
  // Each forged plan is sent with a valid token from a fresh preview: unreadable JSON, an empty
  // row list, a quantity given as a string, and an existing_id that names no item. Each is refused
  // with its own message.
  const std::vector<Case> cases = {
      {"not JSON", "{oops", "Could not read the confirmation data — upload again."},
      {"no rows", R"({"cutover":"2026-01-01","rows":[]})", "Nothing to create."},
      {"quantity as text", R"({"cutover":"2026-01-01","rows":[{"row":4,"name":"Tea","qty":"2","unit_cost":1,"wh_id":)" + wh + "}]}",
       "Opening inventory not posted — the books wouldn't reconcile: row 4 holds a number that is not valid"},
      {"an item that is gone",
       R"({"cutover":"2026-01-01","rows":[{"row":2,"name":"Tea","qty":2,"unit_cost":1,"wh_id":)" + wh + R"(,"existing_id":999}]})",
       "Import failed: item 999 no longer exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [plan, token] = preview("/inventory/opening/upload", book({kStockHeaders, {"Tea", "", "", 2.0, 1.0}}));
    const Result r = confirm("/inventory/opening/confirm", c.plan, token);
    EXPECT_EQ(list_items(r.body, "oimp-error-list"), std::vector<std::string>{c.error});
  }
  // An empty token is refused with the expired-upload message.
  const Result no_token = confirm("/inventory/opening/confirm", R"({"rows":[]})", "");
  EXPECT_EQ(list_items(no_token.body, "oimp-error-list"),
            std::vector<std::string>{"This upload was already submitted or expired — download fresh and upload again."});
  // None of the refused confirmations saved an item or a lot.
  EXPECT_EQ(count("lot"), 0);
  EXPECT_EQ(count("item"), 0);
}

// ---- Contacts ----------------------------------------------------------------------------------------

TEST_F(OpeningTest, ContactsUploadRefusesEachFaultWithItsMessage) {
  struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> errors;
  };
  // Contact checks mirror the stock ones; here a comma-grouped "1,200.50" balance is refused.
  const std::vector<Case> cases = {
      {"only headers", {kContactHeaders}, {"The sheet is empty — fill at least one row under the headers."}},
      {"no name column", {{"type", "who"}, {"C", "Ann"}}, {"Header row not recognized — use the downloaded template."}},
      {"blank rows only", {kContactHeaders, {"", " "}}, {"No valid rows found."}},
      {"faulty rows",
       {kContactHeaders, {"C", ""}, {"S", "Bob", "", "", "", "1,200.50"}},
       {"Row 2: name is required.", "Row 3: opening balance must be a number (e.g. 1200.50)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = check_contacts(c.rows);
    EXPECT_EQ(got.errors, c.errors);
    EXPECT_FALSE(got.ok());
  }
  // Bytes that begin with PK, as zip files do, are still refused when they are not a workbook.
  const Result r = upload("/contacts/import/upload", "PK but not really");
  EXPECT_EQ(list_items(r.body, "cimp-error-list"),
            std::vector<std::string>{"Could not read the file — upload the .xlsx template, filled in."});
}

TEST_F(OpeningTest, ContactTypesAreReadFromTheirFirstLetter) {
  // Expected type for each spelling: the three supplier spellings give S and Both gives B. A
  // customer word, an empty cell or an unknown x gives C.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"поставщик", "S"}, {"üpjün ediji", "S"}, {"Supplier", "S"}, {"Both", "B"}, {"Клиент", "C"}, {"", "C"}, {"x", "C"}};
  Rows rows = {kContactHeaders};
  for (std::size_t i = 0; i < cases.size(); ++i) rows.push_back({cases[i].first, "P" + std::to_string(i)});
  const auto got = check_contacts(rows);
  ASSERT_TRUE(got.ok());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got.plan["rows"][i]["type"], cases[i].second) << cases[i].first;
}

TEST_F(OpeningTest, ContactsTemplateFilledInImportsWithOpeningBalancesAndASecondUploadCreatesNothing) {
  const Result t = admin.get("/contacts/import/template.xlsx");
  ASSERT_EQ(t.status, 200);
  EXPECT_NE(t.header("Content-Disposition").find("Quobanta_Contacts_template.xlsx"), std::string::npos);
  Rows filled = sheet_rows(t.body, "Contacts", 6);
  // The template carries the headers and two example parties, which stay in the import.
  ASSERT_EQ(filled.size(), 3u);
  EXPECT_EQ(filled[0], kContactHeaders);
  // A supplier's -300 is expected to end as a credit of 300, like the template supplier's 800.
  // Walk Away has no balance, giving 4 parties with 3 balances.
  filled.push_back({"поставщик", "Volga Ltd", "", "", "TX-9", -300.0});
  filled.push_back({"C", "Walk Away", "", "", "", ""});
  const std::string bytes = book(filled, "Contacts");

  const auto [plan, token] = preview("/contacts/import/upload", bytes);
  const Result done = confirm("/contacts/import/confirm", plan, token);
  EXPECT_NE(done.body.find("4 parties created, 3 with an opening balance."), std::string::npos) << done.body.substr(0, 3000);
  // The LEFT JOIN keeps the party without a balance, whose ledger columns come back as null. The
  // WALK-IN party is left out of the comparison.
  EXPECT_EQ(rows("SELECT p.code, p.type, p.name, COALESCE(p.tax_id, ''), l.debit_tmt, l.credit_tmt FROM party p "
                    "LEFT JOIN ledger l ON l.party_id = p.id AND l.source_table = 'open_bal' WHERE p.code <> 'WALK-IN' "
                    "ORDER BY p.id"),
            (std::vector<std::vector<std::string>>{{"C-0002", "C", "ACME Trading", "", "1200.0", "0.0"},
                                                   {"S-0001", "S", "Global Supply Co", "", "0.0", "800.0"},
                                                   {"S-0002", "S", "Volga Ltd", "TX-9", "0.0", "300.0"},
                                                   {"C-0003", "C", "Walk Away", "", "null", "null"}}));
  EXPECT_DOUBLE_EQ(number("SELECT SUM(debit_tmt) FROM gl_entry WHERE coa_code = '1200' AND source_table = 'open_bal'"), 1200);
  // Receivables 1200 are debited 1200 from the one customer balance, and payables 2000 are
  // credited 800 + 300 = 1100.
  EXPECT_DOUBLE_EQ(number("SELECT SUM(credit_tmt) FROM gl_entry WHERE coa_code = '2000' AND source_table = 'open_bal'"), 1100);
  EXPECT_EQ(audits("contacts_import").at(0).at(3), "4 created, 3 with balance");

  // The same file again: every row matches a party of its type, nothing is created.
  const Result second = upload("/contacts/import/upload", bytes);
  // Every row of the same file matches an existing party of its type, so the second preview plans
  // nothing new.
  EXPECT_NE(second.body.find("0 new, 4 already exist (will be skipped)."), std::string::npos) << second.body.substr(0, 3000);
  const Result again = confirm("/contacts/import/confirm", hidden(second.body, "plan_json"), hidden(second.body, "token"));
  EXPECT_NE(again.body.find("0 parties created, 0 with an opening balance."), std::string::npos);
  // A preview confirmed after the same names were stored by another one creates nothing either.
  EXPECT_EQ(count("party", "code <> 'WALK-IN'"), 4);
  // Only the three balances of the first run are in the ledger.
  EXPECT_EQ(count("ledger"), 3);
}

// Both previews are made before Volga Ltd exists. Confirming the second must skip the party the
// first one stored, so one party and one ledger row remain.
TEST_F(OpeningTest, TwoPreviewsOfOneFileConfirmedOneAfterTheOtherCreateEachPartyOnce) {
  const std::string bytes = book({kContactHeaders, {"S", "Volga Ltd", "", "", "", 50.0}});
  const auto first = preview("/contacts/import/upload", bytes);
  const auto second = preview("/contacts/import/upload", bytes);
  confirm("/contacts/import/confirm", first.first, first.second);
  confirm("/contacts/import/confirm", second.first, second.second);
  EXPECT_EQ(count("party", "name = 'Volga Ltd'"), 1);
  EXPECT_EQ(count("ledger"), 1);
}

TEST_F(OpeningTest, AContactsConfirmationTheGateRefusesSavesNothing) {
  const auto [plan, token] = preview("/contacts/import/upload", book({kContactHeaders, {"C", "Ann", "", "", "", 10.0}}));
  const int64_t odd = unexplained_cash();
  const Result r = confirm("/contacts/import/confirm", plan, token);
  const auto errors = list_items(r.body, "cimp-error-list");
  ASSERT_EQ(errors.size(), 1u);
  // Only the start of the message is pinned; neither the party nor its balance is stored.
  EXPECT_EQ(errors[0].rfind("Not posted — the books wouldn't reconcile: Rebuild rejected", 0), 0u) << errors[0];
  EXPECT_EQ(count("party", "name = 'Ann'"), 0);
  EXPECT_EQ(count("ledger"), 0);
  // Removing the stray move lets the books hold at the end of the test.
  exec("DELETE FROM cash_move WHERE id = " + std::to_string(odd));
}

// ---- Who may open the pages ----------------------------------------------------------------------------

TEST_F(OpeningTest, ThePagesFollowRolesAndSectionsAndTheHubLinksThem) {
  // The first-day checklist links the opening stock step to its import.
  EXPECT_NE(admin.get("/dashboard").body.find("href=\"/inventory/opening\""), std::string::npos);
  // The hub links both import pages, and admin can open them and the bulk import page.
  const Result hub = admin.get("/onboarding/import");
  EXPECT_NE(hub.body.find("href=\"/inventory/opening\""), std::string::npos);
  EXPECT_NE(hub.body.find("href=\"/contacts/import\""), std::string::npos);
  for (const char* page : {"/inventory/opening", "/contacts/import", "/import"}) EXPECT_EQ(admin.get(page).status, 200) << page;

  // A manager given only the parties section reaches the contacts import but gets 403 on opening
  // stock. Their hub leaves out the opening stock link.
  TestClient parties_only = user("pm", "manager", {"parties"});
  EXPECT_EQ(parties_only.get("/contacts/import").status, 200);
  const Result no = parties_only.get("/inventory/opening");
  EXPECT_EQ(no.status, 403);
  // Only the start of the sentence is matched, stopping before the apostrophe, which the page may
  // escape.
  EXPECT_NE(no.body.find("Your access level doesn"), std::string::npos) << no.body.substr(0, 2000);
  const Result their_hub = parties_only.get("/onboarding/import");
  EXPECT_EQ(their_hub.body.find("href=\"/inventory/opening\""), std::string::npos);
  EXPECT_NE(their_hub.body.find("href=\"/contacts/import\""), std::string::npos);

  // A cashier is refused all three pages.
  TestClient cashier = user("cc", "cashier");
  for (const char* page : {"/inventory/opening", "/contacts/import", "/import"}) EXPECT_EQ(cashier.get(page).status, 403) << page;
}

// ---- Bulk migration workbook ---------------------------------------------------------------------------

// Sheets with the title rows above the headers in row 3, as the migration workbook lays them out.
Rows titled(std::vector<In> headers, Rows data) {
  // Row 1 holds a title, row 2 is empty and the headers sit on row 3, so data begins on row 4, the
  // numbering the log lines use.
  Rows out = {{"Migration"}, {}, std::move(headers)};
  for (auto& r : data) out.push_back(std::move(r));
  return out;
}

class BulkTest : public OpeningTest {
 protected:
  std::vector<std::pair<std::string, Rows>> full_book() {
    // The spoil lambdas below rely on this index order: 0 warehouses, 1 accounts, 2 customers, 3
    // suppliers, 4 items, 5 lots. Lot rows are spreadsheet rows 4 to 7: a DEPO-2 lot, a MAIN lot
    // with blank cells, a zero quantity, and an unknown NOWHERE warehouse.
    return {
        {"07_Warehouses", titled({"warehouse_code", "name_tm"}, {{"DEPO-2", "Second depot"}, {"MERKEZI", "Merkezi"}})},
        {"05_Cash_Bank_Accounts",
         titled({"account_code", "name", "kind", "currency", "open_balance_local", "open_balance_tmt_equivalent"},
                {{"TILL-2", "Second till", "", "", 10.0, 150.0}, {"BANK-2", "Other bank", "bank", "TMT", "", 1000.0}})},
        {"03_Customers",
         titled({"customer_code", "name", "phone", "address", "credit_limit_tmt", "open_balance_tmt_0_30",
                 "open_balance_tmt_31_60", "open_balance_tmt_61_90", "open_balance_tmt_91_plus"},
                {{"CU-1", "Ann", "+993 1", "", 500.0, 100.0, 50.0, "", 25.0}, {"CU-2", "Ben", "", "", "", "", "", "", ""}})},
        {"04_Suppliers",
         titled({"supplier_code", "name", "phone", "address", "open_balance_tmt_0_30", "open_balance_tmt_31_60",
                 "open_balance_tmt_61_90", "open_balance_tmt_91_plus"},
                {{"SU-1", "Volga", "", "Ashgabat", 300.0, "", "", ""}})},
        {"01_Items",
         titled({"item_code", "name_tm", "name_en", "name_ru", "barcode", "uom", "brand", "category", "retail_tmt",
                 "wholesale_tmt"},
                {{"IT-1", "Çaý", "Tea", "", "4601", "", "Ahmad", "Drinks", 12.0, 10.0},
                 {"IT-2", "", "Rice", "", "", "kg", "", "", 8.0, ""}})},
        {"02_Inventory_Lots",
         titled({"item_code", "warehouse_code", "qty_on_hand", "unit_cost_tmt", "unit_cost_usd", "fx_rate_tmt_per_usd",
                 "received_at"},
                {{"IT-1", "DEPO-2", 10.0, 6.0, 0.3, 20.0, "2026-03-01"},
                 {"IT-2", "MAIN", 5.0, 4.0, "", "", ""},
                 {"IT-2", "MAIN", 0.0, 4.0, "", "", ""},
                 {"IT-1", "NOWHERE", 3.0, 6.0, "", "", ""}})},
    };
  }
  Result run(const std::string& bytes) {
    return admin.post_multipart("/import", {}, {{"file", "migration.xlsx", kXlsx, bytes}});
  }
  // Each count runs from a data-count attribute, whose opening text is 12 characters long, to the
  // text between the next > and <.
  static std::map<std::string, std::string> counts_of(const std::string& html) {
    std::map<std::string, std::string> out;
    for (auto p = html.find("data-count=\""); p != std::string::npos; p = html.find("data-count=\"", p + 1)) {
      const auto k = p + 12;
      const std::string key = html.substr(k, html.find('"', k) - k);
      const auto v = html.find('>', p) + 1;
      out[key] = html.substr(v, html.find('<', v) - v);
    }
    return out;
  }
  // What the books hold, to compare one run with two.
  std::vector<std::vector<std::string>> books() {
    // Debit and credit totals for each GL account, plus row counts and the ledger's balance sum,
    // all as strings so two runs can be compared whole.
    auto out = rows("SELECT coa_code, printf('%.2f', SUM(debit_tmt)), printf('%.2f', SUM(credit_tmt)) FROM gl_entry "
                    "GROUP BY coa_code ORDER BY coa_code");
    for (const char* sql : {"SELECT COUNT(*) FROM item", "SELECT COUNT(*) FROM party", "SELECT COUNT(*) FROM warehouse",
                            "SELECT COUNT(*) FROM account", "SELECT COUNT(*) FROM lot", "SELECT COUNT(*) FROM cash_move",
                            "SELECT COUNT(*) || ' ' || printf('%.2f', SUM(balance_tmt)) FROM ledger"})
      out.push_back({sql, text(sql)});
    return out;
  }
};

TEST_F(BulkTest, TheWholeWorkbookLoadsAndASecondRunLeavesTheSameBooks) {
  const std::string bytes = write_book(co.dir.path(), full_book());
  const Result first = run(bytes);
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("id=\"bimp-done\""), std::string::npos) << first.body.substr(0, 3000);
  // Of the four lot rows, the zero-quantity one and the NOWHERE one are skipped, giving lots 2 and
  // skipped 2; only the NOWHERE row is logged.
  EXPECT_EQ(counts_of(first.body),
            (std::map<std::string, std::string>{{"items", "2"}, {"customers", "2"}, {"suppliers", "1"}, {"warehouses", "2"},
                                                {"accounts", "2"}, {"lots", "2"}, {"skipped", "2"}}));
  EXPECT_EQ(list_items(first.body, "bimp-log"), std::vector<std::string>{"Lot row 7: missing item IT-1 or warehouse NOWHERE"});
  // IT-1 keeps its name_tm and gets pcs for its blank unit. IT-2 has no name_tm, so it takes
  // name_en, and its blank barcode becomes its code.
  EXPECT_EQ(rows("SELECT code, name, barcode, uom, COALESCE(brand, '-'), retail_tmt FROM item ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"IT-1", "Çaý", "4601", "pcs", "Ahmad", "12.0"},
                                                   {"IT-2", "Rice", "IT-2", "kg", "-", "8.0"}}));
  // CU-1's buckets add up to 100 + 50 + 25 = 175 as a debit. SU-1's 300 is a credit with a balance
  // of -300. CU-2 has no balance and no ledger row.
  EXPECT_EQ(rows("SELECT p.code, l.debit_tmt, l.credit_tmt, l.balance_tmt, l.notes FROM ledger l JOIN party p ON p.id = "
                 "l.party_id ORDER BY l.id"),
            (std::vector<std::vector<std::string>>{{"CU-1", "175.0", "0.0", "175.0", "Opening AR"},
                                                   {"SU-1", "0.0", "300.0", "-300.0", "Opening AP"}}));
  // Each account's opening cash move uses open_balance_tmt_equivalent, so TILL-2 gets 150 and not
  // its local 10.
  EXPECT_EQ(rows("SELECT a.code, m.direction, m.amount_tmt, m.source_table, m.dated_at FROM cash_move m JOIN account a ON "
                 "a.id = m.account_id ORDER BY m.id"),
            (std::vector<std::vector<std::string>>{{"TILL-2", "in", "150.0", "open_bal", "2026-04-30"},
                                                   {"BANK-2", "in", "1000.0", "open_bal", "2026-04-30"}}));
  // The lot with blank USD cost, rate and date is stored with 0.0, a rate of 20 and the same date
  // the cash moves carry. The two lots, 10 × 6 = 60 and 5 × 4 = 20, give the 80 on account 1300.
  EXPECT_EQ(rows("SELECT i.code, w.code, l.qty_received, l.unit_cost_usd, l.fx_rate, l.received_at, l.notes FROM lot l "
                 "JOIN item i ON i.id = l.item_id JOIN warehouse w ON w.id = l.warehouse_id ORDER BY l.id"),
            (std::vector<std::vector<std::string>>{{"IT-1", "DEPO-2", "10.0", "0.3", "20.0", "2026-03-01", "Seed lot from migration"},
                                                   {"IT-2", "MAIN", "5.0", "0.0", "20.0", "2026-04-30", "Seed lot from migration"}}));
  // The ledger was rebuilt: the seed stock and the opening balances are in it.
  EXPECT_DOUBLE_EQ(number("SELECT SUM(debit_tmt) - SUM(credit_tmt) FROM gl_entry WHERE coa_code = '1300'"), 80.0);
  EXPECT_EQ(audits("import").at(0).at(3),
            R"({"items":2,"customers":2,"suppliers":1,"warehouses":2,"accounts":2,"lots":2,"skipped":2})");
  // Snapshot of the books after one run.
  const auto once = books();

  const Result second = run(bytes);
  // The second run reports the same item, party, warehouse and account counts while the books stay
  // unchanged, so those rows are matched, not duplicated. Both stored lots are recognised and
  // skipped, which makes 4 skipped.
  EXPECT_EQ(counts_of(second.body),
            (std::map<std::string, std::string>{{"items", "2"}, {"customers", "2"}, {"suppliers", "1"}, {"warehouses", "2"},
                                                {"accounts", "2"}, {"lots", "0"}, {"skipped", "4"}}));
  EXPECT_EQ(list_items(second.body, "bimp-log"),
            (std::vector<std::string>{"Lot row 4: the same seed lot is already stored — skipped",
                                      "Lot row 5: the same seed lot is already stored — skipped",
                                      "Lot row 7: missing item IT-1 or warehouse NOWHERE"}));
  // Ledger totals and table counts are unchanged by the second run.
  EXPECT_EQ(books(), once);
}

TEST_F(BulkTest, AWorkbookOfItemsAloneTouchesNothingElse) {
  auto sheets = full_book();
  // sheets[4] is the items sheet on its own.
  const Result r = run(write_book(co.dir.path(), {sheets[4]}));
  EXPECT_EQ(counts_of(r.body)["items"], "2");
  EXPECT_EQ(count("item"), 2);
  // No lot, ledger row or cash move appears, and the warehouse count stays at the 2 the test
  // company starts with.
  EXPECT_EQ(count("lot") + count("ledger") + count("cash_move"), 0);
  EXPECT_EQ(count("warehouse"), 2);
}

TEST_F(BulkTest, AFailedRunSavesNothingAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::pair<std::string, Rows>>&)> spoil;
    std::string error;
  };
  // Spoil targets by index: s[2].second[2][4] is the credit_limit_tmt header of the customers
  // sheet on row 3. s[3].second[3][4] is the first supplier's 0-30 balance on row 4.
  // s[5].second[4][2] is qty_on_hand of the second lot row, row 5.
  const std::vector<Case> cases = {
      {"a missing column", [](auto& s) { s[2].second[2][4] = std::string("limit"); },
       "ERROR: Sheet 03_Customers has no column credit_limit_tmt"},
      {"an amount that is not a number", [](auto& s) { s[3].second[3][4] = std::string("lots"); },
       "ERROR: Sheet 04_Suppliers, row 4: open_balance_tmt_0_30 is not a number"},
      {"a quantity that is not a number", [](auto& s) { s[5].second[4][2] = std::string("five"); },
       "ERROR: Sheet 02_Inventory_Lots, row 5: qty_on_hand is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheets = full_book();
    c.spoil(sheets);
    const Result r = run(write_book(co.dir.path(), sheets));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"bimp-failed\""), std::string::npos);
    EXPECT_NE(r.body.find("Nothing was saved"), std::string::npos);
    // A failed run shows no counts, and the last log line carries the error.
    EXPECT_EQ(r.body.find("data-count="), std::string::npos);
    const auto log = list_items(r.body, "bimp-log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.error);
    // Nothing is stored, not even from the sheets that hold no fault, and no import audit is
    // written.
    EXPECT_EQ(count("item") + count("party", "code IN ('CU-1', 'CU-2', 'SU-1')") + count("account", "code IN ('TILL-2', 'BANK-2')") +
                  count("cash_move") + count("lot") + count("ledger") + count("audit", "action = 'import'"),
              0);
    EXPECT_EQ(count("warehouse"), 2);
  }
}

TEST_F(BulkTest, AnUploadThatIsNotAWorkbookIsRefusedInTheUsersWords) {
  // A CSV body is refused with status 400 and the message in the user's words, and the upload form
  // is shown again.
  const Result r = run("name,qty\nTea,1\n");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Could not read the file — upload the migration workbook as .xlsx."), std::string::npos)
      << r.body.substr(0, 2000);
  EXPECT_NE(r.body.find("id=\"bimp-upload\""), std::string::npos);
}

}  // namespace
}  // namespace qb::test
