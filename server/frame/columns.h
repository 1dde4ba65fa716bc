// Reading SQLite result columns whose value may be NULL.
#pragma once
#include <SQLiteCpp/Column.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

// NULL becomes a value the caller cannot tell apart from a real empty string or 0.0; where that
// difference matters, use id_or_none or text_or_null.
inline std::string text_or_empty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
inline double number_or_zero(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }
inline std::optional<int64_t> id_or_none(const SQLite::Column& c) {
  return c.isNull() ? std::nullopt : std::optional<int64_t>(c.getInt64());
}
// NULL stays JSON null here rather than an empty string, so output keeps the two distinct.
inline nlohmann::json text_or_null(const SQLite::Column& c) {
  return c.isNull() ? nlohmann::json(nullptr) : nlohmann::json(c.getString());
}

}  // namespace qb
