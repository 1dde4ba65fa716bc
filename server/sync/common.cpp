// The sync's tables and the node code.
#include <cctype>
#include <cmath>

#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "sync/internal.h"
#include "sync/sync.h"

namespace qb {

namespace {

// Lines a node deletes after HQ has them (a void, a replay) leave their contra line here, sent
// first by the next push, so that HQ's books follow the void. Rows are kept once sent: how many
// lines once stood at a ledger id tells the identity of the next line that takes that id.
constexpr const char* kOutbox =
    "CREATE TABLE IF NOT EXISTS sync_outbox (\n"
    "  id           INTEGER PRIMARY KEY,\n"
    "  gl_id        INTEGER NOT NULL,\n"
    "  uid          TEXT NOT NULL UNIQUE,\n"
    "  dated_at     TEXT,\n"
    "  coa_code     TEXT NOT NULL,\n"
    "  debit_tmt    REAL NOT NULL DEFAULT 0,\n"
    "  credit_tmt   REAL NOT NULL DEFAULT 0,\n"
    "  debit_usd    REAL NOT NULL DEFAULT 0,\n"
    "  credit_usd   REAL NOT NULL DEFAULT 0,\n"
    "  source_table TEXT,\n"
    "  source_id    INTEGER,\n"
    "  memo         TEXT,\n"
    "  store_id     INTEGER,\n"
    "  created_at   TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  sent_at      TEXT\n"
    ")";

constexpr const char* kVoidTrigger =
    "CREATE TRIGGER IF NOT EXISTS trg_gl_sync_void AFTER DELETE ON gl_entry FOR EACH ROW "
    "WHEN OLD.sync_uid IS NOT NULL BEGIN "
    "INSERT OR IGNORE INTO sync_outbox(gl_id, uid, dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
    "source_table, source_id, memo, store_id) VALUES(OLD.id, OLD.sync_uid || ':v', OLD.dated_at, OLD.coa_code, "
    "OLD.credit_tmt, OLD.debit_tmt, OLD.credit_usd, OLD.debit_usd, OLD.source_table, OLD.source_id, OLD.memo, "
    "OLD.store_id); END";

// Headquarters: lines received from a node are its books, not HQ's. HQ's own documents may carry
// the same source table and id (HQ's sale 7 is not the node's sale 7), so clearing one of HQ's
// documents skips them.
constexpr const char* kKeepReceived =
    "CREATE TRIGGER IF NOT EXISTS trg_gl_sync_keep BEFORE DELETE ON gl_entry FOR EACH ROW "
    "WHEN OLD.sync_uid IS NOT NULL AND EXISTS (SELECT 1 FROM sync_node_key k "
    "WHERE substr(OLD.sync_uid, 1, length(k.node) + 1) = k.node || ':') BEGIN SELECT RAISE(IGNORE); END";

// Headquarters: the node code each key pushes for, bound by its first write.
constexpr const char* kBinding =
    "CREATE TABLE IF NOT EXISTS sync_node_key (\n"
    "  node     TEXT PRIMARY KEY,\n"
    "  key_id   INTEGER NOT NULL UNIQUE,\n"
    "  bound_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

}  // namespace

void ensure_sync_schema(Db& db) {
  if (table_exists(db, "sync_node_key") && table_exists(db, "sync_outbox")) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                            "name IN ('trg_gl_sync_void', 'trg_gl_sync_keep')");
    if (q.executeStep() && q.getColumn(0).getInt() == 2) return;
  }
  Tx tx(db);
  db.exec(kOutbox);
  db.exec("CREATE INDEX IF NOT EXISTS ix_sync_outbox_gl ON sync_outbox(gl_id)");
  db.exec("CREATE INDEX IF NOT EXISTS ix_sync_outbox_unsent ON sync_outbox(id) WHERE sent_at IS NULL");
  db.exec(kVoidTrigger);
  db.exec(kBinding);
  db.exec(kKeepReceived);
  // The push reads the unsent lines by id: kept small by the stamps.
  db.exec("CREATE INDEX IF NOT EXISTS ix_gl_unsynced ON gl_entry(id) WHERE sync_uid IS NULL");
  tx.commit();
}

std::string sync_node_code(Db& db) {
  const std::string stored = sync::upper_code(get_setting(db, "sync_node_code").value_or(""));
  if (!stored.empty()) return stored;
  SQLite::Statement q(db, "SELECT 1 FROM store WHERE code = 'MAIN'");
  return q.executeStep() ? "MAIN" : "LOCAL";
}

namespace sync {

std::string upper_code(std::string_view code) {
  std::string out = trim(code);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool balanced(double dt, double du) { return std::fabs(round2(dt)) <= 0.01 && std::fabs(round2(du)) <= 0.01; }

}  // namespace sync

}  // namespace qb
