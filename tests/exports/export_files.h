// Reading the workbooks the exports answer: the parts of the .xlsx package (through unzip) and the
// cells of every sheet as LibreOffice shows them (one headless conversion for many files).
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qb::test {

// The file names inside an .xlsx package.
std::vector<std::string> package_parts(const std::filesystem::path& xlsx);
// One part's text.
std::string package_part(const std::filesystem::path& xlsx, const std::string& part);

using Grid = std::vector<std::vector<std::string>>;
// Converts every workbook in one LibreOffice call; the result maps "<file stem>/<sheet name>" to
// its cells as shown (number formats applied, en-US). A workbook LibreOffice cannot open has no entry.
std::map<std::string, Grid> libreoffice_sheets(const std::vector<std::filesystem::path>& workbooks,
                                               const std::filesystem::path& out_dir);
// Sheets of one workbook in their order, as LibreOffice names the files.
std::vector<std::string> sheet_names(const std::map<std::string, Grid>& sheets, const std::string& stem);

// The cell at a 1-based row and column ("" outside the grid).
std::string cell(const Grid& g, int row, int col);
// The 1-based row whose first cell is `label`, 0 when none.
int row_of(const Grid& g, const std::string& label, int col = 1);

// A number as the workbook formats show it.
std::string tmt(double v);      // #,##0.00" TMT"
std::string usd(double v);      // #,##0.0000" USD"
std::string pct(double v);      // 0.00%, of a fraction
std::string qty3(double v);     // #,##0.000
std::string whole(double v);    // #,##0

}  // namespace qb::test
