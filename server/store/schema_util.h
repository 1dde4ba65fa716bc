// Catalogue helpers shared by the migrations and provisioning (not part of the public interface).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"
#include "frame/sql.h"  // in_transaction, table_exists

namespace qb::store_detail {

void log_migrate(std::string_view line);

// sql of a schema object (table, index, view, trigger) or absent.
std::optional<std::string> object_sql(Db& db, std::string_view name);
bool object_exists(Db& db, std::string_view type, std::string_view name);

struct ColumnInfo {
  std::string name;
  std::string type;
};
std::vector<ColumnInfo> table_columns(Db& db, std::string_view table);
bool has_column(Db& db, std::string_view table, std::string_view column);
// Adds `column decl` when the table exists and lacks it; true when it was added.
bool add_column(Db& db, std::string_view table, std::string_view column, std::string_view decl);

// The standard units of measure, each only if its code is absent.
void insert_standard_units(Db& db);

std::string quote_ident(std::string_view name);

// An atomic unit of writes: BEGIN IMMEDIATE on an autocommit connection, else a savepoint inside
// the caller's transaction. Rolls back unless committed.
class WriteUnit {
 public:
  explicit WriteUnit(Db& db);
  ~WriteUnit();
  void commit();
  WriteUnit(const WriteUnit&) = delete;
  WriteUnit& operator=(const WriteUnit&) = delete;

 private:
  Db& db_;
  bool savepoint_ = false;
  bool done_ = false;
};

// Runs one insert (one id bound to its single parameter) inside a savepoint and always undoes it.
// true: accepted; false: refused by a CHECK or NOT NULL constraint. Any other failure propagates.
bool probe_insert(Db& db, const std::string& sql, int64_t id);

// A table rebuilt into its current shape.
struct RebuildTable {
  std::string table;       // constant name
  std::string create_sql;  // CREATE TABLE IF NOT EXISTS <table> (...) of the current shape
};
// Rebuilds the tables in one immediate transaction with foreign keys off: each old table is moved
// aside, the current shape created under the real name, every shared column copied (columns only
// the old table has are kept, appended), the old table dropped and its indexes and triggers
// re-created. Fails, rolling everything back, when the result holds foreign-key violations that
// were not there before: "<label> rebuild broke FK integrity: ...". Must not be called inside a
// transaction.
void rebuild_tables(Db& db, const std::vector<RebuildTable>& tables, const std::string& label);

}  // namespace qb::store_detail
