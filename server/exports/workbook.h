// Styled report workbooks (.xlsx): the shared look (banner, table, section labels, notes sheet) over
// libxlsxwriter. Knows nothing of the database: the export routes hand it plain rows.
//
// Workbooks are written in constant-memory mode: every sheet is written top to bottom, a row at a
// time, and a finished row leaves memory. Everything here writes in that order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace qb::xlsx {

// Number formats of the columns.
enum class Fmt { none, primary, secondary, percent, count, qty, rate, days };

// A cell: blank, text (always written as text, never as a formula) or number.
struct Cell {
  enum Kind { blank, text, number } kind = blank;
  std::string s;
  double n = 0;
  Cell() = default;
  Cell(std::string v) : kind(text), s(std::move(v)) {}
  Cell(const char* v) : kind(text), s(v) {}
  Cell(double v) : kind(number), n(v) {}
  Cell(int v) : kind(number), n(v) {}
  Cell(int64_t v) : kind(number), n(static_cast<double>(v)) {}
};
using Row = std::vector<Cell>;

struct Col {
  std::string header;
  double width = 16;
  Fmt fmt = Fmt::none;
};

class Workbook;

// One worksheet being written; rows are 0-based here (row 0 is the sheet's row 1).
class Sheet {
 public:
  // The navy banner over `ncols` columns: title on row 1, subtitle and the generation time on row 2.
  void banner(const std::string& title, const std::string& subtitle, int ncols);
  // A gold label row merged across `ncols` columns (sectioned sheets).
  void section_label(int row, const std::string& text, int ncols);

  // A table at `first_row`: the header row now, then body rows, then optionally the totals row.
  void table(int first_row, std::vector<Col> cols);
  void body(const Row& cells);
  void totals(const Row& cells);
  // The row after the last one written.
  int next_row() const { return row_; }

  // A free cell below the tables (shareholders' closing lines).
  void label_value(int row, const std::string& label, double value, Fmt fmt);
  void note(int row, int col, const std::string& text);
  void text(int row, int col, const std::string& text, bool bold = false);
  void column_width(int col, double width);
  void row_height(int row, double height);

  // Import templates: a header cell in the table header's look on its own `fill` (RGB), carrying a
  // comment by `author` when `comment` is not empty; long text that wraps, aligned to the top; panes
  // frozen above `row` and left of `col`.
  void header_cell(int row, int col, const std::string& text, uint32_t fill, const std::string& comment = {},
                   const std::string& author = {});
  void wrapped_text(int row, int col, const std::string& text);
  void freeze(int row, int col);

  const std::string& name() const { return name_; }

 private:
  friend class Workbook;
  Sheet(Workbook& book, lxw_worksheet* ws, std::string name, bool standalone)
      : book_(book), ws_(ws), name_(std::move(name)), standalone_(standalone) {}
  void write(int row, int col, const Cell& c, lxw_format* f);
  void merged(int row, int ncols, const std::string& text, lxw_format* f);

  Workbook& book_;
  lxw_worksheet* ws_;
  std::string name_;
  bool standalone_;  // carries the logo and frozen panes
  std::vector<Col> cols_;
  int row_ = 0;
  int body_n_ = 0;
  bool frozen_ = false;
};

// The pairs of a Notes sheet.
struct Notes {
  double rate = 1.0;
  std::optional<std::string> rate_date, period;
  std::vector<std::pair<std::string, std::string>> extra;
};

class Workbook {
 public:
  // `standalone`: sheets get the logo (when `logo_png` has bytes) and frozen panes.
  Workbook(const std::string& path, bool standalone, std::string logo_png = {});
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A new sheet named by the sheet-name rule.
  Sheet& add_sheet(const std::string& wanted);
  void add_notes(const Notes& notes);
  // Writes the file; throws std::runtime_error when it cannot.
  void close();

  lxw_format* format(const std::string& key);

 private:
  friend class Sheet;
  lxw_workbook* wb_ = nullptr;
  bool standalone_;
  std::string logo_;
  std::set<std::string> taken_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
  std::map<std::string, lxw_format*> formats_;
  std::string generated_;  // the local time the workbook was started, YYYY-MM-DD HH:MM:SS
};

// The sheet-name rule: \ / ? * [ ] : become "-", at most 31 characters, blanks trimmed; a taken name
// gets " (2)", " (3)" and so on within the 31. The result is recorded in `taken`.
std::string sanitize_sheet_name(const std::string& wanted, std::set<std::string>& taken);

// The local time now as strftime `pattern`.
std::string local_now(const char* pattern);

// ---- Exports as data --------------------------------------------------------------------------

// One report's workbook before it is written: its sheets (each a writer) and its Notes sheet. The
// consolidated workbook writes the same sheets into one book.
struct SheetSpec {
  std::string name;
  std::function<void(Sheet&)> write;
};
struct Payload {
  std::vector<SheetSpec> sheets;
  Notes notes;
  bool notes_sheet = true;  // import templates have none
};

// A workbook of one payload, at `path`.
void write_workbook(const std::string& path, const Payload& payload, const std::string& logo_png);

struct LabelledPayload {
  std::string label;
  Payload payload;
};
// The consolidated workbook: a Cover sheet listing every sheet, each payload's sheets (the first
// one named by its label), one Notes sheet with `rate` (1.0 when 0) and the period text.
void write_consolidated(const std::string& path, const std::vector<LabelledPayload>& payloads, double rate,
                        const std::string& period);

}  // namespace qb::xlsx
