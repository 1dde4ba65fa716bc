#include "store/schema_util.h"
#include "frame/log.h"

#include <sqlite3.h>

#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "store/seed_data.h"

namespace qb::store_detail {

void log_migrate(std::string_view line) {
  // One function-static mutex serialises every caller, so migration lines written from several
  // threads never interleave on stdout.
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::cout << "  [migrate] " << line << '\n' << std::flush;
}

bool object_exists(Db& db, std::string_view type, std::string_view name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
  q.bind(1, std::string(type));
  q.bind(2, std::string(name));
  return q.executeStep();
}

std::optional<std::string> object_sql(Db& db, std::string_view name) {
  SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE name = ?");
  q.bind(1, std::string(name));
  // sqlite_master holds NULL sql for automatic indexes, so those give nullopt just like an absent
  // name; with no type filter the first object of that name wins.
  if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getString();
  return std::nullopt;
}

std::vector<ColumnInfo> table_columns(Db& db, std::string_view table) {
  std::vector<ColumnInfo> cols;
  // Ordered by cid so columns come back in declaration order, which rebuild_one keeps when it
  // copies and appends old columns.
  SQLite::Statement q(db, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid");
  q.bind(1, std::string(table));
  while (q.executeStep()) cols.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
  return cols;
}

bool has_column(Db& db, std::string_view table, std::string_view column) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  q.bind(1, std::string(table));
  q.bind(2, std::string(column));
  return q.executeStep();
}

bool add_column(Db& db, std::string_view table, std::string_view column, std::string_view decl) {
  // Returning false when the table is missing or the column is already there makes repeated
  // migration runs no-ops.
  if (!table_exists(db, table) || has_column(db, table, column)) return false;
  // ALTER TABLE cannot bind parameters, so table, column and decl go into the SQL text exactly as
  // given, unquoted.
  db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(decl));
  log_migrate("added " + std::string(table) + "." + std::string(column));
  return true;
}

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  // Embedded double quotes are doubled: a"b becomes "a""b", which SQLite reads back as the name
  // a"b.
  for (char c : name) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  out += '"';
  return out;
}

void insert_standard_units(Db& db) {
  // Prepared once and reused per row; INSERT OR IGNORE leaves an existing code and its edited
  // fields untouched, and every row is written active.
  SQLite::Statement q(db, "INSERT OR IGNORE INTO uom(code, name, category, sort_order, active) VALUES(?, ?, ?, ?, 1)");
  for (const auto& u : kStandardUnits) {
    q.bind(1, u.code);
    q.bind(2, u.name);
    q.bind(3, u.category);
    q.bind(4, u.sort_order);
    q.exec();
    // reset lets the same statement run again; all four parameters are rebound each pass, so
    // nothing carries over.
    q.reset();
  }
}

WriteUnit::WriteUnit(Db& db) : db_(db) {
  savepoint_ = in_transaction(db_);
  // Inside a caller's transaction a savepoint nests the unit; otherwise BEGIN IMMEDIATE takes the
  // write lock at the start rather than at the first write.
  db_.exec(savepoint_ ? "SAVEPOINT qb_write_unit" : "BEGIN IMMEDIATE");
}

WriteUnit::~WriteUnit() {
  if (done_) return;
  try {
    if (savepoint_) {
      // ROLLBACK TO undoes the unit but keeps the savepoint open, so RELEASE must follow or the
      // caller's transaction would keep it.
      db_.exec("ROLLBACK TO qb_write_unit");
      db_.exec("RELEASE qb_write_unit");
    } else {
      db_.exec("ROLLBACK");
    }
  } catch (...) {
    // A destructor must not throw, so a failed rollback is only logged.
    log_caught("write unit rollback");
  }
}

void WriteUnit::commit() {
  // If this exec throws, done_ stays false and the destructor still rolls back.
  db_.exec(savepoint_ ? "RELEASE qb_write_unit" : "COMMIT");
  done_ = true;
}

bool probe_insert(Db& db, const std::string& sql, int64_t id) {
  db.exec("SAVEPOINT qb_probe");
  bool accepted = true;
  try {
    SQLite::Statement q(db, sql);
    q.bind(1, id);
    q.exec();
  } catch (const SQLite::Exception& e) {
    // The extended code separates CHECK and NOT NULL refusals from other failures such as UNIQUE
    // or foreign-key errors.
    int ext = e.getExtendedErrorCode();
    if (ext != SQLITE_CONSTRAINT_CHECK && ext != SQLITE_CONSTRAINT_NOTNULL) {
      // The savepoint is undone and released before rethrowing, so the connection is left as it
      // was found.
      db.exec("ROLLBACK TO qb_probe");
      db.exec("RELEASE qb_probe");
      throw;
    }
    accepted = false;
  }
  // The probe row never survives, accepted or not.
  db.exec("ROLLBACK TO qb_probe");
  db.exec("RELEASE qb_probe");
  return accepted;
}

namespace {

using Violation = std::tuple<std::string, int64_t, std::string>;

std::set<Violation> fk_violations(Db& db) {
  std::set<Violation> out;
  SQLite::Statement q(db, "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check()");
  while (q.executeStep()) {
    // Tables without a rowid report a NULL rowid, stored as -1 so the tuple still compares.
    out.insert({q.getColumn(0).getString(), q.getColumn(1).isNull() ? -1 : q.getColumn(1).getInt64(),
                q.getColumn(2).getString()});
  }
  return out;
}

bool pragma_on(Db& db, const char* pragma) {
  SQLite::Statement q(db, std::string("PRAGMA ") + pragma);
  return q.executeStep() && q.getColumn(0).getInt() != 0;
}

// A declared type is carried over only when it is plain words (it comes from the file, not from us).
std::string safe_type(const std::string& type) {
  // For example, "DECIMAL(10,2)" passes, but "TEXT DEFAULT 'x'" holds quotes and gives "", so that
  // column is re-added with no declared type.
  for (char c : type) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ' || c == '(' || c == ')' || c == ',';
    if (!ok) return "";
  }
  return type;
}

void rebuild_one(Db& db, const RebuildTable& rt) {
  const std::string& t = rt.table;
  // For table item the old rows sit in item__rebuild; a leftover of that name is dropped first.
  const std::string aside = t + "__rebuild";

  // Indexes and triggers leave with the old table; keep their text to re-create them.
  std::vector<std::string> dependents;
  {
    // Automatic indexes have NULL sql and are skipped, because the new CREATE makes its own from
    // its constraints.
    SQLite::Statement q(db,
                        "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') "
                        "AND sql IS NOT NULL ORDER BY type, name");
    q.bind(1, t);
    while (q.executeStep()) dependents.push_back(q.getColumn(0).getString());
  }
  // Columns are read before the rename, while t is still the old table.
  auto old_cols = table_columns(db, t);

  db.exec("DROP TABLE IF EXISTS " + quote_ident(aside));
  // With legacy_alter_table on, other tables, views and triggers keep naming t rather than
  // following the rename to the aside table.
  db.exec("ALTER TABLE " + quote_ident(t) + " RENAME TO " + quote_ident(aside));
  db.exec(rt.create_sql);

  std::set<std::string> new_names;
  for (const auto& c : table_columns(db, t)) new_names.insert(c.name);
  std::string cols;
  // cols lists every old column in old order; a column the new shape lacks is added first so the
  // copy below can include it.
  for (const auto& c : old_cols) {
    if (!new_names.count(c.name)) {
      // Never lose a column the old table had, even one this version does not know.
      db.exec("ALTER TABLE " + quote_ident(t) + " ADD COLUMN " + quote_ident(c.name) + " " + safe_type(c.type));
    }
    if (!cols.empty()) cols += ", ";
    cols += quote_ident(c.name);
  }
  if (!cols.empty()) {
    // Copying by name makes column order differences between the two shapes harmless; a table with
    // no columns skips the copy.
    db.exec("INSERT INTO " + quote_ident(t) + " (" + cols + ") SELECT " + cols + " FROM " + quote_ident(aside));
  }
  // The saved indexes and triggers moved with the rename and are dropped here, hence their text is
  // rerun afterwards.
  db.exec("DROP TABLE " + quote_ident(aside));
  for (const auto& sql : dependents) {
    SQLite::Statement q(db, sql);
    q.exec();
  }
}

}  // namespace

void rebuild_tables(Db& db, const std::vector<RebuildTable>& tables, const std::string& label) {
  if (in_transaction(db)) throw std::logic_error(label + " rebuild needs a connection outside any transaction");
  const bool fk_were_on = pragma_on(db, "foreign_keys");
  const bool legacy_was_on = pragma_on(db, "legacy_alter_table");
  // Foreign keys off: dropping the old table must not cascade into its lines. Legacy renames leave
  // the references of other tables, views and triggers pointing at the table name.
  db.exec("PRAGMA foreign_keys=OFF");
  db.exec("PRAGMA legacy_alter_table=ON");
  auto restore = [&] {
    try {
      db.exec(legacy_was_on ? "PRAGMA legacy_alter_table=ON" : "PRAGMA legacy_alter_table=OFF");
      db.exec(fk_were_on ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
    } catch (...) {
      log_caught("pragma restore");
    }
  };
  try {
    Tx tx(db);
    // Violations already present are tolerated; only ones that appear after the rebuild fail it.
    auto before = fk_violations(db);
    for (const auto& rt : tables) rebuild_one(db, rt);
    std::ostringstream broken;
    int n = 0;
    for (const auto& v : fk_violations(db)) {
      if (before.count(v)) continue;
      if (n++) broken << "; ";
      // Each entry reads like "sale_line row 5 -> sale"; n counts them and drives the separator.
      broken << std::get<0>(v) << " row " << std::get<1>(v) << " -> " << std::get<2>(v);
    }
    if (n) throw std::runtime_error(label + " rebuild broke FK integrity: " + broken.str());
    tx.commit();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace qb::store_detail
