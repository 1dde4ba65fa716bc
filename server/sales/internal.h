// Helpers shared by the sales sources; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frame/db.h"

namespace qb::sales_detail {

std::string text_or_empty(const SQLite::Column& c);
double number_or_zero(const SQLite::Column& c);
std::optional<int64_t> id_or_none(const SQLite::Column& c);
void bind_opt(SQLite::Statement& q, int index, const std::optional<int64_t>& v);
void bind_opt(SQLite::Statement& q, int index, const std::optional<std::string>& v);

// Fixed decimals without thousands separators: "7.000", "-3.50".

bool table_exists(Db& db, const std::string& name);

}  // namespace qb::sales_detail
