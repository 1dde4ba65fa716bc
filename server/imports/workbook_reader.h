// Reading uploaded .xlsx workbooks: sheets by name, cells by row and column, as the file stores them
// (shared and inline strings, numbers, booleans, dates recognised by their cell style in either date
// system, error codes; a formula gives its last computed value).
//
// An upload is untrusted: every entry is unpacked against a byte cap of its own and a cap over the
// whole workbook (whatever sizes the archive declares), and a sheet is refused when it reaches past
// the row or column cap or holds too many cells. Nothing is written anywhere.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb::imports {

struct CellValue {
  enum class Kind { empty, text, number, boolean, date, error };
  Kind kind = Kind::empty;
  std::string text;   // text; an error code ("#DIV/0!"); a date as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"
  double number = 0;  // number; boolean 0 or 1; a date's serial day number in the workbook's system

  bool is_empty() const { return kind == Kind::empty; }
  // Empty, or text of blanks only.
  bool is_blank() const;
};

struct ReadLimits {
  std::uint64_t max_entry_bytes = 64ull << 20;   // one unpacked part (a sheet, the shared strings)
  std::uint64_t max_total_bytes = 192ull << 20;  // everything unpacked from one workbook
  std::int64_t max_entries = 10000;              // parts in the archive
  int max_rows = 100000;                         // highest row number a sheet may use
  int max_cols = 1024;                           // highest column number (AMJ)
  std::size_t max_cells = 2000000;               // cells of one sheet
};

// Why a workbook was refused. `what()` is a plain English reason for logs and technical readers.
class WorkbookError : public std::runtime_error {
 public:
  enum class Reason {
    not_workbook,  // not a zip archive, or no workbook inside
    malformed,     // a part that is missing or is not well-formed XML
    too_large,     // an entry or the whole workbook unpacks past its cap, or too many entries
    too_many_rows,
    too_many_columns,
    too_many_cells,
    no_sheet,      // the sheet asked for is not in the workbook
  };
  WorkbookError(Reason reason, const std::string& what) : std::runtime_error(what), reason(reason) {}
  Reason reason;
};

class SheetData {
 public:
  const std::string& name() const { return name_; }
  // The highest row / column number holding a cell (0 for an empty sheet).
  int last_row() const { return static_cast<int>(rows_.size()); }
  int last_col() const { return last_col_; }
  // The cell at 1-based `row` and `col` (an empty cell when there is none).
  const CellValue& cell(int row, int col) const;
  // The same by reference text ("B7"); an empty cell for a reference that does not parse.
  const CellValue& cell(const std::string& ref) const;

 private:
  friend class WorkbookReader;
  std::string name_;
  std::vector<std::vector<CellValue>> rows_;  // rows_[r-1][c-1]
  int last_col_ = 0;
};

// Called while a sheet is read: rows read so far of the rows the sheet holds.
using RowProgress = std::function<void(int done, int total)>;

class WorkbookReader {
 public:
  // Opens the archive and reads the workbook's sheet list, shared strings and styles.
  static WorkbookReader from_bytes(std::string bytes, const ReadLimits& limits = {});
  static WorkbookReader from_file(const std::string& path, const ReadLimits& limits = {});
  WorkbookReader(WorkbookReader&&) noexcept;
  WorkbookReader& operator=(WorkbookReader&&) noexcept;
  ~WorkbookReader();

  // Sheet names in workbook order.
  const std::vector<std::string>& sheet_names() const;
  bool has_sheet(const std::string& name) const;
  // The sheet the workbook opens on (its first when it names none).
  std::string active_sheet_name() const;
  bool date1904() const;

  // A sheet by exact name, read on first use. WorkbookError no_sheet when absent.
  const SheetData& sheet(const std::string& name, const RowProgress& progress = {});

 private:
  struct Impl;
  explicit WorkbookReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 1-based column number of letters ("A" 1, "AA" 27); 0 when they are not column letters.
int column_number(const std::string& letters);
// The ISO date (and time when it has one) of a serial day number in the 1900 or 1904 system;
// empty when the number is not a date the calendar can hold.
std::string serial_to_iso(double serial, bool date1904);

}  // namespace qb::imports
