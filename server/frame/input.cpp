/*
 * Reads named request fields from a form/query multimap or from a JSON object, whichever pointer
 * the factory set. Each reader first decides whether the field is missing, through raw_text or
 * member. It then parses the value and either returns it or calls refuse, which throws a
 * translated 400. money, quantity, id and the fallback and required variants build on number,
 * whole, date and optional_text, so they share one parse and one refusal rule.
 */
#include "frame/input.h"

#include <cmath>

#include "frame/context.h"
#include "frame/dates.h"
#include "frame/num.h"
#include "frame/text.h"

namespace qb {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "é" is two bytes but one
// character.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The value is trimmed and lower-cased first, so " Yes " is true, and "no" or "off" are simply
// false.
bool truthy(std::string_view v) {
  const std::string t = lower(trim(v));
  return t == "on" || t == "1" || t == "true" || t == "yes" || t == "y";
}

// A JSON number that is a whole value within the range doubles hold exactly.
std::optional<int64_t> json_whole(const json& v) {
  // Unsigned values above INT64_MAX would wrap in the cast, so they give none.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // Floats pass only when finite, integral and below 9e15, which is just under 2^53. So 12.0 gives
  // 12, while 12.5 and 1e16 give none.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

Input Input::form(const Context& ctx) { return Input(ctx, &ctx.req.form, nullptr, ""); }

Input Input::query(const Context& ctx) { return Input(ctx, &ctx.req.query, nullptr, ""); }

Input Input::body(Context& ctx) {
  const json& b = ctx.body_json();
  Input in(ctx, nullptr, &b, "");
  // An array or string body such as [1,2] is refused here; otherwise every member would silently
  // read as missing.
  if (!b.is_object()) throw HttpError(400, ctx.t("input.body"));
  return in;
}

Input Input::object(const Context& ctx, const json& obj, std::string label) {
  return Input(ctx, nullptr, &obj, std::move(label));
}

// With label "lines[2]", "qty" becomes "lines[2].qty"; an empty label leaves "qty".
std::string Input::label(std::string_view name) const {
  return label_.empty() ? std::string(name) : label_ + "." + std::string(name);
}

void Input::refuse(std::string_view key, std::string_view name, std::optional<std::size_t> max) const {
  json values = {{"field", label(name)}};
  // max goes in as text: a cap of 40 gives {"field":"name","max":"40"} for the {max} placeholder.
  if (max) values["max"] = std::to_string(*max);
  throw HttpError(400, ctx_.t(key, values));
}

const json* Input::member(std::string_view name) const {
  // Form and query readers have no object, so every JSON lookup on them is missing.
  if (!obj_ || !obj_->is_object()) return nullptr;
  auto it = obj_->find(name);
  if (it == obj_->end() || it->is_null()) return nullptr;
  if (it->is_string() && trim(it->get_ref<const std::string&>()).empty()) return nullptr;
  return &*it;
}

std::optional<std::string> Input::raw_text(std::string_view name) const {
  // Only form and query values come through here; JSON sources get none and are read through
  // member.
  if (params_) {
    auto v = first_param(*params_, std::string(name));
    if (!v || trim(*v).empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

bool Input::has(std::string_view name) const { return params_ ? raw_text(name).has_value() : member(name) != nullptr; }

// ---- numbers ---------------------------------------------------------------------------------

std::optional<double> Input::number(std::string_view name) const {
  if (params_) {
    auto raw = raw_text(name);
    if (!raw) return std::nullopt;
    if (auto v = parse_number(*raw)) return v;
    // Present but unparseable text is refused, not read as missing: "12,5" gives input.number.
    refuse("input.number", name);
  }
  const json* m = member(name);
  if (!m) return std::nullopt;
  if (m->is_number()) {
    const double d = m->get<double>();
    if (std::isfinite(d)) return d;
  } else if (m->is_string()) {
    if (auto v = parse_number(m->get_ref<const std::string&>())) return v;
  }
  // Booleans, lists and objects fall through to this refusal. refuse never returns, so no value
  // follows it.
  refuse("input.number", name);
}

double Input::number(std::string_view name, double fallback) const { return number(name).value_or(fallback); }

// number() already refuses malformed input, so this only adds the refusal for a missing field.
double Input::required_number(std::string_view name) const {
  if (auto v = number(name)) return *v;
  refuse("input.required", name);
}

std::optional<double> Input::money(std::string_view name) const {
  if (auto v = number(name)) return round2(*v);
  return std::nullopt;
}

double Input::money(std::string_view name, double fallback) const { return money(name).value_or(fallback); }

double Input::required_money(std::string_view name) const { return round2(required_number(name)); }

std::optional<double> Input::quantity(std::string_view name) const {
  if (auto v = number(name)) return round_qty(*v);
  return std::nullopt;
}

double Input::quantity(std::string_view name, double fallback) const { return quantity(name).value_or(fallback); }

double Input::required_quantity(std::string_view name) const { return round_qty(required_number(name)); }

// ---- whole numbers and ids -------------------------------------------------------------------

std::optional<int64_t> Input::whole(std::string_view name) const {
  if (params_) {
    auto raw = raw_text(name);
    if (!raw) return std::nullopt;
    // parse_int needs whole digits to the end, so the text "12.0" or "1e3" is refused. The JSON
    // number 12.0 still passes through json_whole.
    if (auto v = parse_int(*raw)) return static_cast<int64_t>(*v);
    refuse("input.whole", name);
  }
  const json* m = member(name);
  if (!m) return std::nullopt;
  if (m->is_number()) {
    if (auto v = json_whole(*m)) return v;
  } else if (m->is_string()) {
    if (auto v = parse_int(m->get_ref<const std::string&>())) return static_cast<int64_t>(*v);
  }
  refuse("input.whole", name);
}

int64_t Input::whole(std::string_view name, int64_t fallback) const { return whole(name).value_or(fallback); }

int64_t Input::required_whole(std::string_view name) const {
  if (auto v = whole(name)) return *v;
  refuse("input.required", name);
}

std::optional<int64_t> Input::id(std::string_view name) const {
  std::optional<int64_t> v;
  try {
    v = whole(name);
  } catch (const HttpError&) {
    refuse("input.id", name);
  }
  // 0 reads as none, while -3 is refused.
  if (!v || *v == 0) return std::nullopt;
  if (*v < 0) refuse("input.id", name);
  return v;
}

int64_t Input::required_id(std::string_view name) const {
  if (auto v = id(name)) return *v;
  refuse("input.required", name);
}

// ---- dates -----------------------------------------------------------------------------------

std::optional<std::string> Input::date(std::string_view name) const {
  std::optional<std::string> raw;
  if (params_) {
    raw = raw_text(name);
  } else if (const json* m = member(name)) {
    // A JSON date must be a string; a number such as 20250307 is refused.
    if (!m->is_string()) refuse("input.date", name);
    raw = m->get<std::string>();
  }
  if (!raw) return std::nullopt;
  if (auto d = parse_date(*raw)) return d;
  refuse("input.date", name);
}

std::string Input::date(std::string_view name, std::string fallback) const {
  auto v = date(name);
  // The fallback covers only a missing field; a malformed one is still refused.
  return v ? *v : std::move(fallback);
}

std::string Input::required_date(std::string_view name) const {
  if (auto v = date(name)) return *v;
  refuse("input.required", name);
}

// ---- texts -----------------------------------------------------------------------------------

std::optional<std::string> Input::optional_text(std::string_view name, std::size_t max_chars) const {
  std::optional<std::string> raw;
  if (params_) {
    raw = raw_text(name);
  } else if (const json* m = member(name)) {
    if (m->is_string()) raw = m->get<std::string>();
    else if (m->is_number()) raw = m->is_number_float() ? number_text(m->get<double>()) : m->dump();
    else refuse("input.text", name);
  }
  if (!raw) return std::nullopt;
  std::string t = trim(*raw);
  // Length is checked after trimming and in characters: with max 3, " añé " passes, because "añé"
  // is three characters even though it is five bytes.
  if (char_count(t) > max_chars) refuse("input.too_long", name, max_chars);
  return t;
}

std::string Input::text(std::string_view name, std::size_t max_chars) const {
  return optional_text(name, max_chars).value_or(std::string());
}

std::string Input::required_text(std::string_view name, std::size_t max_chars) const {
  if (auto v = optional_text(name, max_chars)) return *v;
  refuse("input.required", name);
}

bool Input::flag(std::string_view name) const {
  // Unlike the other readers, flag never refuses: a missing or unrecognised value is false.
  if (params_) {
    auto raw = raw_text(name);
    return raw && truthy(*raw);
  }
  const json* m = member(name);
  if (!m) return false;
  if (m->is_boolean()) return m->get<bool>();
  if (m->is_string()) return truthy(m->get_ref<const std::string&>());
  // Only the number 1 (or 1.0) counts as true; 2 is false.
  if (m->is_number()) return m->get<double>() == 1;
  return false;
}

// ---- lists -----------------------------------------------------------------------------------

const json& Input::list(std::string_view name) const {
  // The static keeps the returned reference valid for a missing list. Form and query readers
  // always get this empty list, because member finds nothing there.
  static const json empty = json::array();
  const json* m = member(name);
  if (!m) return empty;
  if (!m->is_array()) refuse("input.list", name);
  return *m;
}

Input Input::entry(std::string_view name, const json& list, std::size_t index) const {
  // Entries are named from 1: index 0 of "lines" under label "order" becomes "order.lines[1]".
  const std::string entry_label = label(name) + "[" + std::to_string(index + 1) + "]";
  const json& e = list.at(index);
  if (!e.is_object()) throw HttpError(400, ctx_.t("input.object", json{{"field", entry_label}}));
  return Input(ctx_, nullptr, &e, entry_label);
}

}  // namespace qb
