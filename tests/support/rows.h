// Rows put in place and read back directly, for fixtures that set a scene without the pages.
// Table and column names are literals of the test code; every value is bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/db.h"

namespace qb::test {

// One stored value: NULL, an integer, a real or a text. An empty optional binds NULL.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(int64_t{v ? 1 : 0}) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  int64_t id() const;      // an integer (a real is cut); 0 for NULL
  double number() const;   // an integer or a real; 0 for NULL
  std::string text() const;  // a text as stored, a number in C++'s own form; "" for NULL
  void bind(SQLite::Statement& q, int index) const;
  static Value of(const SQLite::Column& c);

 private:
  std::variant<std::monostate, int64_t, double, std::string> v_;
};

struct Column {
  std::string_view name;
  Value value;
};

// Inserts one row and returns its id. Throws std::invalid_argument for a name that is not a plain
// identifier.
int64_t insert_row(Db& db, std::string_view table, const std::vector<Column>& columns);

// Runs a statement with `args` bound in order; the number of rows it changed.
int exec_bound(Db& db, const std::string& sql, const std::vector<Value>& args = {});

// Every row of a query as text (SQLite's own text of each value), NULL as `null_text`.
using TextRows = std::vector<std::vector<std::string>>;
TextRows read_rows(Db& db, const std::string& sql, const std::vector<Value>& args = {},
                   const std::string& null_text = "null");

// The first row of a query as stored; none without a row.
std::optional<std::vector<Value>> read_row(Db& db, const std::string& sql, const std::vector<Value>& args = {});

// Every row of a query as stored.
std::vector<std::vector<Value>> read_values(Db& db, const std::string& sql, const std::vector<Value>& args = {});

// The first value of a query as text: "<none>" without a row, "<null>" for NULL.
std::string read_text(Db& db, const std::string& sql, const std::vector<Value>& args = {});

// The first value of a query; none without a row or for NULL.
std::optional<Value> read_value(Db& db, const std::string& sql, const std::vector<Value>& args = {});
std::optional<int64_t> read_id(Db& db, const std::string& sql, const std::vector<Value>& args = {});
std::optional<double> read_number(Db& db, const std::string& sql, const std::vector<Value>& args = {});

}  // namespace qb::test
