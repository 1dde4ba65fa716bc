#include <cstdio>

#include "frame/num.h"
#include "sales/internal.h"

namespace qb::sales_detail {

std::string text_or_empty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

double number_or_zero(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }

std::optional<int64_t> id_or_none(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

void bind_opt(SQLite::Statement& q, int index, const std::optional<int64_t>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}

void bind_opt(SQLite::Statement& q, int index, const std::optional<std::string>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}

bool table_exists(Db& db, const std::string& name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, name);
  return q.executeStep();
}

}  // namespace qb::sales_detail
