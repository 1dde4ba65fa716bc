// Request inputs: the one reader for form fields, query parameters and JSON members.
//
// Contract (the same for every source):
// - A field is missing when it is absent, blank after trimming, or JSON null. A missing field
//   reads as none (optional readers), as the given fallback, or is refused (required_*).
// - A field that is present but malformed is always refused, also by the optional readers:
//   a wrong value is never quietly taken as "none".
// - Every refusal is HttpError 400 whose detail is a translated text in the request's language
//   naming the field as the client sent it ("qty", or "lines[2].qty" for a member of a list entry):
//     input.required  "{field} is required"
//     input.number    "{field} must be a number"        (decimal text or a JSON number; nan, inf, hex refused)
//     input.whole     "{field} must be a whole number"
//     input.id        "{field} must be a positive whole number"
//     input.date      "{field} must be a date (YYYY-MM-DD)"
//     input.text      "{field} must be text"
//     input.too_long  "{field} must be at most {max} characters"
//     input.list      "{field} must be a list"
//     input.object    "{field} must be an object"
//     input.body      "Request body must be a JSON object"   (input.json when it is not JSON at all)
// - Numbers come as decimal text ("12.5", surrounding blanks ignored) or, in JSON, as numbers or such text.
//   money() is rounded to cents and quantity() to QTY_PLACES decimals by the rounding rule of frame/num.h,
//   so what a screen showed is what is stored.
// - Whole numbers and ids: "12", 12 or 12.0. An id is a row number: "0" and 0 read as missing (select
//   boxes send 0 for "none"), negatives are refused.
// - Dates are normalised to "YYYY-MM-DD" ("2025-3-7" reads as "2025-03-07"); impossible days are refused.
// - Texts are trimmed; longer than `max_chars` characters (not bytes) is refused. In JSON a number is
//   accepted as its text; true/false, lists and objects are refused.
// Business checks (a negative price, an unknown id) stay with the caller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/http.h"

namespace qb {

struct Context;

inline constexpr std::size_t TEXT_MAX = 2000;  // default cap of a free text, in characters

class Input {
 public:
  static Input form(const Context& ctx);
  static Input query(const Context& ctx);
  // The request body as a JSON object; 400 input.body when it is not one.
  static Input body(Context& ctx);
  // A JSON object read with its fields named under `label` ("lines[2]" names "lines[2].qty").
  // Readers point into the context and the object: both must outlive them.
  static Input object(const Context& ctx, const json& obj, std::string label = "");

  // Present and not blank.
  bool has(std::string_view name) const;

  std::optional<double> number(std::string_view name) const;
  double number(std::string_view name, double fallback) const;
  double required_number(std::string_view name) const;

  std::optional<double> money(std::string_view name) const;
  double money(std::string_view name, double fallback) const;
  double required_money(std::string_view name) const;

  std::optional<double> quantity(std::string_view name) const;
  double quantity(std::string_view name, double fallback) const;
  double required_quantity(std::string_view name) const;

  std::optional<int64_t> whole(std::string_view name) const;
  int64_t whole(std::string_view name, int64_t fallback) const;
  int64_t required_whole(std::string_view name) const;

  std::optional<int64_t> id(std::string_view name) const;
  int64_t required_id(std::string_view name) const;

  std::optional<std::string> date(std::string_view name) const;
  std::string date(std::string_view name, std::string fallback) const;
  std::string required_date(std::string_view name) const;

  // Trimmed text; "" when missing.
  std::string text(std::string_view name, std::size_t max_chars = TEXT_MAX) const;
  // Trimmed text; none when missing.
  std::optional<std::string> optional_text(std::string_view name, std::size_t max_chars = TEXT_MAX) const;
  std::string required_text(std::string_view name, std::size_t max_chars = TEXT_MAX) const;

  // A checkbox or switch: "on", "1", "true", "yes", "y" (any case) or JSON true; anything else is false.
  bool flag(std::string_view name) const;

  // JSON only: the member as a list (an empty list when missing); 400 input.list when it is something else.
  const json& list(std::string_view name) const;
  // Entry `index` (from 0) of the list `name` read as an object, named from 1 ("lines[1]" is the first);
  // 400 input.object when it is not one. `list` must outlive the returned reader.
  Input entry(std::string_view name, const json& list, std::size_t index) const;

  // The name a refusal shows for `name` ("lines[2].qty").
  std::string label(std::string_view name) const;
  // 400 with the translated text of `key` naming the field (and {max} when given).
  [[noreturn]] void refuse(std::string_view key, std::string_view name, std::optional<std::size_t> max = {}) const;

 private:
  Input(const Context& ctx, const Params* params, const json* obj, std::string label)
      : ctx_(ctx), params_(params), obj_(obj), label_(std::move(label)) {}

  // The raw value: text for form/query, the JSON member for bodies. None when missing.
  std::optional<std::string> raw_text(std::string_view name) const;
  const json* member(std::string_view name) const;

  const Context& ctx_;
  const Params* params_ = nullptr;
  const json* obj_ = nullptr;
  std::string label_;
};

}  // namespace qb
