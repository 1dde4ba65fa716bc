// Checking bodies against their models, and the models' OpenAPI schemas.
#include "api/model.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "frame/num.h"
#include "frame/text.h"

namespace qb::api {

// Builds field descriptions, checks request bodies and query strings against models, and writes
// those models out as OpenAPI schemas. validate walks a model's fields in order and passes each
// present value to check_value, which uses the typed readers and recurses through validate for
// lists and nested objects. Every failure is appended to one shared errors array with its
// location, so a body reports all its problems at once, and refuse_invalid throws that array as a
// 422. schema_of and field_schema walk the same fields and collect nested models into a shared
// schemas map.
Field Field::integer(std::string name, std::string description) {
  Field f;
  f.name = std::move(name);
  f.kind = Kind::Integer;
  f.description = std::move(description);
  return f;
}

Field Field::number(std::string name, std::string description) {
  // Each factory starts from integer and changes only the kind, so name and description are filled
  // the same way for every kind.
  Field f = integer(std::move(name), std::move(description));
  f.kind = Kind::Number;
  return f;
}

Field Field::text(std::string name, std::string description) {
  Field f = integer(std::move(name), std::move(description));
  f.kind = Kind::Text;
  return f;
}

Field Field::boolean(std::string name, std::string description) {
  Field f = integer(std::move(name), std::move(description));
  f.kind = Kind::Boolean;
  return f;
}

Field Field::list(std::string name, const Model& entry, std::string description) {
  Field f = integer(std::move(name), std::move(description));
  f.kind = Kind::List;
  // Only a pointer to the entry model is kept, so that model must outlive the field; the models
  // shown are function-local statics.
  f.entry = &entry;
  return f;
}

Field Field::object(std::string name, const Model& members, std::string description) {
  // Built on list, so the nested model pointer is set in the same place.
  Field f = list(std::move(name), members, std::move(description));
  f.kind = Kind::Object;
  return f;
}

namespace {

void problem(json& errors, const json& loc, const char* type, std::string msg, const json& input) {
  // Each error holds type, loc (the path as an array), msg and the offending input.
  errors.push_back({{"type", type}, {"loc", loc}, {"msg", std::move(msg)}, {"input", input}});
}

json at(const json& where, const json& step) {
  // Copies the caller's path rather than extending it, so sibling fields keep their own locations.
  json loc = where;
  loc.push_back(step);
  return loc;
}

// Bounds as people write them: 0, 1000000000000, 0.5.
std::string bound_text(double x) {
  // Whole values below 1e15 print as integers, so 1e12 reads 1000000000000. Others use 15
  // significant digits, so 0.5 reads 0.5.
  if (std::fabs(x) < 1e15 && x == std::floor(x)) return std::to_string(static_cast<long long>(x));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

// Texts a program may send for a number that is not finite.
bool names_non_finite(const std::string& text) {
  std::string t = lower(trim(text));
  // Trimmed and lowercased first, then one leading sign is dropped, so "-Infinity" and " NaN "
  // both count.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
  return t == "nan" || t == "inf" || t == "infinity";
}

std::optional<double> read_number(const json& v, const json& loc, json& errors) {
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    auto parsed = parse_number(v.get<std::string>());
    if (!parsed) {
      // A string naming NaN or infinity gets finite_number rather than the parse error, so the
      // message says what is actually wrong.
      if (names_non_finite(v.get<std::string>()))
        problem(errors, loc, "finite_number", "Input should be a finite number", v);
      else
        problem(errors, loc, "float_parsing", "Input should be a valid number, unable to parse string as a number", v);
      return std::nullopt;
    }
    d = *parsed;
  } else {
    problem(errors, loc, "float_type", "Input should be a valid number", v);
    return std::nullopt;
  }
  // Catches non-finite values from either path, whether they came from a JSON number or a parsed
  // string.
  if (!std::isfinite(d)) {
    problem(errors, loc, "finite_number", "Input should be a finite number", v);
    return std::nullopt;
  }
  return d;
}

std::optional<int64_t> read_integer(const json& v, const json& loc, json& errors) {
  if (v.is_number_integer()) {
    // Unsigned JSON numbers above INT64_MAX are refused rather than converted.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      problem(errors, loc, "int_parsing", "Input should be a valid integer, unable to parse number as an integer", v);
      return std::nullopt;
    }
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) {
      problem(errors, loc, "finite_number", "Input should be a finite number", v);
    } else if (d != std::floor(d)) {
      problem(errors, loc, "int_from_float", "Input should be a valid integer, got a number with a fractional part", v);
    } else if (std::fabs(d) > 9.0e15) {
      problem(errors, loc, "int_parsing", "Input should be a valid integer, unable to parse number as an integer", v);
    } else {
      return static_cast<int64_t>(d);
    }
    return std::nullopt;
  }
  if (v.is_string()) {
    // Strings are trimmed before parse_int, so " 42 " reads as 42.
    if (auto parsed = parse_int(trim(v.get<std::string>()))) return static_cast<int64_t>(*parsed);
    problem(errors, loc, "int_parsing", "Input should be a valid integer, unable to parse string as an integer", v);
    return std::nullopt;
  }
  problem(errors, loc, "int_type", "Input should be a valid integer", v);
  return std::nullopt;
}

std::optional<bool> read_boolean(const json& v, const json& loc, json& errors) {
  static const std::set<std::string> yes = {"true", "1", "yes", "y", "on", "t"}, no = {"false", "0", "no", "n", "off", "f"};
  if (v.is_boolean()) return v.get<bool>();
  // Only 0 and 1 pass as numbers; 2 falls through to bool_type.
  if (v.is_number_integer() && (v.get<int64_t>() == 0 || v.get<int64_t>() == 1)) return v.get<int64_t>() == 1;
  if (v.is_string()) {
    // Texts are trimmed and lowercased, so " Yes" reads as true and "OFF" as false.
    const std::string t = lower(trim(v.get<std::string>()));
    if (yes.count(t)) return true;
    if (no.count(t)) return false;
    problem(errors, loc, "bool_parsing", "Input should be a valid boolean, unable to interpret input", v);
    return std::nullopt;
  }
  problem(errors, loc, "bool_type", "Input should be a valid boolean", v);
  return std::nullopt;
}

json check_value(const Field& f, const json& v, const json& loc, json& errors) {
  switch (f.kind) {
    case Field::Kind::Integer: {
      auto n = read_integer(v, loc, errors);
      return n ? json(*n) : json();
    }
    case Field::Kind::Number: {
      auto d = read_number(v, loc, errors);
      if (!d) return json();
      // Bounds are checked gt, then ge, then le, and only the first failure is reported. A failed
      // value becomes null in the output.
      if (f.gt && !(*d > *f.gt)) {
        problem(errors, loc, "greater_than", "Input should be greater than " + bound_text(*f.gt), v);
        return json();
      }
      if (f.ge && !(*d >= *f.ge)) {
        problem(errors, loc, "greater_than_equal", "Input should be greater than or equal to " + bound_text(*f.ge), v);
        return json();
      }
      if (f.le && !(*d <= *f.le)) {
        problem(errors, loc, "less_than_equal", "Input should be less than or equal to " + bound_text(*f.le), v);
        return json();
      }
      return *d;
    }
    case Field::Kind::Text: {
      if (!v.is_string()) {
        problem(errors, loc, "string_type", "Input should be a valid string", v);
        return json();
      }
      // Length counts code points, not bytes, so a 10-character non-ASCII name measures 10.
      if (f.max_length && code_points(v.get<std::string>()) > *f.max_length) {
        problem(errors, loc, "string_too_long",
                "String should have at most " + std::to_string(*f.max_length) + " characters", v);
        return json();
      }
      return v;
    }
    case Field::Kind::Boolean: {
      auto b = read_boolean(v, loc, errors);
      return b ? json(*b) : json();
    }
    case Field::Kind::List: {
      if (!v.is_array()) {
        problem(errors, loc, "list_type", "Input should be a valid list", v);
        return json();
      }
      json out = json::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        const json item_loc = at(loc, i);
        if (!v[i].is_object()) {
          problem(errors, item_loc, "model_type",
                  "Input should be a valid dictionary or instance of " + f.entry->name, v[i]);
          // A non-object entry becomes null and the loop goes on. This keeps output indexes
          // aligned with the input and reports every bad entry.
          out.push_back(json());
          continue;
        }
        out.push_back(validate(*f.entry, v[i], item_loc, errors));
      }
      return out;
    }
    case Field::Kind::Object:
      if (!v.is_object()) {
        problem(errors, loc, "model_type", "Input should be a valid dictionary or instance of " + f.entry->name, v);
        return json();
      }
      return validate(*f.entry, v, loc, errors);
  }
  return json();
}

}  // namespace

json validate(const Model& model, const json& input, const json& where, json& errors) {
  json out = json::object();
  // A non-object input reports one error at where and returns an empty object, so callers always
  // get an object back.
  if (!input.is_object()) {
    problem(errors, where, "model_attributes_type",
            "Input should be a valid dictionary or object to extract fields from", input);
    return out;
  }
  for (const Field& f : model.fields) {
    auto it = input.find(f.name);
    // An explicit null counts as absent. The fallback is written in both cases, and a required
    // field also gets a missing error whose input is the whole enclosing object.
    if (it == input.end() || it->is_null()) {
      if (f.required) problem(errors, at(where, f.name), "missing", "Field required", input);
      out[f.name] = f.fallback;
      continue;
    }
    // Members the model does not name are never copied, so the output holds exactly the model's
    // fields.
    out[f.name] = check_value(f, *it, at(where, f.name), errors);
  }
  return out;
}

json validate_query(const Model& model, const Params& query, json& errors) {
  json out = json::object();
  for (const Field& f : model.fields) {
    auto v = first_param(query, f.name);
    // A blank or whitespace-only parameter counts as absent, and only the first value of a
    // repeated parameter is read.
    if (!v || trim(*v).empty()) {
      if (f.required) problem(errors, json::array({"query", f.name}), "missing", "Field required", json());
      out[f.name] = f.fallback;
      continue;
    }
    // The value goes in as a JSON string, so integer, number and boolean fields rely on the
    // readers' string parsing. Locations start with "query".
    out[f.name] = check_value(f, json(*v), json::array({"query", f.name}), errors);
  }
  return out;
}

json printable(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float: {
      const double d = value.get<double>();
      // NaN and the infinities become the texts nan, inf and -inf, so they remain visible in the
      // error body.
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return value;
    }
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = printable(it.value());
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const auto& v : value) out.push_back(printable(v));
      return out;
    }
    // Binary values are replaced by their dumped text.
    case json::value_t::binary: return value.dump();
    default: return value;
  }
}

// The 422 carries the errors array as its detail, never a text, so lost_ref_race cannot mistake it
// for a lost ref.
void refuse_invalid(json errors) { throw HttpError(422, printable(errors)); }

namespace {

json field_schema(const Field& f, json& schemas) {
  json s = json::object();
  switch (f.kind) {
    case Field::Kind::Integer: s["type"] = "integer"; break;
    case Field::Kind::Number:
      s["type"] = "number";
      // gt takes precedence over ge. A minimum with a boolean exclusiveMinimum is the OpenAPI 3.0
      // form of "greater than".
      if (f.gt) {
        s["minimum"] = *f.gt;
        s["exclusiveMinimum"] = true;
      } else if (f.ge) {
        s["minimum"] = *f.ge;
      }
      if (f.le) s["maximum"] = *f.le;
      break;
    case Field::Kind::Text:
      s["type"] = "string";
      if (f.max_length) s["maxLength"] = *f.max_length;
      break;
    case Field::Kind::Boolean: s["type"] = "boolean"; break;
    case Field::Kind::List:
      s["type"] = "array";
      s["items"] = {{"$ref", "#/components/schemas/" + f.entry->name}};
      // Each nested model is written once under its name, and every later field that uses it
      // refers to that entry.
      if (!schemas.contains(f.entry->name)) schemas[f.entry->name] = schema_of(*f.entry, schemas);
      break;
    case Field::Kind::Object:
      // OpenAPI 3.0 ignores siblings of $ref: the reference goes inside allOf.
      s["allOf"] = json::array({{{"$ref", "#/components/schemas/" + f.entry->name}}});
      if (!schemas.contains(f.entry->name)) schemas[f.entry->name] = schema_of(*f.entry, schemas);
      break;
  }
  if (!f.description.empty()) s["description"] = f.description;
  // A field with a fallback shows it as its default. One without a fallback that is not required
  // is marked nullable, since validate turns its absence into null.
  if (!f.fallback.is_null()) s["default"] = f.fallback;
  else if (!f.required) s["nullable"] = true;
  return s;
}

}  // namespace

json schema_of(const Model& model, json& schemas) {
  json props = json::object(), required = json::array();
  for (const Field& f : model.fields) {
    props[f.name] = field_schema(f, schemas);
    if (f.required) required.push_back(f.name);
  }
  json out = {{"title", model.name}, {"type", "object"}, {"properties", props}};
  if (!model.description.empty()) out["description"] = model.description;
  // The required list appears only when some field is required.
  if (!required.empty()) out["required"] = required;
  if (!model.example.is_null()) out["example"] = model.example;
  return out;
}

}  // namespace qb::api
