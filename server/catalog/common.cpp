/*
 * Small helpers the catalog routes share: reading form flags and optional text, binding optional
 * text as NULL, reading nullable columns, and listing what still references an id.
 */
#include "catalog/common.h"

#include <cmath>

#include "frame/num.h"
#include "frame/text.h"

namespace qb::catalog_detail {

// Each statement runs once with the id bound as parameter 1 and must yield one count; zero counts
// are left out.
std::string reference_list(Db& db, int64_t id, std::initializer_list<RefCount> refs) {
  std::string list;
  for (const auto& r : refs) {
    SQLite::Statement st(db, r.sql);
    st.bind(1, id);
    st.executeStep();
    const int64_t n = st.getColumn(0).getInt64();
    if (n == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(n) + " " + r.label;
  }
  return list;
}

// Trims and lowercases first, so " ON " and "True" both pass.
bool truthy(std::string_view v) {
  std::string t = lower(trim(v));
  return t == "on" || t == "1" || t == "true" || t == "y";
}

std::optional<std::string> blank_null(std::string_view v) {
  std::string t = trim(v);
  if (t.empty()) return std::nullopt;
  return t;
}

void bind_text_or_null(SQLite::Statement& st, int index, const std::optional<std::string>& v) {
  if (v) st.bind(index, *v);
  else st.bind(index);
}

std::string text_of(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

json text_or_null(const SQLite::Column& c) { return c.isNull() ? json(nullptr) : json(c.getString()); }

}  // namespace qb::catalog_detail
