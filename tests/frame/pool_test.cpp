// Connections kept between requests: one lease per request scope, isolation between requests
// and companies, the writers' queue and draining a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "frame/db.h"
#include "frame/http.h"
#include "support/fixture.h"

using namespace qb;
using qb::test::TempDir;

namespace {

void make_company(const std::filesystem::path& path, const std::string& name) {
  Db db = open_connection(path);
  db.exec("CREATE TABLE IF NOT EXISTS app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  db.exec("CREATE TABLE IF NOT EXISTS t(x, store)");
  set_setting(db, "shop_name", name);
}

// A writer bound short enough for a test; the default comes back afterwards.
struct ShortWriterBound {
  explicit ShortWriterBound(std::chrono::milliseconds b) : saved(writer_wait_bound()) { set_writer_wait_bound(b); }
  ~ShortWriterBound() { set_writer_wait_bound(saved); }
  std::chrono::milliseconds saved;
};

}  // namespace

TEST(Pool, OneScopeSharesOneConnectionAndItIsReusedAfterwards) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  make_company(cfg.desktop_db, "A");
  const std::string path = cfg.desktop_db.string();
  sqlite3* first = nullptr;
  {
    DbScope scope;
    Db a = active_connection(cfg, scope);
    Db b = active_connection(cfg, scope);  // a nested path of the same request
    EXPECT_EQ(a.getHandle(), b.getHandle());
    EXPECT_EQ(pool_stats(path).leased, 1u);
    DbScope other;  // another request at the same time gets a connection of its own
    EXPECT_NE(active_connection(cfg, other).getHandle(), a.getHandle());
    EXPECT_EQ(pool_stats(path).leased, 2u);
    first = a.getHandle();
  }
  EXPECT_EQ(pool_stats(path).leased, 0u);
  DbScope next;
  Db again = active_connection(cfg, next);
  // Kept open, not reopened: the same handle comes back, in autocommit with nothing pending.
  EXPECT_EQ(again.getHandle(), first);
  EXPECT_EQ(pool_stats(path).open, 2u);
  EXPECT_EQ(get_setting(again, "shop_name"), "A");
}

TEST(Pool, ALeaseReadsItsOwnRequestsStoreAndLeavesNothingOpenBehind) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  make_company(cfg.desktop_db, "A");
  {
    DbScope scope;
    scope.current_store = 3;
    Db db = active_connection(cfg, scope);
    EXPECT_EQ(db.execAndGet("SELECT current_store()").getInt64(), 3);
    scope.current_store = 4;  // changed mid-request: seen at once
    EXPECT_EQ(db.execAndGet("SELECT current_store()").getInt64(), 4);
    // A request that ends inside a transaction: its writes must not reach the next one.
    db.exec("BEGIN IMMEDIATE");
    db.exec("INSERT INTO t(x) VALUES(1)");
  }
  DbScope later;  // no store
  Db db = active_connection(cfg, later);
  EXPECT_TRUE(db.execAndGet("SELECT current_store()").isNull());
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 0);
  db.exec("INSERT INTO t(x) VALUES(2)");  // autocommit again: not inside a leftover transaction
  Db fresh = open_connection(cfg.desktop_db);
  EXPECT_EQ(query_int(fresh, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Pool, ConcurrentRequestsOnOneFileEachStampTheirOwnStore) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  make_company(cfg.desktop_db, "A");
  auto worker = [&](int64_t store) {
    for (int n = 0; n < 100; ++n) {
      DbScope scope;
      scope.current_store = store;
      Db db = active_connection(cfg, scope);
      Tx tx(db);
      db.exec("INSERT INTO t(x, store) VALUES(" + std::to_string(store) + ", current_store())");
      tx.commit();
    }
  };
  std::thread a(worker, 1), b(worker, 2), c(worker, 3);
  a.join();
  b.join();
  c.join();
  Db db = open_connection(cfg.desktop_db);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 300);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t WHERE store IS NOT x"), 0);
}

TEST(Pool, TwoCompaniesLeasedOnTwoThreadsNeverCross) {
  TempDir dir;
  Config cfg = test::make_config(dir.path(), true);
  for (const char* slug : {"alpha", "beta"}) make_company(tenant_db_path(cfg, slug), slug);
  std::atomic<int> wrong{0};
  auto worker = [&](const char* slug) {
    for (int n = 0; n < 200; ++n) {
      DbScope scope;
      if (!bind_company(cfg, scope, std::string(slug))) ++wrong;
      Db db = active_connection(cfg, scope);
      if (get_setting(db, "shop_name").value_or("?") != slug) ++wrong;
    }
  };
  std::thread ta(worker, "alpha"), tb(worker, "beta");
  ta.join();
  tb.join();
  EXPECT_EQ(wrong.load(), 0);
  // One scope moved to another company gets that company's file, not its old lease.
  DbScope scope;
  ASSERT_TRUE(bind_company(cfg, scope, std::string("alpha")));
  Db a = active_connection(cfg, scope);
  ASSERT_TRUE(bind_company(cfg, scope, std::string("beta")));
  Db b = active_connection(cfg, scope);
  EXPECT_EQ(get_setting(a, "shop_name"), "alpha");
  EXPECT_EQ(get_setting(b, "shop_name"), "beta");
}

TEST(Pool, TheCapClosesIdleConnectionsLeastRecentlyUsedFirst) {
  TempDir dir;
  Config cfg = test::make_config(dir.path(), true);
  const char* slugs[] = {"c1", "c2", "c3", "c4", "c5"};
  for (const char* s : slugs) make_company(tenant_db_path(cfg, s), s);
  set_connection_cap(3);
  for (const char* s : slugs) {
    DbScope scope;
    ASSERT_TRUE(bind_company(cfg, scope, std::string(s)));
    Db db = active_connection(cfg, scope);
    EXPECT_EQ(get_setting(db, "shop_name"), s);
  }
  auto open_of = [&](const char* s) { return pool_stats(tenant_db_path(cfg, s).string()).open; };
  EXPECT_EQ(open_of("c1") + open_of("c2"), 0u);
  EXPECT_EQ(open_of("c3") + open_of("c4") + open_of("c5"), 3u);
  // Leases beyond the cap are served; the surplus is closed as they come back.
  {
    std::vector<DbScope> scopes(5);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(bind_company(cfg, scopes[i], std::string(slugs[i])));
      active_connection(cfg, scopes[i]);
    }
  }
  std::size_t total = 0;
  for (const char* s : slugs) total += open_of(s);
  EXPECT_EQ(total, 3u);
  set_connection_cap(32);
}

TEST(Pool, AHeldFileWaitsForItsLeasesHoldsNewOnesAndServesTheNewFileAfterwards) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  const std::string path = cfg.desktop_db.string();
  make_company(cfg.desktop_db, "old");

  auto request = std::make_unique<DbScope>();
  active_connection(cfg, *request);  // a request still running when the restore starts
  std::atomic<bool> held{false};
  std::thread restore([&] {
    FileHold hold(path);
    held = true;
    EXPECT_EQ(pool_stats(path).open, 0u);  // every connection to the old file is closed
    // Replace the file under the same name, as a restore does.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::filesystem::remove(path);
    {
      // The holder's own connection is a bare one: pooled and direct ones wait for the hold.
      Db fresh(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      fresh.exec("CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
      set_setting(fresh, "shop_name", "new");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(held.load());  // waits for the running request
  request.reset();            // ... which ends
  while (!held.load()) std::this_thread::yield();
  // A request arriving meanwhile waits for the hold to end, then reads the new file.
  DbScope late;
  Db db = active_connection(cfg, late);
  EXPECT_EQ(get_setting(db, "shop_name"), "new");
  restore.join();
}

TEST(Pool, AHoldGivesUpAfterTheWriterBoundWhenALeaseNeverComesBack) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  const std::string path = cfg.desktop_db.string();
  make_company(cfg.desktop_db, "A");
  ShortWriterBound bound(std::chrono::milliseconds(100));
  DbScope stuck;
  Db db = active_connection(cfg, stuck);
  try {
    FileHold hold(path);
    FAIL() << "expected 503";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(e.key, "err.books_busy");
  }
  {
    // The failed hold is lifted: other requests go on.
    DbScope next;
    Db db2 = active_connection(cfg, next);
    EXPECT_EQ(get_setting(db2, "shop_name"), "A");
  }
  // The caller's own lease does not block its hold.
  db = Db();
  FileHold own(path, &stuck);
  EXPECT_EQ(pool_stats(path).open, 0u);
}

TEST(WriterQueue, AWriterGivesUpWith503AfterTheBoundAndTheNextOneGetsIn) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  make_company(cfg.desktop_db, "A");
  ShortWriterBound bound(std::chrono::milliseconds(150));
  DbScope holder_scope;
  Db holder = active_connection(cfg, holder_scope);
  auto tx = std::make_unique<Tx>(holder);
  holder.exec("INSERT INTO t(x) VALUES(1)");

  auto attempt = [&] {
    DbScope scope;
    Db db = active_connection(cfg, scope);
    Tx t(db);
    db.exec("INSERT INTO t(x) VALUES(2)");
    t.commit();
  };
  try {
    std::async(std::launch::async, attempt).get();
    FAIL() << "expected 503";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(e.key, "err.books_busy");
    EXPECT_EQ(e.detail, "The company's books are busy with other postings \xE2\x80\x94 try again in a moment.");
  }
  // A writer that arrives while the turn is taken waits for it, then writes.
  auto waiting = std::async(std::launch::async, attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  tx->commit();
  tx.reset();
  waiting.get();
  EXPECT_EQ(query_int(holder, "SELECT COUNT(*) FROM t"), 2);
}

TEST(WriterQueue, WritersTakeTheirTurnsInOrderOfArrival) {
  TempDir dir;
  Config cfg = test::make_config(dir.path());
  make_company(cfg.desktop_db, "A");
  DbScope holder_scope;
  Db holder = active_connection(cfg, holder_scope);
  auto tx = std::make_unique<Tx>(holder);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] {
      DbScope scope;
      Db db = active_connection(cfg, scope);
      Tx t(db);
      db.exec("INSERT INTO t(x) VALUES(" + std::to_string(i) + ")");
      t.commit();
    });
    // each is queued before the next arrives
    while (pool_stats(cfg.desktop_db.string()).writers_waiting < static_cast<std::size_t>(i + 1))
      std::this_thread::yield();
  }
  tx->commit();
  tx.reset();
  for (auto& w : writers) w.join();
  SQLite::Statement q(holder, "SELECT x FROM t ORDER BY rowid");
  std::vector<int> order;
  while (q.executeStep()) order.push_back(q.getColumn(0).getInt());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(CachedStatements, ReEnteringTheSameTextGetsAFreshStatement) {
  TempDir dir;
  Db db = open_connection(dir.path() / "c.db");
  db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1), (2), (3)");
  const std::string sql = "SELECT x FROM t ORDER BY x";
  std::vector<int> outer, inner;
  {
    auto q = db.cached(sql);
    while (q.executeStep()) {
      outer.push_back(q.getColumn(0).getInt());
      auto again = db.cached(sql);  // the same text while the first is stepping
      again.executeStep();
      inner.push_back(again.getColumn(0).getInt());
    }
  }
  EXPECT_EQ(outer, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(inner, (std::vector<int>{1, 1, 1}));
  // Released with its bindings cleared and reset: the next use starts over.
  auto q = db.cached("SELECT COUNT(*) FROM t WHERE x > ?");
  q.bind(1, 1);
  q.executeStep();
  EXPECT_EQ(q.getColumn(0).getInt(), 2);
}
