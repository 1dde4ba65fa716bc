/*
 * Answers questions about a SQLite connection: whether a transaction is open, from SQLite's
 * autocommit flag on the raw handle, and whether a named table exists, from sqlite_master.
 */
#include "frame/sql.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace qb {

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so zero means a
// transaction is open.
bool in_transaction(Db& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

void require_transaction(Db& db, std::string_view what) {
  if (!in_transaction(db)) throw std::logic_error(std::string(what) + " must run inside the document's transaction");
}

bool table_exists(Db& db, std::string_view name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, std::string(name));
  // True when the query yields a row.
  return q.executeStep();
}

}  // namespace qb
