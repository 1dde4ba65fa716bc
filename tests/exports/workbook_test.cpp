// The workbook look without a database: sheet names, the download header, and what the package
// holds (logo, frozen panes, text cells) for a stand-alone and a consolidated workbook.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "export_files.h"
#include "exports/builders.h"
#include "exports/exports.h"
#include "support/fixture.h"

namespace qb::test {
namespace {

using namespace qb::xlsx;

TEST(SheetNameRule, CleansCutsAndNumbersTakenNames) {
  // The shared 31-character start "Expenses by category and by sto" forces numbering, and the
  // suffix " (2)" takes four of the 31 characters, so the base is cut to 27 ("Expenses by category
  // and by").
  const std::string long_a = "Expenses by category and by store A", long_b = "Expenses by category and by store B";
  struct Case {
    std::vector<std::string> wanted;
    std::string expected_last;
  };
  const std::vector<Case> cases = {
      {{"Cash/bank"}, "Cash-bank"},
      {{"a\\b?c*d[e]f:g"}, "a-b-c-d-e-f-g"},
      {{"  Sales  "}, "Sales"},
      {{long_a}, "Expenses by category and by sto"},
      // Names that differ only past the 31st character: the second is numbered.
      {{long_a, long_b}, "Expenses by category and by (2)"},
      {{"Notes", "notes"}, "notes (2)"},
      {{"Sales", "Sales", "Sales"}, "Sales (3)"},
      // Cut by characters, never through one.
      {{std::string(30, 'a') + "\u00fc\u00fc"}, std::string(30, 'a') + "\u00fc"},
  };
  // Each case feeds its wanted names, in order, through one taken set, so each later name sees the
  // earlier ones. Only the name returned for the last is checked.
  for (const auto& c : cases) {
    // A fresh set per case keeps names from earlier cases from causing numbering here.
    std::set<std::string> taken;
    std::string last;
    for (const auto& w : c.wanted) last = sanitize_sheet_name(w, taken);
    EXPECT_EQ(last, c.expected_last) << c.wanted.front();
    // The returned name must itself be recorded as taken, or a later duplicate would not be
    // numbered.
    EXPECT_TRUE(taken.count(last));
  }
}

TEST(DownloadHeader, NamesAreSafeAndCarryTheirUtf8Form) {
  struct Case {
    std::string name, expected;
  };
  // In the second case, slash, quote, CR, LF and colon become underscores in the quoted name,
  // while space and '=' stay there but are percent-encoded in filename*. In the third, ü becomes
  // two underscores (one per UTF-8 byte) in the quoted name and %C3%BC in filename*; the backslash
  // is an underscore in both.
  const std::vector<Case> cases = {
      {"Quobanta_Sales_2025-03-01_to_2025-03-31.xlsx",
       "attachment; filename=\"Quobanta_Sales_2025-03-01_to_2025-03-31.xlsx\"; "
       "filename*=UTF-8''Quobanta_Sales_2025-03-01_to_2025-03-31.xlsx"},
      {"Quobanta_IncomeStatement_../x\"y\r\nSet-Cookie: a=b.xlsx",
       "attachment; filename=\"Quobanta_IncomeStatement_.._x_y__Set-Cookie_ a=b.xlsx\"; "
       "filename*=UTF-8''Quobanta_IncomeStatement_.._x_y__Set-Cookie_%20a%3Db.xlsx"},
      {"D\u00fckan\\N2.xlsx", "attachment; filename=\"D__kan_N2.xlsx\"; filename*=UTF-8''D%C3%BCkan_N2.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.expected) << c.name;
}

class PackageTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Two rows whose names look like formulas, plus a totals row, so the package checks can show
  // that such text is written as text.
  Payload aged() {
    return export_aged(true, {{"C-1", "=1+1", 10, 0, 0, 5, 15}, {"C-2", "@SUM(A1)", 1, 0, 0, 0, 1}},
                       {"", "", 11, 0, 0, 5, 16}, "2025-03-31", 20);
  }
  static std::string png() {
    // Reads the logo file as raw bytes; a missing or unreadable file yields an empty string.
    std::ifstream in(bundle_dir() / "static" / "img" / "quobanta-tile-256.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool has(const std::vector<std::string>& parts, const std::string& prefix) {
    // rfind with position 0 can only match at the start, so this is a starts-with test on part
    // names.
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
  }
};

TEST_F(PackageTest, StandaloneWorkbookHasLogoFrozenPanesAndTextCells) {
  const auto path = dir.path() / "aged.xlsx";
  const std::string logo = png();
  // Stops here if the picture could not be read, since the logo checks below would then prove
  // nothing.
  ASSERT_FALSE(logo.empty());
  write_workbook(path.string(), aged(), logo);
  const auto parts = package_parts(path);
  EXPECT_TRUE(has(parts, "xl/media/")) << "the logo";
  EXPECT_TRUE(has(parts, "xl/drawings/"));
  const std::string sheet = package_part(path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
  EXPECT_NE(sheet.find("topLeftCell=\"A5\""), std::string::npos) << "frozen at the first body row";
  // User text is a text cell: no formula anywhere, the text kept as typed.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_NE(sheet.find("=1+1"), std::string::npos);
  EXPECT_NE(sheet.find("@SUM(A1)"), std::string::npos);
  const std::string book = package_part(path, "xl/workbook.xml");
  EXPECT_NE(book.find("name=\"Aged Receivables (AR)\""), std::string::npos);
  EXPECT_NE(book.find("name=\"Notes\""), std::string::npos);
}

TEST_F(PackageTest, MissingOrBrokenLogoIsLeftOut) {
  // Covers both an empty logo and bytes that are not an image.
  for (const std::string& logo : {std::string(), std::string("not a picture")}) {
    const auto path = dir.path() / "nologo.xlsx";
    write_workbook(path.string(), aged(), logo);
    const auto parts = package_parts(path);
    // A non-empty part list shows the workbook was still written without the logo.
    EXPECT_FALSE(parts.empty());
    EXPECT_FALSE(has(parts, "xl/media/"));
  }
}

TEST_F(PackageTest, ConsolidatedWorkbookHasNoLogoNorFrozenPanes) {
  const auto path = dir.path() / "all.xlsx";
  write_consolidated(path.string(), {{"Aged Receivables", aged()}, {"Cash/bank", aged()}}, 0, "2025-03-01 to 2025-03-31");
  const auto parts = package_parts(path);
  EXPECT_FALSE(has(parts, "xl/media/"));
  EXPECT_FALSE(has(parts, "xl/drawings/"));
  // Every worksheet part is scanned, so no sheet of the consolidated book may carry a pane
  // element.
  for (const auto& p : parts) {
    if (p.rfind("xl/worksheets/sheet", 0) == 0) {
      EXPECT_EQ(package_part(path, p).find("<pane"), std::string::npos) << p;
    }
  }
  const std::string book = package_part(path, "xl/workbook.xml");
  // Cover, each payload's sheet under its label (a slash made safe), one Notes sheet.
  for (const char* name : {"Cover", "Aged Receivables", "Cash-bank", "Notes"})
    EXPECT_NE(book.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  // Two payloads still give one Notes sheet, not a numbered second one.
  EXPECT_EQ(book.find("name=\"Notes (2)\""), std::string::npos);
}

}  // namespace
}  // namespace qb::test
