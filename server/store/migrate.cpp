// Migrations: bring a company database of any earlier shape to the current one.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "frame/crypto.h"
#include "frame/log.h"
#include "store/ddl.h"
#include "store/schema_util.h"
#include "store/seed_data.h"
#include "store/store.h"

namespace qb {

using namespace store_detail;

namespace {

// Tables whose new rows are attributed to the acting user's store.
constexpr const char* kStoreTables[] = {"warehouse", "account", "app_user", "sale",     "cash_move",
                                        "purchase",  "gl_entry", "payment", "sales_return"};

// Tables with an external reference from integrations.
constexpr const char* kExternalRefTables[] = {"sale", "purchase", "payment", "party", "item", "sales_return"};

// Statements run in list order, so a statement that needs an object made by an earlier one must
// come after it in the list.
void exec_all(Db& db, std::initializer_list<const char*> sqls) {
  for (const char* s : sqls) db.exec(s);
}

// Array overload: N is taken from the array's type, so the ddl index lists can be passed without a
// separate count.
template <std::size_t N>
void exec_all(Db& db, const char* const (&sqls)[N]) {
  for (const char* s : sqls) db.exec(s);
}

// Hands insert_chart_rows a filter that accepts a chart row only when its code is one of codes; a
// listed code that matches no chart row inserts nothing.
void insert_chart(Db& db, std::initializer_list<const char*> codes) {
  insert_chart_rows(db, [&](const CoaRow& row) {
    // The comparison goes through string_view so the characters are compared; comparing the two
    // const char* directly would compare addresses.
    for (const char* code : codes)
      if (std::string_view(row.code) == code) return true;
    return false;
  });
}


// True as soon as one app_user row has role 'admin'; LIMIT 1 stops the scan at the first match.
bool admin_exists(Db& db) {
  SQLite::Statement q(db, "SELECT 1 FROM app_user WHERE role = 'admin' LIMIT 1");
  return q.executeStep();
}

// A table name cannot be bound as a parameter, so it is joined into the SQL text; true when the
// table has at least one row.
bool any_row(Db& db, const char* table) {
  SQLite::Statement q(db, std::string("SELECT 1 FROM ") + table + " LIMIT 1");
  return q.executeStep();
}

// Lowest id in the table, or nullopt when it is empty; the probes below use it as a reference
// value that is known to exist.
std::optional<int64_t> first_id(Db& db, const char* table) {
  SQLite::Statement q(db, std::string("SELECT id FROM ") + table + " ORDER BY id LIMIT 1");
  if (q.executeStep()) return q.getColumn(0).getInt64();
  return std::nullopt;
}

// INSERT OR IGNORE skips the row when it breaks a constraint such as an existing key, so a value
// already stored is not overwritten.
void insert_setting_if_absent(Db& db, const char* key, const char* value) {
  SQLite::Statement q(db, "INSERT OR IGNORE INTO app_setting(key, value) VALUES(?, ?)");
  q.bind(1, key);
  q.bind(2, value);
  q.exec();
}

// Step: default staff logins, only for books that already have an administrator.
void create_staff_logins(Db& db, const StaffPasswords& staff) {
  // Books with no administrator get no staff logins from this step.
  if (!admin_exists(db)) return;
  struct Login {
    const char* username;
    const char* full_name;
    const char* role;
    // Reference into staff, which outlives the loop; a missing or empty password means that login
    // is not created at all.
    const std::optional<std::string>& password;
  };
  const Login logins[] = {{"manager", "Manager", "manager", staff.manager},
                          {"cashier", "Cashier", "cashier", staff.cashier}};
  for (const auto& l : logins) {
    if (!l.password || l.password->empty()) continue;
    // Usernames are compared case-insensitively everywhere: "Manager" already is the manager login.
    SQLite::Statement exists(db, "SELECT 1 FROM app_user WHERE lower(username) = lower(?)");
    exists.bind(1, l.username);
    // A login already present under that name, in any letter case, is left as it is, password
    // included.
    if (exists.executeStep()) continue;
    // Each login is hashed separately, with its own salt from hash_password.
    std::string hash = hash_password(*l.password);
    SQLite::Statement ins(db,
                          "INSERT INTO app_user(username, full_name, role, password_hash, active) "
                          "VALUES(?, ?, ?, ?, 1)");
    ins.bind(1, l.username);
    ins.bind(2, l.full_name);
    ins.bind(3, l.role);
    ins.bind(4, hash);
    ins.exec();
    log_migrate(std::string("default login '") + l.username + "' created (role " + l.role + ")");
  }
}

// Old payment tables (before kinds, or before 'advance'/'bonus') are rebuilt into the current shape.
void upgrade_payment_table(Db& db) {
  // Any one of the four columns missing marks an older table; the rebuild runs once, whichever of
  // them are absent.
  bool missing = false;
  for (const char* c : {"kind", "coa_code", "employee_id", "shareholder_code"}) {
    if (!has_column(db, "payment", c)) missing = true;
  }
  if (missing) {
    rebuild_tables(db, {{"payment", ddl::kPayment}}, "payment");
    log_migrate("payment table rebuilt with kind, coa_code, employee_id and shareholder_code");
  }
}

void widen_payment_kinds(Db& db) {
  // The probe row needs an account id that exists; a book with no account skips the check and
  // keeps its table shape.
  auto account = first_id(db, "account");
  if (!account) return;
  // Inserting kind 'advance' tests the table's constraint; when it is accepted, no rebuild is
  // needed.
  bool accepted = probe_insert(db,
                               "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
                               "VALUES('__PROBE__', ?, 'out', 'advance', '1970-01-01', 0.01, 'cash')",
                               *account);
  if (accepted) return;
  rebuild_tables(db, {{"payment", ddl::kPayment}}, "payment");
  log_migrate("payment.kind now accepts 'advance' and 'bonus'");
}

// Step: blank barcodes become null; a barcode shared by several items stays on the oldest one.
void clean_barcodes(Db& db) {
  // The trim set is space plus char(9, 10, 13), that is tab, line feed and carriage return, so a
  // barcode made only of whitespace counts as blank and becomes NULL.
  int blanks = db.exec(
      "UPDATE item SET barcode = NULL WHERE barcode IS NOT NULL "
      "AND trim(barcode, ' ' || char(9, 10, 13)) = ''");
  // A barcode is cleared when a row with a smaller id has the same value, so the lowest id keeps
  // it. Example: items 3, 7 and 9 share one code; 7 and 9 lose it and dups is 2. Running after the
  // blank pass keeps blank values out of this count, since NULL never equals NULL.
  int dups = db.exec(
      "UPDATE item SET barcode = NULL WHERE barcode IS NOT NULL AND EXISTS "
      "(SELECT 1 FROM item o WHERE o.barcode = item.barcode AND o.id < item.id)");
  if (blanks > 0) log_migrate(std::to_string(blanks) + " blank barcode(s) cleared");
  if (dups > 0) log_migrate(std::to_string(dups) + " duplicate barcode(s) cleared");
  // Books from before the unique rule get it now that the duplicates are gone.
  SQLite::Statement q(db,
                      "SELECT 1 FROM pragma_index_list('item') il WHERE il.\"unique\" = 1 "
                      "AND (SELECT COUNT(*) FROM pragma_index_info(il.name)) = 1 "
                      "AND (SELECT name FROM pragma_index_info(il.name)) = 'barcode'");
  // The query looks for a unique index whose only column is barcode, whatever it is called.
  // Without one, the index is made now; it could not be built while duplicates remained, and the
  // partial WHERE lets any number of items have no barcode.
  if (!q.executeStep()) {
    db.exec("CREATE UNIQUE INDEX IF NOT EXISTS ix_item_barcode ON item(barcode) WHERE barcode IS NOT NULL");
    log_migrate("item.barcode is now unique");
  }
}

// Each document table comes before its index list and before its line tables; purchase returns
// also get a lot allocation table.
void create_return_tables(Db& db) {
  db.exec(ddl::kSalesReturn);
  exec_all(db, ddl::kSalesReturnIndexes);
  db.exec(ddl::kSalesReturnLine);
  db.exec(ddl::kPurchaseReturn);
  exec_all(db, ddl::kPurchaseReturnIndexes);
  db.exec(ddl::kPurchaseReturnLine);
  db.exec(ddl::kPurchaseReturnLotAlloc);
}

// Return documents are written as drafts first; older tables refused that status. Their rows are
// kept: the tables are rebuilt, never dropped.
void widen_return_statuses(Db& db) {
  // The probe rows need an existing party as customer or supplier; with no party, both checks are
  // skipped.
  auto party = first_id(db, "party");
  if (!party) return;
  if (table_exists(db, "sales_return")) {
    // A refused 'draft' insert is what marks the older CHECK constraint; an accepted one leaves
    // the table alone.
    bool ok = probe_insert(db,
                           "INSERT INTO sales_return(doc_no, customer_id, doc_date, status) "
                           "VALUES('__PROBE__', ?, '1970-01-01', 'draft')",
                           *party);
    if (!ok) {
      // The header and line tables are rebuilt together, and the index list runs again after the
      // rebuild.
      rebuild_tables(db, {{"sales_return", ddl::kSalesReturn}, {"sales_return_line", ddl::kSalesReturnLine}},
                     "sales_return");
      exec_all(db, ddl::kSalesReturnIndexes);
      log_migrate("sales_return CHECK constraint widened to allow 'draft'");
    }
  }
  if (table_exists(db, "purchase_return")) {
    bool ok = probe_insert(db,
                           "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, refund_method, status) "
                           "VALUES('__PROBE__', ?, '1970-01-01', 'ap', 'draft')",
                           *party);
    if (!ok) {
      // The purchase side rebuilds three tables, including its lot allocations, and then runs its
      // index list again.
      rebuild_tables(db,
                     {{"purchase_return", ddl::kPurchaseReturn},
                      {"purchase_return_line", ddl::kPurchaseReturnLine},
                      {"purchase_return_lot_alloc", ddl::kPurchaseReturnLotAlloc}},
                     "purchase_return");
      exec_all(db, ddl::kPurchaseReturnIndexes);
      log_migrate("purchase_return CHECK constraint widened to allow 'draft'");
    }
  }
}

void create_customer_order_tables(Db& db) {
  db.exec(ddl::kCustomerOrder);
  db.exec(ddl::kCustomerOrderLine);
  exec_all(db, ddl::kCustomerOrderIndexes);
}

void widen_stock_count_statuses(Db& db) {
  // First test: the stored SQL text of stock_count does not mention 'draft', or there is no stored
  // text at all; either case counts as the old shape and leads to the rebuild.
  auto sql = object_sql(db, "stock_count");
  bool old = !sql || sql->find("'draft'") == std::string::npos;
  if (!old) {
    // When the text does mention 'draft', a probe insert confirms it against the real constraint;
    // with no warehouse to reference, the text check decides alone.
    if (auto wh = first_id(db, "warehouse")) {
      old = !probe_insert(db,
                          "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status) "
                          "VALUES('__PROBE__', ?, '1970-01-01', 'draft')",
                          *wh);
    }
  }
  if (!old) return;
  rebuild_tables(db, {{"stock_count", ddl::kStockCount}}, "stock_count");
  db.exec("CREATE INDEX IF NOT EXISTS ix_count_date ON stock_count(doc_date)");
  log_migrate("stock_count CHECK constraint widened to allow 'draft' (existing counts + lines + allocs preserved)");
}

// Builds a trigger that fills store_id for rows inserted without one: current_store() first, else
// the lowest-id active store. Example for 'sale': trigger trg_sale_store; with current_store()
// NULL and stores 2 and 5 active, the sale gets store 2. When both are NULL, the column stays
// NULL.
std::string store_trigger_sql(const std::string& t) {
  return "CREATE TRIGGER trg_" + t + "_store AFTER INSERT ON " + t +
         " FOR EACH ROW WHEN NEW.store_id IS NULL BEGIN UPDATE " + t +
         " SET store_id = COALESCE(current_store(), (SELECT id FROM store WHERE active = 1 ORDER BY id LIMIT 1))"
         " WHERE id = NEW.id; END";
}

// Each new item gets one more than the highest mver in the table, so versions keep rising.
// Example: the highest mver is 41, so the new item gets 42.
constexpr const char* kMverInsertTrigger =
    "CREATE TRIGGER trg_item_mver_i AFTER INSERT ON item FOR EACH ROW BEGIN "
    "UPDATE item SET mver = (SELECT COALESCE(MAX(mver), 0) + 1 FROM item) WHERE id = NEW.id; END";
// An update that sets the version itself (the insert trigger's stamp) is not stamped twice.
constexpr const char* kMverUpdateTrigger =
    "CREATE TRIGGER trg_item_mver_u AFTER UPDATE ON item FOR EACH ROW WHEN NEW.mver IS OLD.mver BEGIN "
    "UPDATE item SET mver = (SELECT COALESCE(MAX(mver), 0) + 1 FROM item) WHERE id = NEW.id; END";

// Running balances of every party, recomputed in (dated_at, id) order.
int64_t repair_running_balances(Db& db) {
  // Sorting by party_id first lets one pass restart the sum at each new party. The third column is
  // debit minus credit for that row, with a NULL amount taken as 0.
  SQLite::Statement rows(db,
                         "SELECT id, party_id, COALESCE(debit_tmt, 0) - COALESCE(credit_tmt, 0), balance_tmt "
                         "FROM ledger ORDER BY party_id, dated_at, id");
  // Prepared once and reset after each use, so one statement serves every corrected row.
  SQLite::Statement upd(db, "UPDATE ledger SET balance_tmt = ? WHERE id = ?");
  // Empty before the first row, so the first party read always starts a new sum.
  std::optional<int64_t> party;
  double running = 0;
  int64_t fixed = 0;
  while (rows.executeStep()) {
    int64_t pid = rows.getColumn(1).getInt64();
    // Example: party 4 has rows +100, -30 and +50, giving balances 100, 70 and 120; the next party
    // starts again from 0.
    if (party != pid) {
      party = pid;
      running = 0;
    }
    running += rows.getColumn(2).getDouble();
    auto stored = rows.getColumn(3);
    // Doubles are compared exactly, so any difference, even a rounding one, rewrites the row; a
    // NULL stored balance is always rewritten.
    if (stored.isNull() || stored.getDouble() != running) {
      upd.bind(1, running);
      upd.bind(2, rows.getColumn(0).getInt64());
      upd.exec();
      upd.reset();
      ++fixed;
    }
  }
  // The count is of ledger rows rewritten, not of parties.
  return fixed;
}

// Makes external_ref unique per table while ignoring NULLs; with has_status, reversed documents
// are left out, so their reference can appear again on another document. Example: ('sale', true)
// gives ix_sale_external_ref ... WHERE external_ref IS NOT NULL AND status <> 'reversed'.
std::string external_ref_index_sql(const std::string& t, bool has_status) {
  return "CREATE UNIQUE INDEX ix_" + t + "_external_ref ON " + t + "(external_ref) WHERE external_ref IS NOT NULL" +
         (has_status ? " AND status <> 'reversed'" : "");
}

// Read-only: is there anything for the integration-schema check to do?
bool integration_schema_current(Db& db) {
  // Mirrors integration_schema_steps without writing anything, so ensure_integration_schema opens
  // no write unit when nothing is due. Tables that are absent are skipped here, as they are in the
  // steps.
  for (const char* t : kExternalRefTables) {
    if (!table_exists(db, t)) continue;
    if (!has_column(db, t, "external_ref")) return false;
    auto sql = object_sql(db, std::string("ix_") + t + "_external_ref");
    if (!sql) return false;
    // An index on a table that has a status column but lacks the reversed clause is out of date.
    if (has_column(db, t, "status") && sql->find("reversed") == std::string::npos) return false;
  }
  if (table_exists(db, "party") && !has_column(db, "party", "email")) return false;
  if (table_exists(db, "purchase") && !has_column(db, "purchase", "cost_coa")) return false;
  // Unlike party and purchase, api_key must exist, because the steps create it.
  if (!table_exists(db, "api_key") || !has_column(db, "api_key", "scopes")) return false;
  for (const char* t : {"api_event", "journal_entry", "journal_line", "app_setting"}) {
    if (!table_exists(db, t)) return false;
  }
  if (!object_exists(db, "index", "ix_journal_line")) return false;
  // Chart account 5200 must be present whenever a chart table exists.
  if (table_exists(db, "coa")) {
    SQLite::Statement q(db, "SELECT 1 FROM coa WHERE code = '5200'");
    if (!q.executeStep()) return false;
  }
  // The ledger repair counts as done once its marker setting exists; a book with no ledger never
  // needs it.
  return get_setting(db, "ledger_chain_repaired_v1").has_value() || !table_exists(db, "ledger");
}

void integration_schema_steps(Db& db) {
  for (const char* tc : kExternalRefTables) {
    const std::string t = tc;
    // Only tables that already exist get the column and index; the steps create none of these
    // tables.
    if (!table_exists(db, t)) continue;
    add_column(db, t, "external_ref", "TEXT");
    const bool has_status = has_column(db, t, "status");
    const std::string idx = "ix_" + t + "_external_ref";
    auto sql = object_sql(db, idx);
    // An index made before the reversed rule is dropped and built again with it; an index that
    // already has the rule is left alone.
    if (sql && has_status && sql->find("reversed") == std::string::npos) {
      db.exec("DROP INDEX " + idx);
      db.exec(external_ref_index_sql(t, has_status));
      log_migrate(idx + " now leaves reversed documents out");
    } else if (!sql) {
      db.exec(external_ref_index_sql(t, has_status));
    }
  }
  add_column(db, "party", "email", "TEXT");
  add_column(db, "purchase", "cost_coa", "TEXT REFERENCES coa(code)");
  // Keys minted before scopes existed read as read-only.
  db.exec(ddl::kApiKey);
  add_column(db, "api_key", "scopes", "TEXT NOT NULL DEFAULT 'read'");
  db.exec(ddl::kAppSetting);
  db.exec(ddl::kApiEvent);
  db.exec(ddl::kJournalEntry);
  db.exec(ddl::kJournalLine);
  db.exec("CREATE INDEX IF NOT EXISTS ix_journal_line ON journal_line(journal_id)");
  // Adds only account 5200 from the chart source.
  if (table_exists(db, "coa")) insert_chart(db, {"5200"});
  // The marker is written even when no row needed fixing, so the repair runs once per book.
  if (table_exists(db, "ledger") && !get_setting(db, "ledger_chain_repaired_v1")) {
    int64_t fixed = repair_running_balances(db);
    set_setting(db, "ledger_chain_repaired_v1", "1");
    if (fixed > 0) log_migrate(std::to_string(fixed) + " party running balance(s) recomputed");
  }
}

// Path of the main database file; an empty string when SQLite reports no name.
std::string db_path(Db& db) {
  const char* p = sqlite3_db_filename(db.getHandle(), "main");
  return p ? std::string(p) : std::string();
}

}  // namespace

// The store table, the store_id columns and the fill triggers are handled on every call; moving
// old rows to store MAIN runs only until the multistore_backfilled setting exists.
void migrate_multistore(Db& db) {
  db.exec(ddl::kStore);
  add_column(db, "store", "is_shared", "INTEGER NOT NULL DEFAULT 0");
  for (const char* t : kStoreTables) {
    if (!table_exists(db, t)) continue;
    add_column(db, t, "store_id", "INTEGER");
  }
  if (table_exists(db, "sales_return")) add_column(db, "sales_return", "original_sale_id", "INTEGER");
  for (const char* t : kStoreTables) {
    if (!table_exists(db, t)) continue;
    // Dropping first lets the CREATE, which has no IF NOT EXISTS, run on every call and replace an
    // older trigger body.
    db.exec(std::string("DROP TRIGGER IF EXISTS trg_") + t + "_store");
    db.exec(store_trigger_sql(t));
  }
  // get_setting is only consulted once app_setting is known to exist.
  if (table_exists(db, "app_setting") && get_setting(db, "multistore_backfilled")) return;

  // Taken before the one migration that rewrites many rows (skipped inside a caller's transaction,
  // whose owner took it already).
  if (table_exists(db, "app_user") && any_row(db, "app_user")) snapshot_database(db, ".pre-multistore");
  // The backfill, its indexes and the marker setting are written in one unit that ends at
  // commit().
  WriteUnit unit(db);
  // Created here because set_setting below writes into it.
  db.exec(ddl::kAppSetting);
  int64_t main_store = 0;
  {
    // A store coded MAIN is reused when there is one, otherwise it is created; its id goes to
    // every row that has no store.
    SQLite::Statement q(db, "SELECT id FROM store WHERE code = 'MAIN'");
    if (q.executeStep()) {
      main_store = q.getColumn(0).getInt64();
    } else {
      db.exec("INSERT INTO store(code, name) VALUES('MAIN', 'Main store')");
      main_store = db.getLastInsertRowid();
    }
  }
  int64_t moved = 0;
  for (const char* t : kStoreTables) {
    if (!table_exists(db, t)) continue;
    // Rows written before the triggers existed still have a NULL store_id. Example: 120 sales and
    // 3 users without a store add 123 to moved.
    SQLite::Statement q(db, std::string("UPDATE ") + t + " SET store_id = ? WHERE store_id IS NULL");
    q.bind(1, main_store);
    moved += q.exec();
  }
  // These indexes use store_id, so they come after the columns are added.
  exec_all(db, {"CREATE INDEX IF NOT EXISTS ix_gl_store ON gl_entry(store_id, coa_code, dated_at)",
                "CREATE INDEX IF NOT EXISTS ix_sale_store ON sale(store_id, doc_date)",
                "CREATE INDEX IF NOT EXISTS ix_cm_store ON cash_move(store_id, dated_at)"});
  set_setting(db, "multistore_backfilled", "1");
  unit.commit();
  // Logged after commit, so the count is of rows that were actually stored.
  if (moved > 0) log_migrate(std::to_string(moved) + " existing row(s) attributed to store MAIN");
}

// Has no marker of its own and runs every step on each call; ensure_phase_b decides from
// warehouse.in_transit and stock_snapshot whether to call it.
void migrate_phase_b(Db& db) {
  add_column(db, "item", "cover_days", "INTEGER");
  add_column(db, "item", "mver", "INTEGER");
  // The fill must not be restamped by the version triggers.
  db.exec("DROP TRIGGER IF EXISTS trg_item_mver_i");
  db.exec("DROP TRIGGER IF EXISTS trg_item_mver_u");
  // Example: item 17 with no version gets mver 17; items added later get MAX(mver)+1 from the
  // insert trigger created next.
  db.exec("UPDATE item SET mver = id WHERE mver IS NULL");
  db.exec(kMverInsertTrigger);
  db.exec(kMverUpdateTrigger);
  db.exec("CREATE INDEX IF NOT EXISTS ix_item_mver ON item(mver)");
  db.exec(ddl::kTransferRequest);
  db.exec("CREATE INDEX IF NOT EXISTS ix_treq_status ON transfer_request(status, to_store_id)");
  db.exec(ddl::kTransferRequestLine);
  db.exec("CREATE INDEX IF NOT EXISTS ix_treq_line ON transfer_request_line(request_id)");
  add_column(db, "warehouse", "in_transit", "INTEGER NOT NULL DEFAULT 0");
  // The transfer_request columns can only be added once that table is created above.
  add_column(db, "transfer_request", "send_transfer_id", "INTEGER");
  add_column(db, "transfer_request", "recv_transfer_id", "INTEGER");
  add_column(db, "transfer_request", "approved_by", "INTEGER");
  add_column(db, "transfer_request", "approved_at", "TEXT");
  add_column(db, "gl_entry", "sync_uid", "TEXT");
  // Unique only among non-NULL values, so entries without a sync_uid are not restricted.
  db.exec("CREATE UNIQUE INDEX IF NOT EXISTS ix_gl_sync_uid ON gl_entry(sync_uid) WHERE sync_uid IS NOT NULL");
  db.exec(ddl::kSyncState);
  db.exec(ddl::kStockSnapshot);
  add_column(db, "stock_snapshot", "store_name", "TEXT");
}

// The read-only check runs first, so a current book opens no write unit.
void ensure_integration_schema(Db& db) {
  if (integration_schema_current(db)) return;
  WriteUnit unit(db);
  integration_schema_steps(db);
  unit.commit();
}

// Steps run in a fixed order, each relying on tables or columns made before it.
void migrate(Db& db, const StaffPasswords& staff) {
  // Customer orders come this early because payment and sale refer to them, and the payment probe
  // below needs every referenced table present.
  db.exec(ddl::kAppSetting);
  db.exec(ddl::kEmployee);
  create_customer_order_tables(db);
  db.exec(ddl::kUom);
  // The standard units need the uom table created just above.
  insert_standard_units(db);
  db.exec(ddl::kApiKey);

  add_column(db, "item", "is_service", "INTEGER NOT NULL DEFAULT 0");
  add_column(db, "app_user", "sections", "TEXT");
  upgrade_payment_table(db);
  insert_chart(db, {"4500", "6100", "6200", "6300", "6400", "6500", "6600", "6700", "6800", "6900"});
  create_staff_logins(db, staff);
  insert_chart(db, {"3300", "7000"});
  // Code 3300 is renamed only while it still has the old name, so a name the user gave it is kept.
  db.exec("UPDATE coa SET name = 'Prior-period equity adjustment' WHERE code = '3300' AND name = 'FX translation reserve'");
  insert_setting_if_absent(db, "prior_period_retained_adj_tmt", "0");
  // Books that predate currency settings were kept in TMT with USD beside it.
  if (admin_exists(db) && !get_setting(db, "cur_primary")) {
    insert_setting_if_absent(db, "cur_primary", "TMT");
    insert_setting_if_absent(db, "cur_secondary", "USD");
    log_migrate("currencies of older books set to TMT / USD");
  }
  insert_chart(db, {"1250", "6150"});
  widen_payment_kinds(db);
  add_column(db, "employee", "terminated_at", "TEXT");
  add_column(db, "employee", "termination_notes", "TEXT");
  add_column(db, "payment", "settled_advance_tmt", "REAL NOT NULL DEFAULT 0");
  insert_setting_if_absent(db, "shop_phone1", "");
  insert_setting_if_absent(db, "shop_phone2", "");
  // Dropping first makes the current ddl definition replace any older view.
  db.exec("DROP VIEW IF EXISTS v_stock_on_hand");
  db.exec(ddl::kStockOnHandView);
  db.exec(ddl::kLotFloorInsert);
  db.exec(ddl::kLotFloorUpdate);
  clean_barcodes(db);
  create_return_tables(db);
  widen_return_statuses(db);
  insert_chart(db, {"2100"});
  // Called a second time; the first call near the top made the tables for the payment probe.
  create_customer_order_tables(db);
  add_column(db, "payment", "order_id", "INTEGER REFERENCES customer_order(id)");
  add_column(db, "sale", "order_id", "INTEGER REFERENCES customer_order(id)");
  add_column(db, "gl_entry", "debit_usd", "REAL NOT NULL DEFAULT 0");
  add_column(db, "gl_entry", "credit_usd", "REAL NOT NULL DEFAULT 0");
  // The column is dropped only when present, so later runs skip it.
  if (has_column(db, "item", "min_price_tmt")) {
    db.exec("ALTER TABLE item DROP COLUMN min_price_tmt");
    log_migrate("dropped item.min_price_tmt");
  }
  db.exec(ddl::kStockTransfer);
  db.exec("CREATE INDEX IF NOT EXISTS ix_transfer_date ON stock_transfer(doc_date)");
  db.exec(ddl::kStockTransferLine);
  db.exec("CREATE INDEX IF NOT EXISTS ix_transfer_line ON stock_transfer_line(transfer_id)");
  db.exec(ddl::kStockTransferAlloc);
  insert_chart(db, {"5100"});
  // stock_count is created before widen_stock_count_statuses inspects it, so that check always
  // finds a table.
  db.exec(ddl::kStockCount);
  db.exec("CREATE INDEX IF NOT EXISTS ix_count_date ON stock_count(doc_date)");
  db.exec(ddl::kStockCountLine);
  db.exec("CREATE INDEX IF NOT EXISTS ix_count_line ON stock_count_line(count_id)");
  db.exec(ddl::kStockCountAlloc);
  widen_stock_count_statuses(db);
  // Lookup indexes of the document tables.
  exec_all(db, ddl::kSupportIndexes);
  exec_all(db, ddl::kPostingIndexes);
  exec_all(db, ddl::kReportIndexes);
  // These three run last, after the tables they add columns or indexes to have been created,
  // sales_return included.
  migrate_multistore(db);
  migrate_phase_b(db);
  ensure_integration_schema(db);
  // Written only when every earlier step returned without throwing.
  set_setting(db, "schema_version", "1.0");
}

// noexcept: every failure is logged and reported as false rather than thrown.
bool ensure_multistore(Db& db) noexcept {
  try {
    if (!table_exists(db, "app_user")) return true;  // not a company database
    // The store table together with app_user.store_id marks a migrated book; no copy or write unit
    // is taken then.
    if (table_exists(db, "store") && has_column(db, "app_user", "store_id")) return true;
    // The copy is taken before the write unit opens, since snapshot_database does nothing inside a
    // transaction.
    snapshot_database(db, ".pre-multistore");
    WriteUnit unit(db);
    migrate_multistore(db);
    unit.commit();
    return true;
  } catch (const std::exception& e) {
    log_migrate(std::string("multi-store check failed: ") + e.what());
    return false;
  } catch (...) {
    log_caught("multi-store check");
    return false;
  }
}

bool ensure_phase_b(Db& db) noexcept {
  try {
    if (!table_exists(db, "warehouse")) return true;  // not a company database
    // Phase B counts as done when warehouse.in_transit and the stock_snapshot table both exist.
    if (has_column(db, "warehouse", "in_transit") && table_exists(db, "stock_snapshot")) return true;
    WriteUnit unit(db);
    migrate_phase_b(db);
    unit.commit();
    return true;
  } catch (const std::exception& e) {
    log_migrate(std::string("phase-B check failed: ") + e.what());
    return false;
  } catch (...) {
    log_caught("phase-B check");
    return false;
  }
}

void copy_database(Db& db, const std::string& target) {
  // Written under a private name first, so a failed copy never replaces the previous one.
  const std::string tmp = target + ".tmp-" + random_hex(6);
  sqlite3* dest = nullptr;
  // The handle may be set even when the open fails, which is why the error branch reads its
  // message and sqlite3_close runs in both cases.
  int rc = sqlite3_open_v2(tmp.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    // Waits up to 15000 ms when the copy's file is locked.
    sqlite3_busy_timeout(dest, 15000);
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", db.getHandle(), "main");
    // Starts as an error, so a failed sqlite3_backup_init (null b) is reported as a failure.
    rc = SQLITE_ERROR;
    if (b) {
      // -1 copies every page in one step; success is SQLITE_DONE, not SQLITE_OK.
      rc = sqlite3_backup_step(b, -1);
      sqlite3_backup_finish(b);
    }
    // Backup errors are recorded on the destination connection, so its message is the one read.
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(dest);
  } else {
    error = dest ? sqlite3_errmsg(dest) : "cannot open the copy";
  }
  sqlite3_close(dest);
  if (rc != SQLITE_DONE) {
    std::remove(tmp.c_str());
    throw std::runtime_error(error.empty() ? "copy failed" : error);
  }
  // On POSIX, rename replaces an existing target in one step, so the earlier copy stays until the
  // new one is complete.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    // errno is saved into a string before std::remove, which could change it.
    const std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    throw std::runtime_error(why);
  }
}

// Best effort: any failure is logged and the caller carries on without a copy.
void snapshot_database(Db& db, std::string_view suffix) noexcept {
  try {
    if (in_transaction(db)) return;
    const std::string path = db_path(db);
    if (path.empty()) return;  // in-memory or temporary database
    // Example: books at /data/shop.db with suffix '.pre-multistore' are written to a file named
    // shop.db.pre-multistore.tmp- plus a random hex string, then renamed to
    // /data/shop.db.pre-multistore.
    copy_database(db, path + std::string(suffix));
  } catch (...) {
    log_caught("database copy");
  }
}

// The staff passwords are captured by value in the migrate hook, so they outlive cfg.
void install_schema_hooks(const Config& cfg) {
  StaffPasswords staff{cfg.mgr_pw, cfg.pos_pw};
  SchemaHooks hooks;
  hooks.migrate = [staff](Db& db) { migrate(db, staff); };
  hooks.ensure_multistore = [](Db& db) { return ensure_multistore(db); };
  hooks.ensure_phase_b = [](Db& db) { return ensure_phase_b(db); };
  hooks.ensure_integration = [](Db& db) {
    // A file with no sale table is not treated as company books and is left untouched.
    if (!table_exists(db, "sale")) return true;  // not a company database
    ensure_integration_schema(db);
    // Books made before the lookup indexes get them here, once per file and process.
    if (table_exists(db, "lot") && table_exists(db, "ledger")) {
      exec_all(db, ddl::kPostingIndexes);
      exec_all(db, ddl::kReportIndexes);
    }
    return true;
  };
  set_schema_hooks(std::move(hooks));
}

}  // namespace qb
