// Company databases: connections, tenancy, transactions, settings.
#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct Config;

// Per-request database binding. Lives in the request's Context; connections opened for the
// request keep a pointer to it so that current_store() sees changes made mid-transaction.
struct DbScope {
  std::optional<std::string> active_path;     // cloud: the bound company file
  std::optional<int64_t> current_store;       // store that new rows are attributed to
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

using Db = SQLite::Database;

// Opens and configures a connection: foreign keys, busy wait 15 s, current_store(), WAL, synchronous=FULL.
// `scope` may be null (start-up work): current_store() then reads NULL.
Db open_connection(const std::filesystem::path& path, const DbScope* scope = nullptr);

// The request's company database (desktop: quobanta.db; cloud: the bound file, else 400 "No company selected").
std::string active_db_path(const Config& cfg, const DbScope& scope);
// Opens the active database and runs the schema readiness checks once per path per process.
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
};
void set_schema_hooks(SchemaHooks hooks);
// Forgets which databases were found current (a restore replaces a file under the same path).
void forget_schema_readiness(const std::string& path);

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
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
};

// Small query helpers for the common one-value reads.
std::optional<int64_t> query_int(Db& db, const std::string& sql);
int64_t last_insert_id(Db& db);

}  // namespace qb
