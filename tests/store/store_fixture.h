// Helpers for the data-store tests: fresh and old-shape company databases, dumps, health checks.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/db.h"
#include "support/fixture.h"

namespace qb::test {

// The base schema text of the bundle.
const std::string& base_schema();

// A database made the way a new company's is: the base schema, then migrate.
Db fresh_db(const std::filesystem::path& path);

// Executes the SQL of an older shape into a new file and returns the open connection.
Db db_from_sql(const std::filesystem::path& path, const std::string& sql);

// Books of an early version: the base tables before any migration column, old payment table,
// duplicate and blank barcodes, stale running balances, users, documents, no stores.
extern const char* const kEarlyBooksSql;

// Objects (except v_stock_on_hand) and every row of every table, as text.
std::string dump(Db& db);

// Reports only the lines in which two dumps differ.
void expect_same_dump(const std::string& got, const std::string& want);

// Schema objects by kind: "table:name" -> sorted column names; "index:name", "trigger:name", "view:name".
std::vector<std::string> shape(Db& db);

int64_t scalar(Db& db, const std::string& sql);
std::string text(Db& db, const std::string& sql);
std::vector<std::string> column(Db& db, const std::string& sql);

bool has_column_in(Db& db, const std::string& table, const std::string& col);
bool object_named(Db& db, const std::string& name);

// integrity_check is "ok" and foreign_key_check reports nothing.
void expect_healthy(Db& db);

}  // namespace qb::test
