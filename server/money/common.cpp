#include <utf8proc.h>

#include <cstdlib>

#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "store/store.h"

namespace qb::money {

std::string text_or_empty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
double number_or_zero(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }
std::optional<int64_t> id_or_none(const SQLite::Column& c) {
  return c.isNull() ? std::nullopt : std::optional<int64_t>(c.getInt64());
}
json text_or_null(const SQLite::Column& c) { return c.isNull() ? json(nullptr) : json(c.getString()); }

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

std::string fold(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE));
  if (n < 0 || !out) return lower(s);  // not UTF-8: fold what ASCII there is
  std::string folded(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return folded;
}

bool matches(const std::string& folded_needle, std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (fold(t).find(folded_needle) != std::string::npos) return true;
  return false;
}

std::string date_filter(const Context& ctx, const std::string& name) {
  std::string typed = trim(ctx.query_or(name));
  if (typed.empty()) return "";
  auto d = parse_date(typed);
  if (!d) throw HttpError(400, name + " must be a date YYYY-MM-DD");
  return *d;
}

double form_amount(const Context& ctx, const std::string& name) {
  auto v = parse_number(trim(ctx.form_or(name)));
  if (!v) throw HttpError(400, name + " must be a number");
  return *v;
}

std::string form_doc_date(const Context& ctx, const std::string& name) {
  std::string typed = trim(ctx.form_or(name));
  if (typed.empty()) return today_date();
  auto d = parse_date(typed);
  if (!d) throw HttpError(400, name + " must be a date YYYY-MM-DD");
  return *d;
}

std::string money_text(double v) { return format_money(v); }

Db connect_books(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

}  // namespace qb::money
