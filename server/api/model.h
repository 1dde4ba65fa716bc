// Request models of the integration API. One definition per model (its fields with type, bounds,
// default and description) both checks a body and writes its OpenAPI schema, so the 422 answers
// and the documentation cannot disagree.
//
//   const Model line = Model("SaleLineIn", "One line of a sale.")
//       .add(Field::integer("item_id", "The item sold.").need())
//       .add(Field::number("qty", "Quantity.").above(0).at_most(1e9).need());
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "frame/http.h"

namespace qb::api {

struct Model;

struct Field {
  enum class Kind { Integer, Number, Text, Boolean, List, Object };

  std::string name;
  Kind kind = Kind::Text;
  std::string description;
  bool required = false;
  json fallback;                        // the default when missing; null: none
  std::optional<double> gt, ge, le;     // bounds of a number
  std::optional<std::size_t> max_length;  // of a text, in characters
  const Model* entry = nullptr;         // a list's entries, an object's members

  static Field integer(std::string name, std::string description);
  static Field number(std::string name, std::string description);
  static Field text(std::string name, std::string description);
  static Field boolean(std::string name, std::string description);
  static Field list(std::string name, const Model& entry, std::string description);
  static Field object(std::string name, const Model& members, std::string description);

  Field& need() { required = true; return *this; }
  Field& otherwise(json value) { fallback = std::move(value); return *this; }
  Field& above(double x) { gt = x; return *this; }
  Field& at_least(double x) { ge = x; return *this; }
  Field& at_most(double x) { le = x; return *this; }
  Field& longest(std::size_t n) { max_length = n; return *this; }
};

struct Model {
  std::string name;
  std::string description;
  std::vector<Field> fields;
  json example;  // a valid instance, shown in the documentation

  Model(std::string name, std::string description) : name(std::move(name)), description(std::move(description)) {}
  Model& add(Field f) { fields.push_back(std::move(f)); return *this; }
  Model& example_is(json e) { example = std::move(e); return *this; }
};

// Checks `input` against `model`. The answer holds every field of the model: the value read, else its
// default, else null. Each problem is appended to `errors` as {loc, msg, type, input}, `loc` starting
// with `where` (["body"], ["body", "lines", 0]).
json validate(const Model& model, const json& input, const json& where, json& errors);

// Query parameters (text) read against a model of plain fields: numbers and whole numbers from their text.
json validate_query(const Model& model, const Params& query, json& errors);

// The 422 answer for a list of problems; values that JSON cannot carry (not-a-number, infinities)
// are shown as their text.
[[noreturn]] void refuse_invalid(json errors);
json printable(const json& value);

// The OpenAPI schema object of a model; the models it refers to are added to `schemas` by name.
json schema_of(const Model& model, json& schemas);

}  // namespace qb::api
