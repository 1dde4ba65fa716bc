/*
 * Binds an optional id or text to a statement parameter, binding SQL NULL when the optional is
 * empty.
 */
#include <cstdio>

#include "frame/num.h"
#include "sales/internal.h"

namespace qb::sales_detail {

void bind_opt(SQLite::Statement& q, int index, const std::optional<int64_t>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}

void bind_opt(SQLite::Statement& q, int index, const std::optional<std::string>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}

}  // namespace qb::sales_detail
