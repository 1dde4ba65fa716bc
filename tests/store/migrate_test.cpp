// Bringing databases of older shapes up to date, and the checks that heal them lazily.
#include <gtest/gtest.h>

#include <fstream>

#include "store/store.h"
#include "store_fixture.h"

namespace qb::test {
namespace {

// Each test gets its own temporary directory and a database path inside it. `dir` is declared
// before `path`, and members initialise in declaration order, so the directory exists before
// `path` is computed from it.
class MigrateTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir.path() / "company.db";

  // Loads the early-books SQL and runs only the base schema, as a desktop start does. It does not
  // migrate, so each test can call migrate, ensure_multistore or ensure_phase_b next and observe
  // that step alone.
  Db early_books() {
    Db db = db_from_sql(path, kEarlyBooksSql);
    db.exec(base_schema());  // what every desktop start runs before migrate
    return db;
  }
};

// Migrate on a current database must be idempotent. The dump before and after must match exactly,
// and the file must still pass the health checks.
TEST_F(MigrateTest, MigratingACurrentDatabaseAgainChangesNothing) {
  Db db = fresh_db(path);
  std::string once = dump(db);
  migrate(db);
  expect_same_dump(dump(db), once);
  expect_healthy(db);
}

// Compares the object list of an upgraded early file with that of a brand-new file. The only
// difference allowed is the separate barcode index that migration adds, and it is erased from
// `got` before the comparison.
TEST_F(MigrateTest, EarlyBooksReachTheShapeOfANewDatabase) {
  Db old = early_books();
  migrate(old);
  TempDir other;
  Db fresh = fresh_db(other.path() / "new.db");
  auto got = shape(old);
  auto want = shape(fresh);
  // Early books had no unique barcode rule; they get it as a separate index.
  std::erase(got, "index:ix_item_barcode");
  EXPECT_EQ(got, want);
  // The rebuilt payment table carries exactly the constraints of a new one.
  const std::string payment_sql = "SELECT sql FROM sqlite_master WHERE name = 'payment'";
  // The stored CREATE text is compared as well as the object names. A rebuilt table whose CHECK or
  // REFERENCES clauses differ from a new one would still match on names alone.
  EXPECT_EQ(text(old, payment_sql), text(fresh, payment_sql));
  expect_healthy(old);

  // A second migrate must leave the upgraded dump unchanged, so every upgrade step has to
  // recognise that it already ran.
  std::string once = dump(old);
  migrate(old);
  expect_same_dump(dump(old), once);
}

// Migration must keep the early rows, create exactly one store, MAIN, and give every row of the
// store-scoped tables store id 1.
TEST_F(MigrateTest, EarlyBooksKeepTheirDataAndGainStores) {
  Db db = early_books();
  migrate(db);
  EXPECT_EQ(column(db, "SELECT code || ' ' || name FROM store"), std::vector<std::string>{"MAIN Main store"});
  const char* tables[] = {"warehouse", "account", "app_user", "sale", "cash_move", "purchase", "gl_entry", "payment"};
  // Each table must hold at least one row. Without that, the following check could pass on an
  // empty table. `IS NOT 1` also counts rows whose store_id is NULL.
  for (const char* t : tables) {
    SCOPED_TRACE(t);
    EXPECT_GT(scalar(db, std::string("SELECT COUNT(*) FROM ") + t), 0);
    EXPECT_EQ(scalar(db, std::string("SELECT COUNT(*) FROM ") + t + " WHERE store_id IS NOT 1"), 0);
  }
  // Values of the single payment row after the payment table was rebuilt, showing that its columns
  // were carried over in place.
  EXPECT_EQ(text(db, "SELECT doc_no || ' ' || kind || ' ' || amount_tmt || ' ' || party_id FROM payment"),
            "PAY-20240103-0001 bill 20.0 3");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sale_lot_alloc"), 1);
  EXPECT_FALSE(has_column_in(db, "item", "min_price_tmt"));
  // After migration, each of the six items has mver equal to its id.
  EXPECT_EQ(column(db, "SELECT id || '=' || mver FROM item ORDER BY id"),
            (std::vector<std::string>{"1=1", "2=2", "3=3", "4=4", "5=5", "6=6"}));
  EXPECT_EQ(text(db, "SELECT name FROM coa WHERE code = '3300'"), "Prior-period equity adjustment");
  EXPECT_EQ(get_setting(db, "cur_primary"), "TMT");
  EXPECT_EQ(get_setting(db, "cur_secondary"), "USD");
  EXPECT_EQ(get_setting(db, "shop_name"), "Old Shop");
  EXPECT_EQ(get_setting(db, "schema_version"), "1.0");
  EXPECT_EQ(get_setting(db, "multistore_backfilled"), "1");
  // Running balances in date-then-id order, whatever was stored.
  EXPECT_EQ(column(db, "SELECT id || ':' || balance_tmt FROM ledger ORDER BY id"),
            (std::vector<std::string>{"1:10.0", "2:30.0", "3:-100.0"}));
  // These are the two users already in the early books; the snapshot test counts the same two with
  // no store.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user"), 2);  // no staff passwords configured
}

TEST_F(MigrateTest, SharedAndBlankBarcodesAreCleanedUp) {
  Db db = early_books();
  migrate(db);
  // After migration items A and F keep their barcodes 555 and 777, and every other item ends with
  // NULL.
  EXPECT_EQ(column(db, "SELECT code || '=' || COALESCE(barcode, 'null') FROM item ORDER BY id"),
            (std::vector<std::string>{"A=555", "B=null", "C=null", "D=null", "E=null", "F=777"}));
  // Giving A the barcode F already holds must throw. This shows the database itself now enforces
  // uniqueness, beyond the one-time cleanup.
  EXPECT_THROW(db.exec("UPDATE item SET barcode = '777' WHERE code = 'A'"), SQLite::Exception);
}

TEST_F(MigrateTest, BackfillTakesASnapshotOfBooksWithUsersFirst) {
  {
    Db db = early_books();
    migrate(db);
  }
  // The snapshot is written beside the database file, with the same name plus this suffix.
  auto copy = path.string() + ".pre-multistore";
  ASSERT_TRUE(std::filesystem::exists(copy));
  // Taken before any existing row was given a store.
  Db snap = open_connection(copy);
  // The snapshot still has the sale and both users without a store, and it lacks the backfill
  // flag. Together these prove it was written before any row was backfilled. The integrity check
  // shows the copy is a complete database.
  EXPECT_EQ(scalar(snap, "SELECT COUNT(*) FROM sale WHERE store_id IS NULL"), 1);
  EXPECT_EQ(scalar(snap, "SELECT COUNT(*) FROM app_user WHERE store_id IS NULL"), 2);
  EXPECT_EQ(scalar(snap, "SELECT COUNT(*) FROM app_setting WHERE key = 'multistore_backfilled'"), 0);
  EXPECT_EQ(text(snap, "PRAGMA integrity_check"), "ok");
}

TEST_F(MigrateTest, ANewFileGetsItsStoreButNoSnapshot) {
  // A new file gets its MAIN store during creation, but no snapshot is written beside it.
  Db db = fresh_db(path);
  EXPECT_EQ(column(db, "SELECT code FROM store"), std::vector<std::string>{"MAIN"});
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".pre-multistore"));
  EXPECT_EQ(get_setting(db, "cur_primary"), std::nullopt);  // no administrator yet: the seed chooses
}

// Default manager and cashier logins are created only once an administrator row exists. With no
// administrator, both passwords are ignored and the user count stays 0.
TEST_F(MigrateTest, DefaultStaffLoginsNeedAnAdministratorAndAPassword) {
  Db db = fresh_db(path);
  migrate(db, {"mgr-pass", "pos-pass"});
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user"), 0);

  // The administrator is inserted with active 0, yet the next calls still treat the file as having
  // an administrator.
  db.exec("INSERT INTO app_user(username, role, active) VALUES ('owner', 'admin', 0)");
  // Neither password is given, so no login is added and the count stays at the administrator
  // alone.
  migrate(db, {std::nullopt, std::nullopt});
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user"), 1);

  // Only the manager password is set, so only the manager appears: active, in store 1, with its
  // full name set to "Manager". The WHERE clause hides the owner row.
  migrate(db, {"mgr-pass", std::nullopt});
  EXPECT_EQ(column(db, "SELECT username || ' ' || full_name || ' ' || role || ' ' || active || ' ' || store_id "
                       "FROM app_user WHERE username <> 'owner'"),
            std::vector<std::string>{"manager Manager manager 1 1"});
  EXPECT_TRUE(check_password("mgr-pass", text(db, "SELECT password_hash FROM app_user WHERE username = 'manager'")));

  // Created once: a later change of the variable (or of the user's password) is never overwritten.
  std::string hash = text(db, "SELECT password_hash FROM app_user WHERE username = 'manager'");
  // The manager already exists, so its hash stays as it was even though another password is
  // passed. The cashier, still missing, is created now from "pos-pass".
  migrate(db, {"other", "pos-pass"});
  EXPECT_EQ(text(db, "SELECT password_hash FROM app_user WHERE username = 'manager'"), hash);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user WHERE role = 'cashier' AND username = 'cashier'"), 1);
}

TEST_F(MigrateTest, DefaultStaffLoginsCompareUsernamesWithoutCase) {
  // Early books declare usernames without NOCASE. Existing "Manager" and "CASHIER" rows must
  // therefore be matched case-insensitively for migrate to recognise them as the default logins.
  Db db = db_from_sql(path, kEarlyBooksSql);  // usernames there are not NOCASE
  db.exec(base_schema());
  db.exec("INSERT INTO app_user(username, role) VALUES ('Manager', 'viewer'), ('CASHIER', 'viewer')");
  migrate(db, {"mgr-pass", "pos-pass"});
  // Two rows match in lower case and none match exactly, so the existing rows were kept as they
  // were and no lower-case duplicates were added.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user WHERE lower(username) IN ('manager', 'cashier')"), 2);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user WHERE username IN ('manager', 'cashier')"), 0);
}

TEST_F(MigrateTest, IntegrationCheckReplacesAReferenceIndexThatIgnoresReversals) {
  Db db = fresh_db(path);
  // The reference index is replaced by one whose condition ignores status.
  // ensure_integration_schema must notice this and recreate it, so that its SQL then mentions
  // "reversed".
  db.exec("DROP INDEX ix_sale_external_ref");
  db.exec("CREATE UNIQUE INDEX ix_sale_external_ref ON sale(external_ref) WHERE external_ref IS NOT NULL");
  ensure_integration_schema(db);
  EXPECT_NE(text(db, "SELECT sql FROM sqlite_master WHERE name = 'ix_sale_external_ref'").find("reversed"),
            std::string::npos);
  // Indexes of tables without a status stay as they are.
  EXPECT_EQ(text(db, "SELECT sql FROM sqlite_master WHERE name = 'ix_party_external_ref'").find("reversed"),
            std::string::npos);
}

TEST_F(MigrateTest, RunningBalancesAreRepairedOnlyOnce) {
  Db db = fresh_db(path);
  db.exec("INSERT INTO party(id, code, name) VALUES (1, 'C1', 'Customer')");
  // One debit of 10 is stored with a deliberately wrong running balance of 77.
  db.exec("INSERT INTO ledger(party_id, dated_at, debit_tmt, credit_tmt, balance_tmt) VALUES (1, '2024-01-01', 10, 0, 77)");
  // The repair flag is already present in a fresh database, so this call leaves 77 in place. Once
  // the flag is deleted, the next call recomputes the balance as 0 + 10 - 0 = 10.
  ensure_integration_schema(db);
  EXPECT_EQ(scalar(db, "SELECT balance_tmt FROM ledger"), 77);
  db.exec("DELETE FROM app_setting WHERE key = 'ledger_chain_repaired_v1'");
  ensure_integration_schema(db);
  EXPECT_EQ(scalar(db, "SELECT balance_tmt FROM ledger"), 10);
}

TEST_F(MigrateTest, IntegrationCheckWorksInsideACallersTransaction) {
  Db db = fresh_db(path);
  // With api_event dropped and a caller's Tx open, ensure_integration_schema must recreate the
  // table without ending that transaction. The insert and the commit that follow must then persist
  // exactly one row.
  db.exec("DROP TABLE api_event");
  Tx tx(db);
  ensure_integration_schema(db);
  db.exec("INSERT INTO api_event(event) VALUES ('sale.created')");
  tx.commit();
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM api_event"), 1);
}

// ---- The readiness checks --------------------------------------------------------------------

TEST_F(MigrateTest, ChecksLeaveFilesThatAreNotCompanyDatabasesAlone) {
  // The function-pointer member matches the checks' `bool(Db&) noexcept` signature, so both checks
  // can share one table of cases.
  struct Case {
    const char* name;
    const char* sql;
    bool (*check)(Db&) noexcept;
  };
  const Case cases[] = {
      {"no app_user, multi-store", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)", &ensure_multistore},
      {"no warehouse, phase B", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)", &ensure_phase_b},
      {"users only, phase B", "CREATE TABLE app_user(id INTEGER PRIMARY KEY, username TEXT)", &ensure_phase_b},
  };
  // A file missing the tables a check relies on counts as nothing to do. The check returns true,
  // the dump stays identical, and no snapshot is written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, named after the case.
    auto file = dir.path() / (std::string(c.name) + ".db");
    Db db = db_from_sql(file, c.sql);
    std::string before = dump(db);
    EXPECT_TRUE(c.check(db));
    expect_same_dump(dump(db), before);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".pre-multistore"));
  }
}

TEST_F(MigrateTest, MultiStoreCheckHealsAnOlderFileOnce) {
  Db db = early_books();
  // On an older file the check writes the snapshot, assigns the sale to the MAIN store and
  // installs the sale store trigger. A second call finds nothing to do and leaves the dump
  // identical.
  EXPECT_TRUE(ensure_multistore(db));
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".pre-multistore"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sale WHERE store_id = (SELECT id FROM store WHERE code = 'MAIN')"), 1);
  EXPECT_TRUE(object_named(db, "trg_sale_store"));
  std::string after = dump(db);
  EXPECT_TRUE(ensure_multistore(db));
  expect_same_dump(dump(db), after);
  expect_healthy(db);
}

TEST_F(MigrateTest, PhaseBCheckAddsTransitAndSyncStructure) {
  Db db = early_books();
  // ASSERT stops the test if the multi-store step fails, so phase B is only judged on a file that
  // already has stores.
  ASSERT_TRUE(ensure_multistore(db));
  EXPECT_TRUE(ensure_phase_b(db));
  EXPECT_TRUE(has_column_in(db, "warehouse", "in_transit"));
  EXPECT_TRUE(object_named(db, "stock_snapshot"));
  EXPECT_TRUE(object_named(db, "ix_gl_sync_uid"));
  // Phase B also sets mver to each item's id, so all six items match.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM item WHERE mver = id"), 6);
  expect_healthy(db);
}

TEST_F(MigrateTest, AFailingCheckReportsFalseAndChangesNothing) {
  { Db db = early_books(); }
  Db ro(path.string(), SQLite::OPEN_READONLY);
  EXPECT_FALSE(ensure_multistore(ro));
  EXPECT_FALSE(ensure_phase_b(ro));
  // A read-write connection then shows that neither the store table nor the in_transit column was
  // created.
  Db db = open_connection(path);
  EXPECT_FALSE(object_named(db, "store"));
  EXPECT_FALSE(has_column_in(db, "warehouse", "in_transit"));
}

TEST_F(MigrateTest, ActiveConnectionsOfACloudCompanyRunTheChecks) {
  // A cloud configuration with the schema hooks installed. Binding a company and taking its active
  // connection must run both checks on a tenant file created in the early shape.
  auto cfg = make_config(dir.path(), true);
  install_schema_hooks(cfg);
  auto file = tenant_db_path(cfg, "old-shop");
  { Db db = db_from_sql(file, kEarlyBooksSql); }
  DbScope scope;
  ASSERT_TRUE(bind_company(cfg, scope, std::string("old-shop")));
  Db db = active_connection(cfg, scope);
  EXPECT_TRUE(object_named(db, "store"));
  EXPECT_TRUE(has_column_in(db, "warehouse", "in_transit"));
}

// ---- Snapshots -------------------------------------------------------------------------------

TEST_F(MigrateTest, SnapshotReplacesTheOlderCopyAndSkipsOpenTransactions) {
  Db db = fresh_db(path);
  const std::string copy = path.string() + ".bak";
  snapshot_database(db, ".bak");
  db.exec("INSERT INTO party(code, name) VALUES ('C1', 'First')");
  // The second snapshot replaces the first, so the copy holds the one party inserted in between.
  snapshot_database(db, ".bak");
  {
    Db snap = open_connection(copy);
    EXPECT_EQ(scalar(snap, "SELECT COUNT(*) FROM party"), 1);
  }
  {
    Tx tx(db);
    db.exec("INSERT INTO party(code, name) VALUES ('C2', 'Second')");
    // A snapshot requested while a Tx is open is skipped. The copy still holds one party even
    // after C2 is committed.
    snapshot_database(db, ".bak");
    tx.commit();
  }
  Db snap = open_connection(copy);
  EXPECT_EQ(scalar(snap, "SELECT COUNT(*) FROM party"), 1);
  // No temporary file with ".tmp-" in its name may remain in the directory once the snapshots have
  // run.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(MigrateTest, SnapshotOfAnInMemoryDatabaseDoesNothing) {
  // An in-memory database has no file to copy beside, so the snapshot call must return without
  // throwing.
  Db mem(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  mem.exec("CREATE TABLE t(x)");
  EXPECT_NO_THROW(snapshot_database(mem, ".pre-multistore"));
}

}  // namespace
}  // namespace qb::test
