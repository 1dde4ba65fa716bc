#include "catalog/common.h"

#include <cmath>

#include "frame/num.h"
#include "frame/text.h"

namespace qb::catalog_detail {

namespace {

std::optional<int64_t> read_integer(const std::optional<std::string>& raw, const std::string& field) {
  if (!raw || trim(*raw).empty()) return std::nullopt;
  auto v = parse_int(*raw);
  if (!v) throw HttpError(422, field + " must be an integer");
  return *v;
}

}  // namespace

double form_number(Context& ctx, const std::string& field, double fallback) {
  auto raw = ctx.form(field);
  if (!raw || trim(*raw).empty()) return fallback;
  auto v = parse_number(*raw);
  if (!v) throw HttpError(422, field + " must be a number");
  return *v;
}

int64_t form_integer(Context& ctx, const std::string& field, int64_t fallback) {
  return read_integer(ctx.form(field), field).value_or(fallback);
}

int64_t query_integer(Context& ctx, const std::string& field, int64_t fallback) {
  return read_integer(ctx.query(field), field).value_or(fallback);
}

std::string json_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number()) return number_text(it->get<double>());
  return "";
}

double json_number(const json& body, const char* key, double fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (it->is_number()) {
    double v = it->get<double>();
    if (std::isfinite(v)) return v;
  } else if (it->is_string()) {
    if (trim(it->get<std::string>()).empty()) return fallback;
    if (auto v = parse_number(it->get<std::string>())) return *v;
  }
  throw HttpError(422, std::string(key) + " must be a number");
}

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
