// Restore: an uploaded database checked as untrusted input, then put in place of the company's
// file while no connection uses it.
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>

#include "access/access.h"
#include "backup/backup.h"
#include "backup/internal.h"
#include "catalog/catalog.h"
#include "frame/config.h"
#include "frame/log.h"
#include "store/store.h"

namespace qb {

namespace fs = std::filesystem;

namespace {

std::string collapse_blanks(const std::string& sql) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

using SchemaObjects = std::map<std::string, std::string>;  // "type name" -> statement, blanks collapsed

SchemaObjects triggers_and_views(sqlite3* h) {
  SchemaObjects out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view')", -1, &st,
                         nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(h));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* p = sqlite3_column_text(st, i);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    out[text(0) + " " + text(1)] = collapse_blanks(text(2));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
  return out;
}

// The triggers and views the product itself defines: those of a company database made from the
// base schema and every migration, with the item search in place.
const SchemaObjects& product_objects(const std::string& schema_sql) {
  static std::once_flag once;
  static SchemaObjects objects;
  std::call_once(once, [&] {
    Db db = open_connection(":memory:");
    db.exec(schema_sql);
    migrate(db);
    ensure_integration_schema(db);
    ensure_item_search(db);
    objects = triggers_and_views(db.getHandle());
  });
  return objects;
}

// One step over an untrusted file: true when it runs to the end without an error.
bool runs(sqlite3* h, const std::string& sql, std::string* first = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  int rc;
  bool got = false;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (first && !got) {
      const unsigned char* p = sqlite3_column_text(st, 0);
      *first = p ? reinterpret_cast<const char*>(p) : "";
    }
    got = true;
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// Why an upload was refused goes to the error stream: the page only says that it was.
bool refuse(const std::string& why) {
  std::lock_guard lk(log_mutex());
  std::cerr << "[restore] upload refused: " << why << std::endl;
  return false;
}

bool check_upload(sqlite3* h, const std::string& schema_sql) {
  // Nothing the file defines may run code or reach outside it.
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_enable_load_extension(h, 0);
  if (!runs(h, "PRAGMA trusted_schema=OFF") || !runs(h, "PRAGMA query_only=ON")) return refuse("cannot be opened");

  SchemaObjects found;
  try {
    found = triggers_and_views(h);
  } catch (const std::exception&) {
    return refuse("not a database");
  }
  const SchemaObjects& ours = product_objects(schema_sql);
  for (const auto& [name, sql] : found) {
    auto it = ours.find(name);
    if (it == ours.end() || it->second != sql) return refuse("foreign " + name);
  }

  std::string verdict;
  if (!runs(h, "PRAGMA integrity_check", &verdict) || verdict != "ok") return refuse("integrity check: " + verdict);
  for (const char* table : {"app_user", "sale", "coa", "app_setting"}) {
    std::string kind;
    if (!runs(h, std::string("SELECT type FROM sqlite_master WHERE name='") + table + "'", &kind) || kind != "table" ||
        !runs(h, std::string("SELECT * FROM \"") + table + "\" LIMIT 1"))
      return refuse(std::string("no readable table ") + table);
  }
  return true;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void sync_path(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool acceptable_upload(const std::string& path, const std::string& schema_sql) {
  sqlite3* h = nullptr;
  bool ok = false;
  try {
    // Read-write only so that a file marked for write-ahead logging can be opened at all;
    // query_only keeps every statement from writing.
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK)
      ok = check_upload(h, schema_sql);
  } catch (...) {
    log_caught("uploaded database check");
    ok = false;
  }
  sqlite3_close(h);
  return ok;
}

void replace_database(const std::string& target, const std::string& incoming, const DbScope* own) {
  {
    // A fresh epoch in the incoming file signs out every session of the company, whoever holds it;
    // its rollback journal mode leaves nothing beside it to move along.
    Db in(incoming, SQLite::OPEN_READWRITE);
    in.exec("PRAGMA journal_mode=DELETE");
    sign_out_everyone(in);
  }
  sync_path(incoming, false);

  FileHold hold(target, own);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    // Every write so far, also what is still in the write-ahead log, goes into the safety copy.
    Db current(target, SQLite::OPEN_READWRITE);
    current.database().setBusyTimeout(15000);
    current.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    copy_database(current, target + ".pre-restore");
  }
  sync_path(target + ".pre-restore", false);
  // The rename is the single step at which the company's data changes.
  fs::rename(incoming, target);
  // Left from the replaced file, they would be read as if they belonged to the new one.
  remove_quietly(target + "-wal");
  remove_quietly(target + "-shm");
  sync_path(fs::path(target).parent_path().string(), true);
  forget_schema_readiness(target);
}

}  // namespace qb
