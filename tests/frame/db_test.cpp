/*
 * Tests the database layer, starting with the slugs made from company names. It also covers how a
 * connection is configured and a per-request DbScope whose store is read live through a
 * current_store() SQL function. Transactions roll back unless committed, and key-value settings
 * replace on write. Tenancy binds a request to one company's file in cloud mode, and a per-path
 * cache remembers which schema checks have passed. The last tests cover the first-run setup check
 * and small SQL helpers. Configs come from test::make_config, so only the folder and the cloud
 * flag vary.
 */
#include <gtest/gtest.h>

#include <thread>

#include "frame/db.h"
#include "frame/sql.h"
#include "frame/http.h"
#include "support/fixture.h"

using namespace qb;
using qb::test::TempDir;

TEST(Slug, FoldsToAsciiHyphenatedLowerCase) {
  struct Case { const char* in; const char* out; };
  // Accented Latin letters fold to plain ASCII, other runs become single hyphens with none at
  // either end, and text with no usable letters, such as Cyrillic or only hyphens, falls back to
  // "company".
  for (auto c : {Case{"Türkmen Söwda", "turkmen-sowda"}, Case{"Çaý-Öý №5", "cay-oy-no5"},
                 Case{"Магазин Ромашка", "company"}, Case{"  Ali & Sons, Ltd.  ", "ali-sons-ltd"}, Case{"", "company"},
                 Case{"---", "company"}}) {
    EXPECT_EQ(slugify(c.in), c.out) << c.in;
  }
  // The cap is 40 characters, applied after the hyphen is added: 39 a's plus "-" already make 40,
  // so the "b" is cut and a trailing hyphen can remain at the cut.
  std::string w39(39, 'a');
  EXPECT_EQ(slugify(w39 + " B"), w39 + "-");
  EXPECT_EQ(slugify(std::string(60, 'x')).size(), 40u);
}

// WAL mode lets readers go on while one writer commits, and the 15 second busy timeout makes a
// locked database wait before failing.
TEST(Connection, ConfiguredForDurabilityAndIntegrity) {
  TempDir dir;
  Db db = open_connection(dir.path() / "c.db");
  EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 15000);
  EXPECT_EQ(query_int(db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// current_store() reads the scope each time it runs, so a change to scope.current_store between
// statements is seen at once; StoreOverride sets 9 and restores 3 when it ends. A connection
// opened without a scope returns NULL.
TEST(Connection, CurrentStoreFollowsTheRequestScopeLive) {
  TempDir dir;
  DbScope scope;
  Db db = open_connection(dir.path() / "c.db", &scope);
  EXPECT_TRUE(db.execAndGet("SELECT current_store()").isNull());
  scope.current_store = 3;
  EXPECT_EQ(db.execAndGet("SELECT current_store()").getInt64(), 3);
  {
    StoreOverride o(scope, 9);
    EXPECT_EQ(db.execAndGet("SELECT current_store()").getInt64(), 9);
  }
  EXPECT_EQ(db.execAndGet("SELECT current_store()").getInt64(), 3);
  Db bare = open_connection(dir.path() / "c.db");
  EXPECT_TRUE(bare.execAndGet("SELECT current_store()").isNull());
}

// Tx rolls back in its destructor unless commit() ran, so an early return or an exception cannot
// leave half a write behind.
TEST(Connection, TxRollsBackUnlessCommitted) {
  TempDir dir;
  Db db = open_connection(dir.path() / "c.db");
  db.exec("CREATE TABLE t(x)");
  {
    Tx tx(db);
    db.exec("INSERT INTO t VALUES(1)");
  }
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 0);
  {
    Tx tx(db);
    db.exec("INSERT INTO t VALUES(2)");
    tx.commit();
  }
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 1);
}

// set_setting replaces the row for a key rather than adding a second, so the count stays at one.
TEST(Settings, MissingReadsAbsentAndWritesReplace) {
  TempDir dir;
  Db db = open_connection(dir.path() / "c.db");
  db.exec("CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  EXPECT_FALSE(get_setting(db, "shop_name"));
  set_setting(db, "shop_name", "A");
  set_setting(db, "shop_name", "B");
  EXPECT_EQ(get_setting(db, "shop_name"), "B");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM app_setting"), 1);
}

// In cloud mode a scope with no bound company gets a 400 refusal instead of a fallback file.
// bind_company with an unknown slug or none returns false, leaves active_path empty and does not
// create the tenant file.
TEST(Tenancy, CloudWithoutBindingFailsClosed) {
  TempDir dir;
  Config cfg = test::make_config(dir.path(), /*cloud=*/true);
  DbScope scope;
  try {
    active_connection(cfg, scope);
    FAIL() << "expected a refusal";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.detail, "No company selected");
  }
  EXPECT_THROW(active_db_path(cfg, scope), HttpError);
  // A slug whose file does not exist binds nothing.
  EXPECT_FALSE(bind_company(cfg, scope, std::string("ghost")));
  EXPECT_FALSE(bind_company(cfg, scope, std::nullopt));
  EXPECT_FALSE(scope.active_path);
  EXPECT_FALSE(std::filesystem::exists(tenant_db_path(cfg, "ghost")));
}

// On the desktop no slug is needed: binding succeeds and the path is the single database file in
// the data folder.
TEST(Tenancy, DesktopAlwaysUsesItsOneFile) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  DbScope scope;
  EXPECT_TRUE(bind_company(cfg, scope, std::nullopt));
  EXPECT_EQ(active_db_path(cfg, scope), (dir.path() / "quobanta.db").string());
}

TEST(Tenancy, TwoCompaniesOnTwoThreadsEachSeeOnlyTheirOwn) {
  TempDir dir;
  Config cfg = test::make_config(dir.path(), true);
  for (const char* slug : {"alpha", "beta"}) {
    Db db = open_connection(tenant_db_path(cfg, slug));
    db.exec("CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    set_setting(db, "shop_name", slug);
  }
  // Each thread uses a fresh scope 200 times and every read must return its own company's name,
  // which fails if one thread's binding leaks into the other's reads.
  std::vector<std::string> seen[2];
  auto worker = [&](int i, const char* slug) {
    for (int n = 0; n < 200; ++n) {
      DbScope scope;
      ASSERT_TRUE(bind_company(cfg, scope, std::string(slug)));
      Db db = active_connection(cfg, scope);
      seen[i].push_back(get_setting(db, "shop_name").value_or("?"));
    }
  };
  std::thread a(worker, 0, "alpha"), b(worker, 1, "beta");
  a.join();
  b.join();
  for (auto& s : seen[0]) EXPECT_EQ(s, "alpha");
  for (auto& s : seen[1]) EXPECT_EQ(s, "beta");
}

TEST(Tenancy, ReadinessChecksRunOncePerPathAndRetryAfterFailure) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  int multistore_calls = 0, phase_b_calls = 0;
  bool fail_multistore = true;
  // The hooks fill four slots and only the second and third are set here. A check that throws is
  // not recorded, so the next connection runs it again, and a passed check runs once per path
  // until forget_schema_readiness clears it. Multistore is one failure plus one success (2), phase
  // B runs once, and after forgetting multistore reaches 3.
  set_schema_hooks({nullptr,
                    [&](Db&) {
                      ++multistore_calls;
                      if (fail_multistore) throw std::runtime_error("locked");
                      return true;
                    },
                    [&](Db&) {
                      ++phase_b_calls;
                      return true;
                    },
                    nullptr});
  DbScope scope;
  active_connection(cfg, scope);  // multistore fails: not cached, caller unharmed
  fail_multistore = false;
  active_connection(cfg, scope);
  active_connection(cfg, scope);
  EXPECT_EQ(multistore_calls, 2);
  EXPECT_EQ(phase_b_calls, 1);
  forget_schema_readiness(cfg.desktop_db.string());
  active_connection(cfg, scope);
  EXPECT_EQ(multistore_calls, 3);
  // The hooks and the cache entry are cleared so later tests run without them.
  set_schema_hooks({});
  forget_schema_readiness(cfg.desktop_db.string());
}

TEST(Setup, NeededUntilAnAdminExistsActiveOrNot) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  // Setup is needed only while the user table exists and holds no admin row. An inactive admin
  // ends it but a cashier does not, a missing table reads as false, and cloud mode reads as false
  // here.
  EXPECT_FALSE(needs_setup(cfg));  // unreadable (no table yet): false
  Db db = open_connection(cfg.desktop_db);
  db.exec("CREATE TABLE app_user(id INTEGER PRIMARY KEY, username TEXT, role TEXT, active INTEGER)");
  EXPECT_TRUE(needs_setup(cfg));
  db.exec("INSERT INTO app_user(username, role, active) VALUES('c', 'cashier', 1)");
  EXPECT_TRUE(needs_setup(cfg));
  db.exec("INSERT INTO app_user(username, role, active) VALUES('a', 'admin', 0)");
  EXPECT_FALSE(needs_setup(cfg));
  Config cloud = test::make_config(dir.path(), true);
  EXPECT_FALSE(needs_setup(cloud));
}

TEST(SqlHelpers, TransactionStateAndTables) {
  TempDir dir;
  Db db = open_connection(dir.path() / "c.db");
  db.exec("CREATE TABLE sale(x); CREATE VIEW sale_view AS SELECT 1");
  EXPECT_TRUE(table_exists(db, "sale"));
  EXPECT_FALSE(table_exists(db, "sale_view"));  // a view is not a table
  EXPECT_FALSE(table_exists(db, "purchase"));
  EXPECT_FALSE(in_transaction(db));
  // Code that must write inside a transaction calls require_transaction, which throws logic_error
  // outside one; it takes a label for the write.
  EXPECT_THROW(require_transaction(db, "a ledger row"), std::logic_error);
  {
    Tx tx(db);
    EXPECT_TRUE(in_transaction(db));
    EXPECT_NO_THROW(require_transaction(db, "a ledger row"));
  }
  EXPECT_FALSE(in_transaction(db));
}
