// Company databases: connections, tenancy, transactions, settings.
#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct Config;

class Connection;

// Per-request database binding. Lives in the request's Context; connections leased for the
// request point at it so that current_store() sees changes made mid-transaction. It also holds
// the request's connection lease, so nested code paths of one request share one connection.
struct DbScope {
  std::optional<std::string> active_path;     // cloud: the bound company file
  std::optional<int64_t> current_store;       // store that new rows are attributed to

  DbScope() = default;
  // A copy is another binding: it never shares the original's lease.
  DbScope(const DbScope& o) : active_path(o.active_path), current_store(o.current_store) {}
  DbScope& operator=(const DbScope& o) {
    active_path = o.active_path;
    current_store = o.current_store;
    return *this;
  }
  ~DbScope();

  mutable std::shared_ptr<Connection> lease;  // set by active_connection()
};

// Temporarily attributes new rows to another store; restores the previous store on scope exit.
class StoreOverride {
 public:
  StoreOverride(DbScope& scope, std::optional<int64_t> store) : scope_(scope), saved_(scope.current_store) {
    scope_.current_store = store;
  }
  ~StoreOverride() { scope_.current_store = saved_; }
  StoreOverride(const StoreOverride&) = delete;
  StoreOverride& operator=(const StoreOverride&) = delete;

 private:
  DbScope& scope_;
  std::optional<int64_t> saved_;
};

// A handle to one connection. Copies share the connection; a pooled connection goes back to its
// pool when the last handle (and the request's lease) is gone.
class CachedStatement;
class Db {
 public:
  Db() = default;
  explicit Db(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  // A bare, unconfigured connection (read-only inspection, in-memory scratch databases).
  Db(const std::string& path, int flags);

  SQLite::Database& database() const;
  operator SQLite::Database&() const { return database(); }

  int exec(const char* sql) const { return database().exec(sql); }
  int exec(const std::string& sql) const { return database().exec(sql); }
  SQLite::Column execAndGet(const std::string& sql) const { return database().execAndGet(sql); }
  sqlite3* getHandle() const noexcept;
  int64_t getLastInsertRowid() const noexcept;

  // A statement prepared once per connection and kept; reset and unbound when the returned
  // handle goes out of scope. For fixed SQL texts on hot paths only.
  CachedStatement cached(const std::string& sql) const;

  Connection* connection() const { return c_.get(); }

 private:
  std::shared_ptr<Connection> c_;
};

class CachedStatement {
 public:
  // `busy` marks the cached statement as taken while this handle lives; a statement already
  // taken (the same SQL text re-entered) is served by `own`, a fresh one.
  CachedStatement(SQLite::Statement& s, bool* busy, std::unique_ptr<SQLite::Statement> own = nullptr);
  ~CachedStatement();
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  SQLite::Statement* operator->() const { return &s_; }
  SQLite::Statement& operator*() const { return s_; }
  operator SQLite::Statement&() const { return s_; }
  // The Statement calls the callers use, so a cached statement reads like a local one.
  template <class... A>
  void bind(A&&... a) const {
    s_.bind(std::forward<A>(a)...);
  }
  bool executeStep() const { return s_.executeStep(); }
  int exec() const { return s_.exec(); }
  void reset() const { s_.reset(); }
  SQLite::Column getColumn(int i) const { return s_.getColumn(i); }

 private:
  std::unique_ptr<SQLite::Statement> own_;
  SQLite::Statement& s_;
  bool* busy_;
};

// Opens and configures a connection: foreign keys, busy wait 15 s, current_store(), WAL, synchronous=FULL.
// `scope` may be null (start-up work): current_store() then reads NULL. Not pooled, but it waits
// while its file is held, and a hold waits for it to close.
Db open_connection(const std::filesystem::path& path, const DbScope* scope = nullptr);

// The request's company database (desktop: quobanta.db; cloud: the bound file, else 400 "No company selected").
std::string active_db_path(const Config& cfg, const DbScope& scope);
// The request's connection to the active database: leased from the file's pool once per scope
// (and per path) and shared by every later call with the same scope. Runs the schema readiness
// checks once per path per process.
Db active_connection(const Config& cfg, const DbScope& scope);

// Cloud: binds `scope` to the company named by `slug` when its file exists. Desktop: always true.
bool bind_company(const Config& cfg, DbScope& scope, const std::optional<std::string>& slug);

// "Türkmen Söwda" -> "turkmen-sowda"; empty -> "company".
std::string slugify(std::string_view name);
std::filesystem::path tenant_db_path(const Config& cfg, std::string_view slug);

// Desktop: true while no admin user exists. Cloud: false. Any error: false.
bool needs_setup(const Config& cfg);
// Desktop start: apply the base schema and the migrations.
void init_desktop_database(const Config& cfg);

std::optional<std::string> get_setting(Db& db, std::string_view key);
void set_setting(Db& db, std::string_view key, std::string_view value);

// The schema subsystem plugs in here (the frame cannot depend on it).
struct SchemaHooks {
  std::function<void(Db&)> migrate;               // full migration run
  std::function<bool(Db&)> ensure_multistore;      // true once the database is current
  std::function<bool(Db&)> ensure_phase_b;
  std::function<bool(Db&)> ensure_integration;    // the integration tables and indexes
};
void set_schema_hooks(SchemaHooks hooks);
// Forgets which databases were found current (a restore replaces a file under the same path).
void forget_schema_readiness(const std::string& path);

// ---- Connection pool -------------------------------------------------------------------------
// Connections to company files are kept open between requests. The cap bounds the open
// connections of the whole process; idle ones beyond it are closed least recently used first.
void set_connection_cap(std::size_t cap);
struct PoolStats {
  std::size_t open = 0;    // connections open, leased or idle
  std::size_t leased = 0;  // connections lent out right now
  std::size_t writers_waiting = 0;  // per file: writers queued for their turn
  bool held = false;                // per file: a FileHold has it (or is waiting for it to drain)
};
PoolStats pool_stats();
PoolStats pool_stats(const std::string& path);

// Drains one file: new leases (and open_connection) for it wait, every lent connection must come
// back (within the writer wait bound, else 503) and all of them are closed. Requests resume when the hold ends.
// A restore or a removed tenant takes one while it replaces or deletes the file. `own` is the
// caller's scope, whose lease is given up first; the caller must hold no other handle.
class FileHold {
 public:
  FileHold(const std::string& path, const DbScope* own = nullptr);
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

 private:
  std::string path_;
};

// How long a writer waits in the process queue for its file before giving up with 503
// (15 seconds unless changed).
void set_writer_wait_bound(std::chrono::milliseconds bound);
std::chrono::milliseconds writer_wait_bound();

// Waits for the file's writer turn (in order of arrival, up to the writer wait bound, then
// 503), then BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  void commit();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 private:
  Db& db_;
  bool done_ = false;
  bool queued_ = false;  // holds its file's writer turn
};

// Small query helpers for the common one-value reads. The SQL is a literal: it is cached by its text.
std::optional<int64_t> query_int(Db& db, const std::string& sql);
int64_t last_insert_id(Db& db);

}  // namespace qb
