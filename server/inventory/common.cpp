/*
 * Text helpers for inventory codes and memo numbers: upper_code trims a code and uppercases it one
 * code point at a time, and general_number prints a double in printf's short %g form.
 */
#include <sqlite3.h>
#include <utf8proc.h>

#include <cstdio>
#include <stdexcept>

#include "frame/text.h"
#include "inventory/internal.h"

namespace qb::inventory_detail {

std::string upper_code(std::string_view raw) {
  const std::string text = trim(raw);
  std::string out;
  out.reserve(text.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A byte that utf8proc cannot read as UTF-8 is copied through unchanged and the walk moves on
    // by one byte, so malformed input never stops the loop.
    if (n <= 0) {  // not UTF-8: keep the byte as it is
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string general_number(double v) {
  char buf[32];
  // Comparing with 0 turns a negative zero into 0.0, so it prints "0" and not "-0"; %g keeps six
  // significant digits, so 1234567 prints as 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", v == 0 ? 0.0 : v);
  return buf;
}

}  // namespace qb::inventory_detail
