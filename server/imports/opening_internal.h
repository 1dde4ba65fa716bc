// What the opening-data imports share: reading cells, finding their columns, the messages in the
// user's language, and the ledger rebuild with its gate at the end of a confirmation.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"
#include "frame/http.h"
#include "imports/progress.h"
#include "imports/workbook_reader.h"

namespace qb::imports::opening_detail {

// A cell as text: whole numbers without ".0", text trimmed, a date as its ISO date.
std::string cell_text(const CellValue& c);
// A cell as a number: a stored number as it is; text with its blanks removed and "," read as the
// decimal point (1 234,5 is 1234.5; 1,234.50 is none); none for an empty cell or other text.
std::optional<double> cell_number(const CellValue& c);
// Header text as compared: every "★" removed, trimmed, case folded.
std::string header_key(std::string_view text);

// One column of an import sheet: its key, its header in each language, and whether it is required.
struct FieldHeaders {
  const char* key;
  const char* en;
  const char* ru;
  const char* tk;
  bool required;
};
// The header of `f` in `lang` (English for any language but Russian and Turkmen).
const char* header_in(const FieldHeaders& f, const std::string& lang);

// An uploaded opening-data workbook: its active sheet, the header row matched to the fields (in any
// of the three languages) and the rows below it that hold something.
class UploadSheet {
 public:
  // Empty, with the refusal added to `errors`, when the file cannot be read ("oimp.err.unreadable"),
  // has no row below the headers (`empty_key`) or no name column (`headers_key`). Rows past
  // `max_rows` are left out, and "oimp.err.too_many" is added when any of them holds something.
  static std::optional<UploadSheet> read(std::string bytes, std::span<const FieldHeaders> fields, int name_field,
                                         const char* empty_key, const char* headers_key, const std::string& lang,
                                         const ImportProgress& progress, std::size_t max_rows,
                                         std::vector<std::string>& errors);
  // The sheet rows that hold something, in order.
  const std::vector<int>& rows() const { return rows_; }
  // The cell of `field` in `row`; an empty cell when the sheet has no such column.
  const CellValue& at(int row, int field) const;

 private:
  std::unique_ptr<WorkbookReader> book_;  // owns the sheet, so the sheet stays put when this moves
  const SheetData* sheet_ = nullptr;
  std::vector<int> col_of_;  // per field, its column (0 when absent)
  std::vector<int> rows_;
};

// `key` in `lang` with the values put in as they are (the page escapes the whole text).
std::string say(std::string_view key, const std::string& lang, const json& values = json::object());
// What a refusal says in `lang`: its key when it has one, else its text.
std::string refusal_words(const HttpError& e, const std::string& lang);

// The member of a JSON object, or null.
const json* member(const json& obj, const char* key);

// A refusal whose text is final: shown as it stands, never as "Import failed: ...".
struct FinalRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Rebuilds the ledger and runs its gate inside the caller's transaction. A gate refusal comes
// back as a FinalRefusal: `not_posted_key` in `lang` with the gate's reason. Any other failure of
// the rebuild is left to the caller.
void rebuild_and_check(Db& db, DbScope& scope, const std::string& lang, std::string_view not_posted_key);

// The refusal a confirmation ends in when it failed for any reason but the gate.
HttpError import_failed(const std::string& lang, const std::string& message);

}  // namespace qb::imports::opening_detail
