// Input reading and row helpers shared by the catalog's routes.
#pragma once
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "frame/context.h"

namespace qb::catalog_detail {

// Checkbox-like flags: "on", "1", "true", "y" (any letter case).
bool truthy(std::string_view v);
// Trimmed; empty becomes none.
std::optional<std::string> blank_null(std::string_view v);

// What still names a row: each statement counts references to `id` (its one parameter); the counts above
// zero joined as "2 lot(s), 1 sale line(s)", empty when nothing does.
struct RefCount {
  const char* sql;
  const char* label;
};
std::string reference_list(Db& db, int64_t id, std::initializer_list<RefCount> refs);

void bind_text_or_null(SQLite::Statement& st, int index, const std::optional<std::string>& v);
// Column as text, null read as "".
std::string text_of(const SQLite::Column& c);
// Column as a JSON string, or null.
json text_or_null(const SQLite::Column& c);

}  // namespace qb::catalog_detail
