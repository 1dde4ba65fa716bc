#include "frame/db.h"

#include <sqlite3.h>
#include <utf8proc.h>

#include <mutex>
#include <set>

#include "frame/config.h"
#include "frame/http.h"
#include "frame/text.h"

namespace qb {

namespace {

void current_store_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* scope = static_cast<const DbScope*>(sqlite3_user_data(ctx));
  if (scope && scope->current_store) {
    sqlite3_result_int64(ctx, *scope->current_store);
  } else {
    sqlite3_result_null(ctx);
  }
}

void fold_case_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string folded = fold_case(std::string_view(text ? text : "", sqlite3_value_bytes(argv[0])));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

std::mutex g_ready_mu;
std::set<std::string> g_multistore_ready;
std::set<std::string> g_phase_b_ready;
SchemaHooks g_hooks;

bool in_set(std::set<std::string>& s, const std::string& p) {
  std::lock_guard lk(g_ready_mu);
  return s.count(p) > 0;
}
void add_to_set(std::set<std::string>& s, const std::string& p) {
  std::lock_guard lk(g_ready_mu);
  s.insert(p);
}

}  // namespace

Db open_connection(const std::filesystem::path& path, const DbScope* scope) {
  Db db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 15000);
  db.exec("PRAGMA foreign_keys=ON");
  db.exec("PRAGMA busy_timeout=15000");
  int rc = sqlite3_create_function_v2(db.getHandle(), "current_store", 0, SQLITE_UTF8, const_cast<DbScope*>(scope),
                                      current_store_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
  // Search columns and triggers keep text folded by it: deterministic, so it may appear in indexes.
  rc = sqlite3_create_function_v2(db.getHandle(), "fold_case", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                  fold_case_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
  try {
    db.exec("PRAGMA journal_mode=WAL");
  } catch (const SQLite::Exception&) {
    // read-only media keep the default journal
  }
  // A committed sale must survive a power cut.
  db.exec("PRAGMA synchronous=FULL");
  return db;
}

std::string active_db_path(const Config& cfg, const DbScope& scope) {
  if (!cfg.cloud) return cfg.desktop_db.string();
  if (!scope.active_path) throw HttpError(400, "No company selected");
  return *scope.active_path;
}

Db active_connection(const Config& cfg, const DbScope& scope) {
  std::string path = active_db_path(cfg, scope);
  Db db = open_connection(path, &scope);
  // The checks never fail the caller; a failed one is tried again on the next connection.
  auto run = [&](std::set<std::string>& ready, const std::function<bool(Db&)>& check) {
    if (!check || in_set(ready, path)) return;
    try {
      if (check(db)) add_to_set(ready, path);
    } catch (...) {
    }
  };
  run(g_multistore_ready, g_hooks.ensure_multistore);
  run(g_phase_b_ready, g_hooks.ensure_phase_b);
  return db;
}

void set_schema_hooks(SchemaHooks hooks) { g_hooks = std::move(hooks); }

void forget_schema_readiness(const std::string& path) {
  std::lock_guard lk(g_ready_mu);
  g_multistore_ready.erase(path);
  g_phase_b_ready.erase(path);
}

bool bind_company(const Config& cfg, DbScope& scope, const std::optional<std::string>& slug) {
  if (!cfg.cloud) return true;
  if (!slug || slug->empty()) return false;
  auto p = tenant_db_path(cfg, *slug);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  scope.active_path = p.string();
  return true;
}

std::string slugify(std::string_view name) {
  std::string ascii;
  utf8proc_uint8_t* folded = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                        &folded, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE));
  if (n >= 0 && folded) {
    for (auto* p = folded; *p; ++p)
      if (*p < 0x80) ascii.push_back(static_cast<char>(*p));
  }
  std::free(folded);
  std::string out;
  bool pending_hyphen = false;
  for (char c : ascii) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (pending_hyphen && !out.empty()) out.push_back('-');
      pending_hyphen = false;
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      pending_hyphen = true;
    }
  }
  if (out.size() > 40) out.resize(40);
  return out.empty() ? "company" : out;
}

std::filesystem::path tenant_db_path(const Config& cfg, std::string_view slug) {
  return cfg.companies_dir / (std::string(slug) + ".db");
}

bool needs_setup(const Config& cfg) {
  if (cfg.cloud) return false;
  try {
    Db db = open_connection(cfg.desktop_db);
    SQLite::Statement q(db, "SELECT COUNT(*) FROM app_user WHERE role='admin'");
    return q.executeStep() && q.getColumn(0).getInt64() == 0;
  } catch (...) {
    return false;
  }
}

void init_desktop_database(const Config& cfg) {
  Db db = open_connection(cfg.desktop_db);
  db.exec(cfg.schema_sql);
  if (g_hooks.migrate) g_hooks.migrate(db);
}

std::optional<std::string> get_setting(Db& db, std::string_view key) {
  SQLite::Statement q(db, "SELECT value FROM app_setting WHERE key=?");
  q.bind(1, std::string(key));
  if (q.executeStep()) return q.getColumn(0).getString();
  return std::nullopt;
}

void set_setting(Db& db, std::string_view key, std::string_view value) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)");
  q.bind(1, std::string(key));
  q.bind(2, std::string(value));
  q.exec();
}

Tx::Tx(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

std::optional<int64_t> query_int(Db& db, const std::string& sql) {
  SQLite::Statement q(db, sql);
  if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getInt64();
  return std::nullopt;
}

int64_t last_insert_id(Db& db) { return db.getLastInsertRowid(); }

}  // namespace qb
