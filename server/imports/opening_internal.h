// What the opening-data imports share: reading cells, finding their columns, the messages in the
// user's language, and the ledger rebuild with its gate at the end of a confirmation.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/db.h"
#include "frame/http.h"
#include "imports/workbook_reader.h"

namespace qb::imports::opening_detail {

// A cell as text: whole numbers without ".0", text trimmed, a date as its ISO date.
std::string cell_text(const CellValue& c);
// A cell as a number: a stored number as it is; text with its blanks removed and "," read as the
// decimal point (1 234,5 is 1234.5; 1,234.50 is none); none for an empty cell or other text.
std::optional<double> cell_number(const CellValue& c);
// Header text as compared: every "★" removed, trimmed, case folded.
std::string header_key(std::string_view text);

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
