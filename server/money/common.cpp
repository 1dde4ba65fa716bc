#include <cstdlib>

#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "store/store.h"

namespace qb::money {

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string cut_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(s.substr(0, i));
    ++chars;
  }
  return std::string(s);
}

bool matches(const std::string& folded_needle, std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (fold_case(t).find(folded_needle) != std::string::npos) return true;
  return false;
}

std::string money_text(double v) { return format_money(v); }

Db connect_books(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

}  // namespace qb::money
