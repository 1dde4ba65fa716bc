// The workbook reader against files other programs wrote (libxlsxwriter in both of its modes,
// LibreOffice, and hand-made parts for what neither writes), and against hostile uploads.
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "imports/workbook_reader.h"
#include "support/fixture.h"
#include "zip_parts.h"

namespace qb::test {
namespace {

using imports::CellValue;
using imports::ReadLimits;
using imports::WorkbookError;
using imports::WorkbookReader;
using Kind = CellValue::Kind;
using Reason = WorkbookError::Reason;

// Reads the whole file in binary mode so the zip bytes reach the reader without any newline
// translation.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One expected cell, named by its A1 reference. `text` is compared for every kind except number
// and boolean, which compare `number` instead. `number` defaults to 0, so text cases can leave it
// out.
struct Expect {
  std::string ref;
  Kind kind;
  std::string text;
  double number = 0;
};

// Looks up each reference and checks the kind first, then either the number or the text. A boolean
// is checked as 1 or 0 through `number`, and a date through its ISO text. Kinds are compared as
// ints so a failure prints readable values, tagged with sheet!ref.
void expect_cells(const imports::SheetData& sheet, const std::vector<Expect>& cases) {
  for (const auto& c : cases) {
    const CellValue& v = sheet.cell(c.ref);
    EXPECT_EQ(static_cast<int>(v.kind), static_cast<int>(c.kind)) << sheet.name() << "!" << c.ref;
    if (c.kind == Kind::number || c.kind == Kind::boolean) EXPECT_DOUBLE_EQ(v.number, c.number) << c.ref;
    else EXPECT_EQ(v.text, c.text) << sheet.name() << "!" << c.ref;
  }
}

// One workbook written by libxlsxwriter; `constant_memory` writes inline strings instead of shared ones.
std::string xlsxwriter_book(const std::filesystem::path& dir, bool constant_memory) {
  // The file name follows the mode, so the two books written into one TempDir never overwrite each
  // other.
  const auto path = (dir / (constant_memory ? "inline.xlsx" : "shared.xlsx")).string();
  lxw_workbook_options opt{};
  opt.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opt);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* stamp = workbook_add_format(wb);
  format_set_num_format_index(stamp, 22);  // m/d/yy h:mm
  lxw_format* money = workbook_add_format(wb);
  // The format holds digits and quoted text but no date tokens, so the reader must keep B2 a plain
  // number.
  format_set_num_format(money, "#,##0.00\" TMT\"");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);

  lxw_worksheet* first = workbook_add_worksheet(wb, "Haryt almak");
  worksheet_write_string(first, 0, 0, "\u2605 haryt_kody", bold);
  worksheet_write_string(first, 0, 1, "Молоко şeker", nullptr);
  worksheet_write_string(first, 0, 2, "  padded  ", nullptr);
  worksheet_write_string(first, 0, 3, "00123", nullptr);
  worksheet_write_number(first, 1, 0, 1234.0, nullptr);
  worksheet_write_number(first, 1, 1, -2.5, money);
  worksheet_write_number(first, 1, 2, 1e-7, nullptr);
  worksheet_write_boolean(first, 1, 3, 1, nullptr);
  worksheet_write_boolean(first, 1, 4, 0, nullptr);
  lxw_datetime day{2025, 3, 14, 0, 0, 0};
  worksheet_write_datetime(first, 2, 0, &day, date);
  lxw_datetime noon{2024, 2, 29, 12, 30, 0};
  worksheet_write_datetime(first, 2, 1, &noon, stamp);
  // The last argument is the cached result of A2*2, which is 1234 * 2 = 2468. The reader has to
  // return it without evaluating the formula.
  worksheet_write_formula_num(first, 2, 2, "=A2*2", nullptr, 2468);
  worksheet_write_formula_str(first, 2, 3, "=\"a\"&\"b\"", nullptr, "ab");
  // A blank with a format yields a cell element that has a style but no value.
  worksheet_write_blank(first, 2, 4, bold);
  // Row and column are zero-based here, so 499 and 29 become AD500. That makes the sheet's extent
  // 500 rows by 30 columns.
  worksheet_write_string(first, 499, 29, "far", nullptr);

  lxw_worksheet* second = workbook_add_worksheet(wb, "Ammarlar");
  worksheet_write_string(second, 0, 0, "MAIN", nullptr);
  // The second sheet becomes active even though it comes second in order, so the active sheet
  // can't be mistaken for the first one.
  worksheet_activate(second);
  // Closing is what writes the file, so it must succeed before the path is read.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

// The same expectations hold in both modes, so the cell values must not depend on whether strings
// are shared or inline.
TEST(WorkbookReader, ReadsWhatLibxlsxwriterWroteInBothStringModes) {
  TempDir dir;
  for (bool constant_memory : {false, true}) {
    SCOPED_TRACE(constant_memory ? "inline strings" : "shared strings");
    auto book = WorkbookReader::from_file(xlsxwriter_book(dir.path(), constant_memory));
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Haryt almak", "Ammarlar"}));
    EXPECT_EQ(book.active_sheet_name(), "Ammarlar");
    EXPECT_FALSE(book.date1904());
    const auto& s = book.sheet("Haryt almak");
    expect_cells(s, {
                        {"A1", Kind::text, "\u2605 haryt_kody"},
                        {"B1", Kind::text, "Молоко şeker"},
                        {"C1", Kind::text, "  padded  "},
                        {"D1", Kind::text, "00123"},
                        {"A2", Kind::number, "", 1234.0},
                        {"B2", Kind::number, "", -2.5},  // a money format is not a date
                        {"C2", Kind::number, "", 1e-7},
                        {"D2", Kind::boolean, "", 1},
                        {"E2", Kind::boolean, "", 0},
                        {"A3", Kind::date, "2025-03-14"},
                        {"B3", Kind::date, "2024-02-29 12:30:00"},
                        {"C3", Kind::number, "", 2468},  // a formula gives its cached value
                        {"D3", Kind::text, "ab"},
                        {"E3", Kind::empty, ""},  // a styled blank holds nothing
                        {"AD500", Kind::text, "far"},
                        {"AD499", Kind::empty, ""},
                        {"AE500", Kind::empty, ""},
                    });
    // `last_row` and `last_col` are 1-based and come from the far cell AD500.
    EXPECT_EQ(s.last_row(), 500);
    EXPECT_EQ(s.last_col(), 30);
    // `cell(row, col)` is 1-based, so (3, 1) is A3. A date cell keeps its serial in `number`
    // alongside the ISO text.
    EXPECT_EQ(s.cell(3, 1).number, 45730);  // the serial stays with the date
    EXPECT_EQ(book.sheet("Ammarlar").cell(1, 1).text, "MAIN");
  }
}

// Written once by `soffice --headless --infilter="CSV:44,34,76,1,,1033,false,true" --convert-to xlsx`
// from libreoffice_source.csv beside it.
TEST(WorkbookReader, ReadsWhatLibreOfficeWrote) {
  // QB_SOURCE_DIR points the test at the fixture checked into the source tree, not at the build
  // directory.
  const std::filesystem::path dir = std::filesystem::path(QB_SOURCE_DIR) / "tests/fixtures/imports";
  auto book = WorkbookReader::from_file((dir / "libreoffice_written.xlsx").string());
  // ASSERT stops the test here, so index 0 below is never read from an empty list.
  ASSERT_EQ(book.sheet_names().size(), 1u);
  const auto& s = book.sheet(book.sheet_names()[0]);
  expect_cells(s, {
                      {"A1", Kind::text, "code"},
                      {"E1", Kind::text, "received"},
                      {"A2", Kind::text, "A1"},
                      {"B2", Kind::text, "Şeker ak"},
                      {"C2", Kind::number, "", 3},
                      {"D2", Kind::number, "", 1.5},
                      {"E2", Kind::date, "2025-03-14"},
                      {"F2", Kind::boolean, "", 1},
                      {"A3", Kind::number, "", 1234},
                      {"B3", Kind::text, "Молоко"},
                      {"D3", Kind::number, "", 0},
                      {"E3", Kind::date, "2024-02-29"},
                      {"F3", Kind::boolean, "", 0},
                      {"B4", Kind::text, "Comma, inside"},
                      {"C4", Kind::number, "", -2.25},
                      {"D4", Kind::number, "", 1000},
                      {"E4", Kind::date, "1999-12-31"},
                      {"F4", Kind::empty, ""},
                  });
  // Row 4 counts towards the extent even though A4 and F4 hold nothing.
  EXPECT_EQ(s.last_row(), 4);
}

// Parts no writer above produces: the 1904 system, rich text with phonetic guides, error and ISO
// date cells, rows and cells without references, a custom date format, sheets found through the
// relationships rather than by file name.
TEST(WorkbookReader, ReadsHandMadeParts) {
  // Both sheet parts have names the reader can't guess: zz.xml through a relative target and
  // other.xml through an absolute one starting with "/". They can only be reached through rId7 and
  // rId8. activeTab is zero-based, so "1" picks "Other". The second shared string joins its runs
  // "ri" and "ch ", keeping the preserved trailing space, and drops the phonetic text. Style s=1
  // is custom date format 164, s=2 is 165 whose only letters are quoted, and s=3 is built-in
  // format 14.
  const std::string book = zip_parts({
      {"xl/workbook.xml",
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"
          xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
          <workbookPr date1904="1"/><bookViews><workbookView activeTab="1"/></bookViews>
          <sheets><sheet name="Data" sheetId="1" r:id="rId7"/><sheet name="Other" sheetId="2" r:id="rId8"/></sheets>
          </workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
          <Relationship Id="rId7" Target="worksheets/zz.xml"/><Relationship Id="rId8" Target="/xl/worksheets/other.xml"/>
          </Relationships>)"},
      {"xl/sharedStrings.xml",
       R"(<sst><si><t>plain</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r>
          <rPh><t>PHONETIC</t></rPh></si></sst>)"},
      {"xl/styles.xml",
       R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="[$-409]dd\.mm\.yyyy;@"/>
          <numFmt numFmtId="165" formatCode="&quot;day &quot;0.00"/></numFmts>
          <cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/></cellXfs></styleSheet>)"},
      {"xl/worksheets/zz.xml",
       R"(<worksheet><sheetData>
          <row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>
          <row><c s="1"><v>44268</v></c><c s="2"><v>7</v></c><c s="3"><v>0</v></c><c t="e"><v>#DIV/0!</v></c></row>
          <row r="5"><c r="B5" t="d"><v>2025-03-14T00:00:00</v></c><c t="str"><f>A1</f><v>plain</v></c><c><f>1/0</f></c></row>
          </sheetData></worksheet>)"},
      {"xl/worksheets/other.xml", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"},
  });
  // `from_bytes` reads the archive from memory, so this test needs no temporary file.
  auto reader = WorkbookReader::from_bytes(book);
  EXPECT_TRUE(reader.date1904());
  EXPECT_EQ(reader.active_sheet_name(), "Other");
  // Cells without a reference take the next column, and rows without one take the next row. Row
  // r="5" then skips rows 3 and 4, so A3 is empty. C5 follows B5.
  expect_cells(reader.sheet("Data"), {
                                         {"A1", Kind::text, "plain"},
                                         {"B1", Kind::text, "rich "},
                                         {"C1", Kind::text, "inline"},
                                         {"A2", Kind::date, "2025-03-14"},  // 1904 system
                                         {"B2", Kind::number, "", 7},       // "day " is quoted text
                                         {"C2", Kind::date, "1904-01-01"},
                                         {"D2", Kind::error, "#DIV/0!"},
                                         {"B5", Kind::date, "2025-03-14"},
                                         {"C5", Kind::text, "plain"},
                                         {"D5", Kind::empty, ""},  // a formula never computed
                                         {"A3", Kind::empty, ""},
                                     });
  // The absolute target "/xl/worksheets/other.xml" resolved to this sheet.
  EXPECT_EQ(reader.sheet("Other").cell(1, 1).number, 1);
  // Asking for an unknown sheet must throw WorkbookError with reason no_sheet. FAIL is reached
  // only if nothing is thrown.
  try {
    reader.sheet("Missing");
    FAIL() << "a missing sheet was read";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.reason, Reason::no_sheet);
  }
}

// Each serial must convert to the given ISO text, or to "" when it is out of range. In the 1900
// system, 0 and -1 are out of range, while in the 1904 system 0 is day one. Serials 59 and 61 sit
// on either side of serial 60, which the 1900 system counts as 29 February 1900. A fraction adds a
// time: 0.75 of a day is 18:00:00. The fraction 0.9999999 is about 86399.991 seconds, which rounds
// up to the next midnight, and a midnight result prints as the date alone.
TEST(WorkbookReader, SerialDaysInBothSystems) {
  struct Case {
    double serial;
    bool d1904;
    std::string iso;
  };
  for (const auto& c : std::vector<Case>{{1, false, "1900-01-01"},
                                         {59, false, "1900-02-28"},
                                         {61, false, "1900-03-01"},
                                         {36525, false, "1999-12-31"},
                                         {45730.75, false, "2025-03-14 18:00:00"},
                                         {45730.9999999, false, "2025-03-15"},
                                         {0, true, "1904-01-01"},
                                         {44268, true, "2025-03-14"},
                                         {-1, false, ""},
                                         {0, false, ""},
                                         {1e12, false, ""}})
    EXPECT_EQ(imports::serial_to_iso(c.serial, c.d1904), c.iso) << c.serial;
}

// A sheet entry of a few bytes that unpacks to many megabytes.
std::string bomb(std::size_t unpacked) {
  // Spaces compress to almost nothing, so the archive stays small while the entry unpacks to
  // `unpacked` bytes plus the tags. With no relationships part, the reader has to find the sheet
  // at xl/worksheets/sheet1.xml.
  std::string sheet = "<worksheet><sheetData>";
  sheet.append(unpacked, ' ');
  sheet += "</sheetData></worksheet>";
  return zip_parts({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
                    {"xl/worksheets/sheet1.xml", sheet}});
}

// Takes a 1-based row and column and turns them into libxlsxwriter's zero-based ones. Each call
// rewrites far.xlsx and reads it back right away, so reusing the name is harmless.
std::string xlsxwriter_cell_at(const std::filesystem::path& dir, int row, int col) {
  const auto path = (dir / "far.xlsx").string();
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
  worksheet_write_number(ws, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1), 1, nullptr);
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return slurp(path);
}

TEST(WorkbookReader, RefusesWhatIsNotAWorkbookOrTooBig) {
  TempDir dir;
  ReadLimits small;
  // The part cap is 1 MB, the total cap 2 MB, and four cells are allowed.
  small.max_entry_bytes = 1 << 20;
  small.max_total_bytes = 2 << 20;
  small.max_cells = 4;
  const std::string row_of_five =
      "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c><c><v>5</v>"
      "</c></row></sheetData></worksheet>";
  // 900 << 10 is 921,600 bytes. Each part stays under the 1 MB part cap, but three of them come to
  // about 2.7 MB. That trips the 2 MB total cap rather than the per-part one.
  const std::string piece(900 << 10, ' ');
  struct Case {
    std::string name;
    std::string bytes;
    ReadLimits limits;
    Reason reason;
    std::string what;
  };
  // The cases reach past each cap by one unit: 64 MB plus one byte, row 100001, column 1025, and
  // five cells against four. An empty `what` means only the reason is checked, as for the
  // truncated sheet whose parser message is left free.
  const std::vector<Case> cases = {
      {"plain text", "hello, this is no workbook", {}, Reason::not_workbook, "not a zip archive"},
      {"empty upload", "", {}, Reason::not_workbook, "not a zip archive"},
      {"a zip without a workbook", zip_parts({{"readme.txt", "hi"}}), {}, Reason::not_workbook,
       "no workbook in the archive"},
      {"a zip bomb past the default part cap", bomb((64u << 20) + 1), {}, Reason::too_large,
       "xl/worksheets/sheet1.xml unpacks to more than 64 MB"},
      {"a part past a small cap", bomb(2u << 20), small, Reason::too_large,
       "xl/worksheets/sheet1.xml unpacks to more than 1 MB"},
      {"parts together past the total cap",
       zip_parts({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
                  {"xl/sharedStrings.xml", "<sst>" + piece + "</sst>"},
                  {"xl/styles.xml", "<styleSheet>" + piece + "</styleSheet>"},
                  {"xl/worksheets/sheet1.xml", "<worksheet>" + piece + "</worksheet>"}}),
       small, Reason::too_large, "the workbook unpacks to more than 2 MB"},
      {"a row past the row cap", xlsxwriter_cell_at(dir.path(), 100001, 1), {}, Reason::too_many_rows,
       "the sheet S goes past row 100000"},
      {"a column past the column cap", xlsxwriter_cell_at(dir.path(), 1, 1025), {}, Reason::too_many_columns,
       "the sheet S goes past column 1024"},
      {"more cells than the cap",
       zip_parts({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
                  {"xl/worksheets/sheet1.xml", row_of_five}}),
       small, Reason::too_many_cells, "the sheet S holds more than 4 cells"},
      {"a sheet that is not XML",
       zip_parts({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
                  {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"}}),
       {}, Reason::malformed, ""},
      {"a number cell holding text",
       zip_parts({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
                  {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>nan</v></c></row></sheetData></worksheet>"}}),
       {}, Reason::malformed, "a number cell holds \"nan\""},
  };
  // Some refusals may come when the archive is opened and others only when the sheet is read. Both
  // calls sit inside the try, so either one counts.
  for (const auto& c : cases) {
    try {
      auto book = WorkbookReader::from_bytes(c.bytes, c.limits);
      book.sheet("S");
      ADD_FAILURE() << c.name << ": read without a refusal";
    } catch (const WorkbookError& e) {
      // Reasons are compared as ints so a mismatch prints readable values, and the actual message
      // is added for context.
      EXPECT_EQ(static_cast<int>(e.reason), static_cast<int>(c.reason)) << c.name << ": " << e.what();
      if (!c.what.empty()) {
        EXPECT_EQ(std::string(e.what()), c.what) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace qb::test
