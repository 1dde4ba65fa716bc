/*
 * Reads exported .xlsx files from outside the program for the tests. Package parts come from unzip
 * through a shell pipe. Sheet contents come from one headless LibreOffice run, which writes every
 * sheet of every workbook as a CSV file into out_dir; parse_csv turns each file back into rows of
 * cells. cell and row_of look values up by 1-based position or by label. The formatters at the end
 * rebuild the text the workbook number formats display, so tests compare strings.
 */
#include "export_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qb::test {

namespace fs = std::filesystem;

namespace {

// Wraps s in single quotes for the shell, and each ' inside becomes '\'' (close, escaped quote,
// reopen); for example, a'b gives 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Collects the command's whole standard output. A command that cannot be started gives an empty
// string, and the exit status is not consulted.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Doubled quotes inside a quoted field give one quote, and commas, newlines and CR inside quotes
// are kept; outside quotes, CR is dropped. any marks a row that has begun, so a last line without
// a newline is still kept while a trailing newline adds no empty row.
Grid parse_csv(const std::string& text) {
  Grid g;
  std::vector<std::string> row;
  std::string field;
  bool quoted_field = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted_field) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted_field = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted_field = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      g.push_back(row);
      row.clear();
      any = false;
    } else if (c != '\r') {
      field += c;
    }
  }
  if (any) {
    row.push_back(field);
    g.push_back(row);
  }
  return g;
}

std::string grouped(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, std::fabs(v));
  std::string digits(buf);
  const auto dot = digits.find('.');
  const std::string whole_part = digits.substr(0, dot);
  std::string out;
  for (std::size_t i = 0; i < whole_part.size(); ++i) {
    // A comma goes before each digit whose distance from the end is a multiple of three: 1234567
    // has seven digits, so commas go before the 2nd and 5th, giving 1,234,567.
    if (i > 0 && (whole_part.size() - i) % 3 == 0) out += ',';
    out += whole_part[i];
  }
  // The sign comes from v but is dropped when the rounded text is zero, so -0.004 at two places
  // prints 0.00.
  const bool negative = v < 0 && std::stod(digits) != 0;
  return (negative ? "-" : "") + out + (dot == std::string::npos ? "" : digits.substr(dot));
}

}  // namespace

std::vector<std::string> package_parts(const fs::path& xlsx) {
  std::vector<std::string> parts;
  // unzip -Z1 prints one part name per line, and an unreadable file gives no names.
  std::istringstream in(run("unzip -Z1 " + quoted(xlsx.string()) + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) parts.push_back(line);
  return parts;
}

std::string package_part(const fs::path& xlsx, const std::string& part) {
  return run("unzip -p " + quoted(xlsx.string()) + " " + quoted(part) + " 2>/dev/null");
}

std::map<std::string, Grid> libreoffice_sheets(const std::vector<fs::path>& workbooks, const fs::path& out_dir) {
  // HOME and the LibreOffice user profile both point into out_dir, so the conversion runs with a
  // profile of its own there.
  fs::create_directories(out_dir);
  // Comma, double quote, UTF-8, from line 1, en-US, cells as shown, every sheet to its own file.
  std::string cmd = "cd " + quoted(out_dir.string()) + " && HOME=" + quoted(out_dir.string()) +
                    " soffice -env:UserInstallation=file://" + (out_dir / "profile").string() +
                    " --headless --norestore --nolockcheck --convert-to "
                    "'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1' --outdir " +
                    quoted(out_dir.string());
  for (const auto& w : workbooks) cmd += " " + quoted(w.string());
  run(cmd + " >/dev/null 2>&1");
  std::map<std::string, Grid> out;
  for (const auto& w : workbooks) {
    const std::string stem = w.stem().string();
    for (const auto& e : fs::directory_iterator(out_dir)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".csv" || name.rfind(stem + "-", 0) != 0) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // Files are named <stem>-<sheet>.csv, and the key drops the dash and the four-character
      // extension: pl-Notes.csv becomes pl/Notes.
      out[stem + "/" + name.substr(stem.size() + 1, name.size() - stem.size() - 5)] = parse_csv(ss.str());
    }
  }
  return out;
}

std::vector<std::string> sheet_names(const std::map<std::string, Grid>& sheets, const std::string& stem) {
  std::vector<std::string> names;
  for (const auto& [key, g] : sheets)
    if (key.rfind(stem + "/", 0) == 0) names.push_back(key.substr(stem.size() + 1));
  return names;
}

std::string cell(const Grid& g, int row, int col) {
  // Positions outside the grid read as "", so a check past the last row sees an empty cell instead
  // of indexing out of range.
  if (row < 1 || row > static_cast<int>(g.size())) return "";
  const auto& r = g[row - 1];
  if (col < 1 || col > static_cast<int>(r.size())) return "";
  return r[col - 1];
}

int row_of(const Grid& g, const std::string& label, int col) {
  for (std::size_t i = 0; i < g.size(); ++i)
    if (cell(g, static_cast<int>(i) + 1, col) == label) return static_cast<int>(i) + 1;
  return 0;
}

std::string tmt(double v) { return grouped(v, 2) + " TMT"; }
std::string usd(double v) { return grouped(v, 4) + " USD"; }
std::string pct(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", v * 100);
  return buf;
}
std::string qty3(double v) { return grouped(v, 3); }
std::string whole(double v) { return grouped(v, 0); }

}  // namespace qb::test
