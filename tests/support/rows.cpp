/*
 * Implements the direct row helpers. Value is a variant that binds itself to a statement and is
 * built back from a result column. insert_row builds an INSERT from checked names, with every
 * value bound. read_values is the base for read_row, read_value, read_id and read_number, each
 * narrowing its result a step further. read_rows and read_text read columns as text instead.
 * Arguments bind by position starting at 1.
 */
#include "support/rows.h"

#include <stdexcept>

namespace qb::test {

namespace {

// Accepts only ASCII letters, digits and underscores, not starting with a digit, so "2x", "a b"
// and "" all throw before any SQL exists. The result is written into `out` and returned by
// reference.
const std::string& identifier(std::string_view name, std::string& out) {
  out.assign(name);
  bool ok = !out.empty() && !(out[0] >= '0' && out[0] <= '9');
  for (char c : out) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) throw std::invalid_argument("not a plain SQL name: '" + out + "'");
  return out;
}

void bind_all(SQLite::Statement& q, const std::vector<Value>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) args[i].bind(q, static_cast<int>(i + 1));
}

}  // namespace

int64_t Value::id() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return *i;
  // A real is cut toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (const auto* d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
  // std::stoll reads a leading number, so "12abc" gives 12, and it throws std::invalid_argument
  // for text with no number at the start.
  if (const auto* s = std::get_if<std::string>(&v_)) return std::stoll(*s);
  return 0;
}

double Value::number() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* s = std::get_if<std::string>(&v_)) return std::stod(*s);
  return 0;
}

std::string Value::text() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
  // std::to_string prints six decimals, so 2.5 gives "2.500000", not SQLite's text of the value.
  if (const auto* d = std::get_if<double>(&v_)) return std::to_string(*d);
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return "";
}

void Value::bind(SQLite::Statement& q, int index) const {
  if (const auto* i = std::get_if<int64_t>(&v_)) q.bind(index, *i);
  else if (const auto* d = std::get_if<double>(&v_)) q.bind(index, *d);
  else if (const auto* s = std::get_if<std::string>(&v_)) q.bind(index, *s);
  else q.bind(index);
}

Value Value::of(const SQLite::Column& c) {
  // Checked in order integer, real, NULL. Anything else, blobs included, is read as text.
  if (c.isInteger()) return Value(static_cast<int64_t>(c.getInt64()));
  if (c.isFloat()) return Value(c.getDouble());
  if (c.isNull()) return Value();
  return Value(c.getString());
}

int64_t insert_row(Db& db, std::string_view table, const std::vector<Column>& columns) {
  std::string name;
  // identifier reuses the one buffer `name`, and each result is copied into the SQL text before
  // the next call overwrites it.
  std::string sql = "INSERT INTO " + identifier(table, name);
  if (columns.empty()) {
    // With no columns, the row takes every column's default.
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (const auto& c : columns) {
      names += (names.empty() ? "" : ", ") + identifier(c.name, name);
      marks += marks.empty() ? "?" : ", ?";
    }
    sql += "(" + names + ") VALUES(" + marks + ")";
  }
  SQLite::Statement q(db, sql);
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].value.bind(q, static_cast<int>(i + 1));
  q.exec();
  // The rowid of the row this connection just inserted.
  return db.getLastInsertRowid();
}

int exec_bound(Db& db, const std::string& sql, const std::vector<Value>& args) {
  SQLite::Statement q(db, sql);
  bind_all(q, args);
  return q.exec();
}

TextRows read_rows(Db& db, const std::string& sql, const std::vector<Value>& args, const std::string& null_text) {
  SQLite::Statement q(db, sql);
  bind_all(q, args);
  TextRows out;
  while (q.executeStep()) {
    std::vector<std::string> row;
    for (int c = 0; c < q.getColumnCount(); ++c)
      row.push_back(q.getColumn(c).isNull() ? null_text : q.getColumn(c).getString());
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::vector<Value>> read_values(Db& db, const std::string& sql, const std::vector<Value>& args) {
  SQLite::Statement q(db, sql);
  bind_all(q, args);
  std::vector<std::vector<Value>> out;
  while (q.executeStep()) {
    std::vector<Value> row;
    for (int c = 0; c < q.getColumnCount(); ++c) row.push_back(Value::of(q.getColumn(c)));
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::vector<Value>> read_row(Db& db, const std::string& sql, const std::vector<Value>& args) {
  auto rows = read_values(db, sql, args);
  if (rows.empty()) return std::nullopt;
  // Only the first row is kept; any others are read and dropped.
  return std::move(rows.front());
}

std::string read_text(Db& db, const std::string& sql, const std::vector<Value>& args) {
  SQLite::Statement q(db, sql);
  bind_all(q, args);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

std::optional<Value> read_value(Db& db, const std::string& sql, const std::vector<Value>& args) {
  auto row = read_row(db, sql, args);
  // A row with no columns counts the same as no row or a NULL.
  if (!row || row->empty() || row->front().is_null()) return std::nullopt;
  return row->front();
}

std::optional<int64_t> read_id(Db& db, const std::string& sql, const std::vector<Value>& args) {
  const auto v = read_value(db, sql, args);
  return v ? std::optional<int64_t>(v->id()) : std::nullopt;
}

std::optional<double> read_number(Db& db, const std::string& sql, const std::vector<Value>& args) {
  const auto v = read_value(db, sql, args);
  return v ? std::optional<double>(v->number()) : std::nullopt;
}

}  // namespace qb::test
