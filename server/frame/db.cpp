#include "frame/db.h"
#include "frame/log.h"

#include <sqlite3.h>
#include <utf8proc.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "frame/config.h"
#include "frame/http.h"
#include "frame/text.h"

namespace qb {

namespace {

// One mutex guards the three readiness sets; each set lists the paths whose schema check has
// passed in this process.
std::mutex g_ready_mu;
std::set<std::string> g_multistore_ready;
std::set<std::string> g_phase_b_ready;
std::set<std::string> g_integration_ready;
SchemaHooks g_hooks;

bool in_set(std::set<std::string>& s, const std::string& p) {
  std::lock_guard lk(g_ready_mu);
  return s.count(p) > 0;
}
void add_to_set(std::set<std::string>& s, const std::string& p) {
  std::lock_guard lk(g_ready_mu);
  s.insert(p);
}

// Atomic, in milliseconds, so the bound can be changed while other threads are waiting under it.
std::atomic<int64_t> g_writer_bound_ms{15000};

[[noreturn]] void throw_busy() {
  throw HttpError::translated(503, "err.books_busy",
                              "The company's books are busy with other postings \xE2\x80\x94 try again in a moment.");
}

// Identifies a file by device and inode; known is false when stat failed, and two unknown ids
// compare equal.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool operator==(const FileId& o) const { return known == o.known && dev == o.dev && ino == o.ino; }
};

FileId file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

}  // namespace

// The writers of one file take turns in order of arrival, instead of polling in SQLite's busy handler.
class WriterQueue {
 public:
  // Takes the fast path only when nobody owns the turn and nobody is queued, so a newcomer never
  // overtakes the line. The Waiter lives on this stack frame and release sets its flag, so on
  // timeout it must take itself off the queue before throwing; otherwise release would write to a
  // dead frame.
  void acquire() {
    std::unique_lock lk(mu_);
    if (!owned_ && waiting_.empty()) {
      owned_ = true;
      return;
    }
    Waiter me;
    waiting_.push_back(&me);
    const auto deadline = std::chrono::steady_clock::now() + writer_wait_bound();
    if (!cv_.wait_until(lk, deadline, [&] { return me.granted; })) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      throw_busy();
    }
  }
  std::size_t waiting() {
    std::lock_guard lk(mu_);
    return waiting_.size();
  }
  // owned_ stays true through a hand-off and only drops when nobody is waiting.
  void release() {
    std::lock_guard lk(mu_);
    if (waiting_.empty()) {
      owned_ = false;
      return;
    }
    // Handed straight to the next in line, so a newcomer cannot overtake it.
    waiting_.front()->granted = true;
    waiting_.pop_front();
    cv_.notify_all();
  }

 private:
  struct Waiter {
    bool granted = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false;
  std::deque<Waiter*> waiting_;
};

struct FileState;

// One SQLite connection with its configuration, its statement cache and the request it serves.
class Connection {
 public:
  Connection(const std::string& path, std::shared_ptr<FileState> file);
  Connection(const std::string& path, int flags);  // bare: no pool, no configuration
  // The cached statements are cleared first so none outlives the database handle they were
  // prepared on.
  ~Connection() { statements.clear(); }

  SQLite::Database db;
  std::shared_ptr<FileState> file;  // shared with every connection to the same file
  const DbScope* scope = nullptr;   // the request served; read by current_store()
  FileId id;                        // the file as it was when opened
  // busy is set while a CachedStatement handle is using the statement.
  struct Cached {
    std::unique_ptr<SQLite::Statement> statement;
    bool busy = false;
  };
  std::unordered_map<std::string, Cached> statements;
  // The pool's clock tick at the last return; eviction closes the smallest first.
  uint64_t last_used = 0;
};

struct FileState {
  std::string path;
  WriterQueue writers;
  // Guarded by the pool's mutex:
  std::vector<std::unique_ptr<Connection>> idle;
  // Pooled connections lent out; together with direct, this is what a hold waits to drain.
  std::size_t leased = 0;
  std::size_t direct = 0;  // open_connection handles alive: not pooled, but a hold waits for them too
  // While set, new leases and direct opens wait, and returning connections are closed instead of
  // kept.
  bool held = false;
  // The file the idle connections were opened on; a hold resets it to unknown so the next open
  // records the new file.
  FileId id;
};

namespace {

// NULL stays NULL. The text is passed with its byte length, and SQLITE_TRANSIENT makes SQLite copy
// the folded string before it is destroyed.
void fold_case_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string folded = fold_case(std::string_view(text ? text : "", sqlite3_value_bytes(argv[0])));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The user data is the Connection itself, and its scope is read at call time, so a StoreOverride
// made mid-transaction applies at once. With no scope or no store the result is NULL.
void current_store_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* conn = static_cast<const Connection*>(sqlite3_user_data(ctx));
  if (conn && conn->scope && conn->scope->current_store) {
    sqlite3_result_int64(ctx, *conn->scope->current_store);
  } else {
    sqlite3_result_null(ctx);
  }
}

class Pool {
  using Closing = std::vector<std::unique_ptr<Connection>>;

 public:
  std::shared_ptr<FileState> file(const std::string& path) {
    std::lock_guard lk(mu_);
    return file_locked(path);
  }

  // Waits out any hold. A new connection is opened outside the lock; leased and open_ are raised
  // first so that a hold and eviction count it, and they are lowered again if the open throws.
  std::shared_ptr<Connection> lease(const std::string& path, const DbScope* scope) {
    std::unique_ptr<Connection> conn;
    std::shared_ptr<FileState> fs;
    Closing closing;  // closed after the pool's lock is let go: the last close of a file checkpoints it
    {
      std::unique_lock lk(mu_);
      fs = file_locked(path);
      cv_.wait(lk, [&] { return !fs->held; });
      // A file replaced under the same name (a restore) must not be served by the old handles.
      const FileId now = file_id(path);
      if (!(now == fs->id)) {
        close_idle_locked(*fs, closing);
        fs->id = now;
      }
      if (!fs->idle.empty()) {
        conn = std::move(fs->idle.back());
        fs->idle.pop_back();
      }
      ++fs->leased;
      // open_ counts every pooled connection, idle or leased.
      if (!conn) ++open_;
    }
    if (!conn) {
      try {
        conn = std::make_unique<Connection>(path, fs);
      } catch (...) {
        std::lock_guard lk(mu_);
        --fs->leased;
        --open_;
        cv_.notify_all();
        throw;
      }
      std::lock_guard lk(mu_);
      // The first connection opened after the id was reset records what the path now names.
      if (!fs->id.known) fs->id = conn->id;
      evict_locked(closing);
    }
    conn->scope = scope;
    Connection* raw = conn.release();
    // The deleter hands the connection back instead of deleting it, once every Db copy and the
    // scope's lease are gone.
    return std::shared_ptr<Connection>(raw, [this](Connection* c) { give_back(c); });
  }

  // Any failure while resetting or rolling back marks the connection unhealthy. It returns to the
  // idle list only if it is healthy, its file is not held and it was opened on the current file;
  // otherwise it is closed after the lock is let go.
  void give_back(Connection* c) noexcept {
    std::unique_ptr<Connection> conn(c);
    bool healthy = true;
    try {
      for (auto& [sql, st] : conn->statements) st.statement->tryReset();
      // Whatever the request left open must not reach the next one.
      if (sqlite3_get_autocommit(conn->db.getHandle()) == 0) conn->db.exec("ROLLBACK");
    } catch (...) {
      healthy = false;
    }
    conn->scope = nullptr;
    Closing closing;
    {
      std::lock_guard lk(mu_);
      FileState& fs = *conn->file;
      --fs.leased;
      if (healthy && !fs.held && conn->id == fs.id) {
        conn->last_used = ++clock_;
        fs.idle.push_back(std::move(conn));
        evict_locked(closing);
      } else {
        closing.push_back(std::move(conn));
        --open_;
      }
      cv_.notify_all();
    }
  }

  // An unpooled connection: waits while its file is held, and a hold waits until it is closed.
  std::shared_ptr<Connection> direct(const std::string& path, const DbScope* scope) {
    // direct is raised under the lock before opening so a hold's drain waits for this handle;
    // end_direct lowers it both after a failed open and after the handle is deleted. These handles
    // are not counted in open_.
    std::shared_ptr<FileState> fs;
    {
      std::unique_lock lk(mu_);
      fs = file_locked(path);
      cv_.wait(lk, [&] { return !fs->held; });
      ++fs->direct;
    }
    std::unique_ptr<Connection> conn;
    try {
      conn = std::make_unique<Connection>(path, fs);
    } catch (...) {
      end_direct(*fs);
      throw;
    }
    conn->scope = scope;
    return std::shared_ptr<Connection>(conn.release(), [this](Connection* c) {
      std::shared_ptr<FileState> file = c->file;
      delete c;
      end_direct(*file);
    });
  }

  void end_direct(FileState& fs) noexcept {
    std::lock_guard lk(mu_);
    --fs.direct;
    cv_.notify_all();
  }

  // Waits out any other hold, then sets held so no new lease starts, then waits for leased and
  // direct to reach zero. On timeout it clears held and wakes the waiters before the 503. On
  // success the idle connections are closed and the id forgotten.
  void hold(const std::string& path) {
    Closing closing;
    std::unique_lock lk(mu_);
    auto fs = file_locked(path);
    cv_.wait(lk, [&] { return !fs->held; });
    fs->held = true;
    if (!cv_.wait_for(lk, writer_wait_bound(), [&] { return fs->leased == 0 && fs->direct == 0; })) {
      fs->held = false;
      cv_.notify_all();
      throw_busy();
    }
    close_idle_locked(*fs, closing);
    fs->id = {};
    lk.unlock();
  }

  void unhold(const std::string& path) {
    std::lock_guard lk(mu_);
    auto fs = file_locked(path);
    fs->held = false;
    cv_.notify_all();
  }

  // Lowering the cap closes idle connections at once; lent ones are trimmed as they come back
  // through give_back.
  void set_cap(std::size_t cap) {
    Closing closing;
    std::lock_guard lk(mu_);
    cap_ = cap;
    evict_locked(closing);
  }

  // A null path gives process totals; a path the pool has never seen gives zeros; per file, open
  // is idle plus leased.
  PoolStats stats(const std::string* path) {
    std::lock_guard lk(mu_);
    if (!path) {
      std::size_t leased = 0;
      for (auto& [p, fs] : files_) leased += fs->leased;
      return {open_, leased};
    }
    auto it = files_.find(*path);
    if (it == files_.end()) return {};
    const FileState& fs = *it->second;
    return {fs.idle.size() + fs.leased, fs.leased, it->second->writers.waiting(), fs.held};
  }

 private:
  // Creates the file's entry on first use; nothing here removes entries.
  std::shared_ptr<FileState> file_locked(const std::string& path) {
    auto& fs = files_[path];
    if (!fs) {
      fs = std::make_shared<FileState>();
      fs->path = path;
    }
    return fs;
  }

  void close_idle_locked(FileState& fs, Closing& closing) {
    open_ -= fs.idle.size();
    for (auto& c : fs.idle) closing.push_back(std::move(c));
    fs.idle.clear();
  }

  // Closes the least recently used idle connections while more than the cap are open.
  void evict_locked(Closing& closing) {
    while (open_ > cap_) {
      FileState* oldest = nullptr;
      std::size_t at = 0;
      // Scans every idle connection of every file for the smallest last_used. Example: cap 2,
      // three open, idle ones at ticks 5 and 9: the one at 5 is closed and the loop stops.
      for (auto& [p, fs] : files_)
        for (std::size_t i = 0; i < fs->idle.size(); ++i)
          if (!oldest || fs->idle[i]->last_used < oldest->idle[at]->last_used) {
            oldest = fs.get();
            at = i;
          }
      if (!oldest) return;  // every connection is lent out: the cap is met as they come back
      closing.push_back(std::move(oldest->idle[at]));
      oldest->idle.erase(oldest->idle.begin() + static_cast<std::ptrdiff_t>(at));
      --open_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<FileState>> files_;
  std::size_t open_ = 0;
  std::size_t cap_ = 32;
  uint64_t clock_ = 0;
};

Pool& pool() {
  // Never destroyed: leases may still be returned while the process exits.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

// The SQL functions are registered per connection. current_store gets this Connection as user
// data, so it reads whichever scope the pool attaches later. A failed registration throws, so
// lease undoes its counts.
Connection::Connection(const std::string& path, std::shared_ptr<FileState> fs)
    : db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 15000), file(std::move(fs)) {
  db.exec("PRAGMA foreign_keys=ON");
  db.exec("PRAGMA busy_timeout=15000");
  int rc = sqlite3_create_function_v2(db.getHandle(), "current_store", 0, SQLITE_UTF8, this, current_store_fn, nullptr,
                                      nullptr, nullptr);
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
  // Recorded after opening, because OPEN_CREATE may have just created the file.
  id = file_id(path);
}

// A bare connection has no file, so writer_queue returns null and Tx on it does not queue.
Connection::Connection(const std::string& path, int flags) : db(path, flags) {}

Db::Db(const std::string& path, int flags) : c_(std::make_shared<Connection>(path, flags)) {}

SQLite::Database& Db::database() const {
  if (!c_) throw std::logic_error("no database connection");
  return c_->db;
}

sqlite3* Db::getHandle() const noexcept { return c_ ? c_->db.getHandle() : nullptr; }

int64_t Db::getLastInsertRowid() const noexcept { return c_ ? c_->db.getLastInsertRowid() : 0; }

// database() is called only so that an empty handle throws. When the same SQL is re-entered while
// its cached statement is busy, a fresh statement owned by the returned handle serves it and is
// not cached.
CachedStatement Db::cached(const std::string& sql) const {
  database();
  auto& stmts = c_->statements;
  auto it = stmts.find(sql);
  if (it == stmts.end()) {
    auto st = std::make_unique<SQLite::Statement>(c_->db, sql);
    it = stmts.emplace(sql, Connection::Cached{std::move(st), false}).first;
  }
  if (it->second.busy) {
    auto own = std::make_unique<SQLite::Statement>(c_->db, sql);
    SQLite::Statement& ref = *own;
    return CachedStatement(ref, nullptr, std::move(own));
  }
  return CachedStatement(*it->second.statement, &it->second.busy);
}

// The reset drops any rows left over from the previous use.
CachedStatement::CachedStatement(SQLite::Statement& s, bool* busy, std::unique_ptr<SQLite::Statement> own)
    : own_(std::move(own)), s_(s), busy_(busy) {
  if (busy_) *busy_ = true;
  s_.tryReset();
}

// An owned statement is simply destroyed with own_. A cached one is reset, its bindings cleared
// (failures ignored in a destructor) and marked free again.
CachedStatement::~CachedStatement() {
  if (own_) return;
  s_.tryReset();
  try {
    s_.clearBindings();
  } catch (...) {
  }
  if (busy_) *busy_ = false;
}

DbScope::~DbScope() {
  // Handles may outlive the scope; current_store() must not read a dead one.
  if (lease && lease->scope == this) lease->scope = nullptr;
}

Db open_connection(const std::filesystem::path& path, const DbScope* scope) {
  return Db(pool().direct(path.string(), scope));
}

std::string active_db_path(const Config& cfg, const DbScope& scope) {
  if (!cfg.cloud) return cfg.desktop_db.string();
  if (!scope.active_path) throw HttpError(400, "No company selected");
  return *scope.active_path;
}

// The lease is replaced only when the scope has none or the path changed. The checks run on every
// call but skip paths already in their set.
Db active_connection(const Config& cfg, const DbScope& scope) {
  std::string path = active_db_path(cfg, scope);
  if (!scope.lease || scope.lease->file->path != path) {
    scope.lease.reset();
    scope.lease = pool().lease(path, &scope);
  }
  Db db(scope.lease);
  // The checks never fail the caller; a failed one is tried again on the next connection.
  auto run = [&](std::set<std::string>& ready, const std::function<bool(Db&)>& check) {
    if (!check || in_set(ready, path)) return;
    try {
      if (check(db)) add_to_set(ready, path);
    } catch (...) {
      log_caught("database check on open");
    }
  };
  run(g_multistore_ready, g_hooks.ensure_multistore);
  run(g_phase_b_ready, g_hooks.ensure_phase_b);
  run(g_integration_ready, g_hooks.ensure_integration);
  return db;
}

void set_schema_hooks(SchemaHooks hooks) { g_hooks = std::move(hooks); }

// Removing the path lets the checks run again on a replaced file.
void forget_schema_readiness(const std::string& path) {
  std::lock_guard lk(g_ready_mu);
  g_multistore_ready.erase(path);
  g_phase_b_ready.erase(path);
  g_integration_ready.erase(path);
}

void set_connection_cap(std::size_t cap) { pool().set_cap(cap); }
PoolStats pool_stats() { return pool().stats(nullptr); }
PoolStats pool_stats(const std::string& path) { return pool().stats(&path); }

// The caller's own lease is given up first; otherwise the hold would wait on it until the 503.
FileHold::FileHold(const std::string& path, const DbScope* own) : path_(path) {
  if (own && own->lease && own->lease->file && own->lease->file->path == path) own->lease.reset();
  pool().hold(path_);
}

FileHold::~FileHold() { pool().unhold(path_); }

void set_writer_wait_bound(std::chrono::milliseconds bound) { g_writer_bound_ms = bound.count(); }
std::chrono::milliseconds writer_wait_bound() { return std::chrono::milliseconds(g_writer_bound_ms.load()); }

// The file must already exist and no file is created here; a missing or empty slug returns false.
bool bind_company(const Config& cfg, DbScope& scope, const std::optional<std::string>& slug) {
  if (!cfg.cloud) return true;
  if (!slug || slug->empty()) return false;
  auto p = tenant_db_path(cfg, *slug);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  scope.active_path = p.string();
  return true;
}

// Compatibility decomposition splits accented letters into a base letter plus combining marks, and
// non-ASCII bytes are then dropped. Runs of other characters become one hyphen, placed only
// between alphanumerics: " A & B " gives "a-b". The result is cut to 40 characters.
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
    log_caught("first-run check");
    return false;
  }
}

// The base schema runs first, then the migration hook if one is set.
void init_desktop_database(const Config& cfg) {
  Db db = open_connection(cfg.desktop_db);
  db.exec(cfg.schema_sql);
  if (g_hooks.migrate) g_hooks.migrate(db);
}

std::optional<std::string> get_setting(Db& db, std::string_view key) {
  auto q = db.cached("SELECT value FROM app_setting WHERE key=?");
  q->bind(1, std::string(key));
  if (q->executeStep()) return q->getColumn(0).getString();
  return std::nullopt;
}

void set_setting(Db& db, std::string_view key, std::string_view value) {
  SQLite::Statement q(db, "INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)");
  q.bind(1, std::string(key));
  q.bind(2, std::string(value));
  q.exec();
}

namespace {
WriterQueue* writer_queue(Db& db) {
  Connection* c = db.connection();
  // Inside a transaction already, BEGIN fails at once as it always did; waiting would be for ourselves.
  if (!c || !c->file || sqlite3_get_autocommit(c->db.getHandle()) == 0) return nullptr;
  return &c->file->writers;
}
}  // namespace

// The process-wide turn comes first, then BEGIN IMMEDIATE takes SQLite's write lock. If BEGIN
// throws, the turn is handed on here because a destructor does not run after a constructor throws.
Tx::Tx(Db& db) : db_(db) {
  WriterQueue* q = writer_queue(db_);
  if (q) {
    q->acquire();
    queued_ = true;
  }
  try {
    db_.exec("BEGIN IMMEDIATE");
  } catch (...) {
    if (queued_) q->release();
    throw;
  }
}

// Rolls back unless committed, then hands on the turn through the connection's file, so db_ must
// still hold its connection.
Tx::~Tx() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
      log_caught("rollback");
    }
  }
  if (queued_) db_.connection()->file->writers.release();
}

// If COMMIT throws, done_ stays false, so the destructor rolls back and releases the turn.
void Tx::commit() {
  db_.exec("COMMIT");
  done_ = true;
  if (queued_) {
    queued_ = false;
    db_.connection()->file->writers.release();
  }
}

// No row and a NULL value both give none.
std::optional<int64_t> query_int(Db& db, const std::string& sql) {
  auto q = db.cached(sql);
  if (q->executeStep() && !q->getColumn(0).isNull()) return q->getColumn(0).getInt64();
  return std::nullopt;
}

int64_t last_insert_id(Db& db) { return db.getLastInsertRowid(); }

}  // namespace qb
