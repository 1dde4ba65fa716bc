// Tables whose constraints changed are rebuilt in place: all rows and columns kept, all or nothing.
#include <gtest/gtest.h>

#include "store/store.h"
#include "store_fixture.h"

namespace qb::test {
namespace {

// Every test starts from a fresh current database, then swaps in an older shape of one table to be
// rebuilt by migrate.
class RebuildTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir.path() / "company.db";
  Db db = fresh_db(path);

  // Puts an older shape of a table in place (with its rows), as an earlier version left it.
  void old_shape(const std::string& sql) {
    // Foreign keys are switched off so that the script can drop tables other tables refer to, and
    // can leave rows whose references do not resolve. They are switched back on so that migrate
    // runs under normal enforcement.
    db.exec("PRAGMA foreign_keys=OFF");
    db.exec(sql);
    db.exec("PRAGMA foreign_keys=ON");
  }

  // Captures stdout for the duration of migrate and returns it, so tests can look for its
  // "[migrate]" lines.
  std::string migrate_logged() {
    ::testing::internal::CaptureStdout();
    try {
      migrate(db);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  void add_basics() {
    db.exec("INSERT INTO party(id, code, type, name) VALUES (1, 'C1', 'C', 'Customer')");
    db.exec("INSERT INTO item(id, code, name) VALUES (1, 'A', 'Apple')");
    db.exec("INSERT INTO warehouse(id, code, name) VALUES (1, 'MAIN', 'Main')");
    db.exec("INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining) VALUES (1, 1, 1, 5, 5)");
  }

  void add_account() { db.exec("INSERT INTO account(id, code, name, kind) VALUES (1, 'CASH', 'Cash', 'cash')"); }

  std::vector<std::string> columns_of(const std::string& table) {
    // Column names in declaration (cid) order; these are captured before migrate so that rows can
    // be compared over the same columns afterwards.
    return column(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }

  // The rows of a table over the given columns, in id order.
  std::string rows_of(const std::string& table, const std::vector<std::string>& cols) {
    std::string list;
    // Each column is wrapped in quote(), so NULL, text and numbers stay distinguishable. For
    // example, with columns id and doc_no the expression is `quote(id) || '|' || quote(doc_no)`,
    // and payment 7 yields `7|'PAY-1'`.
    for (const auto& c : cols) list += (list.empty() ? "" : " || '|' || ") + ("quote(" + c + ")");
    std::string out;
    for (const auto& r : column(db, "SELECT " + list + " FROM " + table + " ORDER BY id")) out += r + "\n";
    return out;
  }

  bool accepts(const std::string& insert) {
    // The savepoint lets the insert be tried and always undone, whether or not it succeeds.
    // RELEASE then removes the savepoint, which also works inside a caller's transaction.
    db.exec("SAVEPOINT t");
    bool ok = true;
    try {
      db.exec(insert);
    } catch (const SQLite::Exception&) {
      ok = false;
    }
    db.exec("ROLLBACK TO t");
    db.exec("RELEASE t");
    return ok;
  }
};

// An older payment table whose kind CHECK lists neither 'advance' nor 'bonus', with its own till
// index, which must survive the rebuild.
const char* const kPaymentBeforeAdvances = R"SQL(
DROP TABLE payment;
CREATE TABLE payment (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, party_id INTEGER REFERENCES party(id),
  employee_id INTEGER REFERENCES employee(id), shareholder_code TEXT REFERENCES shareholder(code),
  account_id INTEGER NOT NULL REFERENCES account(id), direction TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'bill' CHECK (kind IN ('bill', 'expense', 'salary', 'dividend', 'transfer')),
  coa_code TEXT, doc_date TEXT NOT NULL, amount_tmt REAL NOT NULL, method TEXT NOT NULL, ref TEXT, notes TEXT,
  user_id INTEGER, status TEXT NOT NULL DEFAULT 'posted', created_at TEXT NOT NULL DEFAULT (datetime('now')),
  settled_advance_tmt REAL NOT NULL DEFAULT 0, store_id INTEGER, till_no TEXT, external_ref TEXT,
  order_id INTEGER REFERENCES customer_order(id));
CREATE INDEX ix_payment_till ON payment(till_no);
)SQL";

// The probe uses kind 'advance' on account 1. It is refused before migrate and accepted after, and
// it is never kept.
const char* const kAdvanceProbe =
    "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
    "VALUES ('X', 1, 'out', 'advance', '2024-01-01', 1, 'cash')";

TEST_F(RebuildTest, PaymentKindsAreWidenedWithEveryRowAndColumnKept) {
  add_basics();
  add_account();
  old_shape(kPaymentBeforeAdvances);
  db.exec(
      "INSERT INTO payment(id, doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, method, status, "
      "created_at, settled_advance_tmt, store_id, till_no, external_ref) VALUES "
      "(7, 'PAY-1', 1, 1, 'in', 'bill', '2024-01-01', 20, 'cash', 'posted', '2024-01-01 10:00:00', 0, 1, 'T2', 'R1'), "
      "(9, 'PAY-2', NULL, 1, 'out', 'salary', '2024-01-02', 5, 'bank', 'reversed', '2024-01-02 10:00:00', 1.5, 1, NULL, NULL)");
  const auto cols = columns_of("payment");
  const std::string rows_before = rows_of("payment", cols);
  // ASSERT confirms that the old constraint really refuses the probe, so acceptance afterwards
  // proves the rebuild widened it.
  ASSERT_FALSE(accepts(kAdvanceProbe));

  std::string log = migrate_logged();

  EXPECT_NE(log.find("  [migrate] payment.kind now accepts 'advance' and 'bonus'\n"), std::string::npos) << log;
  EXPECT_TRUE(accepts(kAdvanceProbe));
  // Every column value of both rows, including ids 7 and 9, status, created_at and the NULLs, must
  // be identical after the rebuild.
  EXPECT_EQ(rows_of("payment", cols), rows_before);
  EXPECT_TRUE(object_named(db, "ix_payment_till"));
  EXPECT_TRUE(object_named(db, "ix_payment_external_ref"));
  EXPECT_TRUE(object_named(db, "trg_payment_store"));
  // No object with "rebuild" in its name remains, so the temporary copy left nothing behind.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%rebuild%'"), 0);
  expect_healthy(db);
  std::string again = dump(db);
  // A second migrate finds the widened constraint and changes nothing.
  migrate(db);
  expect_same_dump(dump(db), again);
}

// With no account rows at all, the payment table is not rebuilt, and its CREATE text stays exactly
// as it was.
TEST_F(RebuildTest, PaymentTableWithoutAnyMoneyAccountIsLeftAsItIs) {
  old_shape(kPaymentBeforeAdvances);
  std::string sql = text(db, "SELECT sql FROM sqlite_master WHERE name = 'payment'");
  migrate(db);
  EXPECT_EQ(text(db, "SELECT sql FROM sqlite_master WHERE name = 'payment'"), sql);
}

// Return documents are first written as drafts; an older constraint refused that status.
struct ReturnCase {
  const char* name;
  const char* old_sql;
  const char* rows;
  const char* draft_insert;
  const char* log;
};

// Each script drops the tables that refer to the header before dropping the header itself, then
// recreates all of them in the older shape.
const ReturnCase kReturnCases[] = {
    {"sales_return",
     R"SQL(
DROP TABLE sales_return_line; DROP TABLE sales_return;
CREATE TABLE sales_return (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
  customer_id INTEGER NOT NULL REFERENCES party(id), doc_date TEXT NOT NULL, total_tmt REAL NOT NULL DEFAULT 0,
  cogs_tmt REAL NOT NULL DEFAULT 0, cogs_usd REAL NOT NULL DEFAULT 0, ar_applied_tmt REAL NOT NULL DEFAULT 0,
  cash_refunded_tmt REAL NOT NULL DEFAULT 0, refund_account_id INTEGER REFERENCES account(id),
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')), notes TEXT, user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')), store_id INTEGER, original_sale_id INTEGER, external_ref TEXT);
CREATE TABLE sales_return_line (id INTEGER PRIMARY KEY,
  return_id INTEGER NOT NULL REFERENCES sales_return(id) ON DELETE CASCADE, item_id INTEGER NOT NULL REFERENCES item(id),
  warehouse_id INTEGER NOT NULL REFERENCES warehouse(id), qty REAL NOT NULL, unit_price_tmt REAL NOT NULL,
  line_total_tmt REAL NOT NULL, unit_cost_tmt REAL NOT NULL DEFAULT 0, unit_cost_usd REAL NOT NULL DEFAULT 0,
  line_cogs_tmt REAL NOT NULL DEFAULT 0, line_cogs_usd REAL NOT NULL DEFAULT 0, notes TEXT);
)SQL",
     "INSERT INTO sales_return(id, doc_no, customer_id, doc_date, total_tmt, status, store_id) "
     "VALUES (4, 'SR-1', 1, '2024-01-05', 12, 'posted', 1);"
     "INSERT INTO sales_return_line(id, return_id, item_id, warehouse_id, qty, unit_price_tmt, line_total_tmt) "
     "VALUES (8, 4, 1, 1, 2, 6, 12);",
     "INSERT INTO sales_return(doc_no, customer_id, doc_date, status) VALUES ('D', 1, '2024-01-06', 'draft')",
     "  [migrate] sales_return CHECK constraint widened to allow 'draft'\n"},
    {"purchase_return",
     R"SQL(
DROP TABLE purchase_return_lot_alloc; DROP TABLE purchase_return_line; DROP TABLE purchase_return;
CREATE TABLE purchase_return (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
  supplier_id INTEGER NOT NULL REFERENCES party(id), doc_date TEXT NOT NULL, total_tmt REAL NOT NULL DEFAULT 0,
  refund_method TEXT NOT NULL, refund_account_id INTEGER, ap_applied_tmt REAL NOT NULL DEFAULT 0,
  cash_received_tmt REAL NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')), notes TEXT, user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE purchase_return_line (id INTEGER PRIMARY KEY,
  return_id INTEGER NOT NULL REFERENCES purchase_return(id) ON DELETE CASCADE, item_id INTEGER NOT NULL,
  warehouse_id INTEGER NOT NULL, qty REAL NOT NULL, unit_cost_tmt REAL NOT NULL, line_total_tmt REAL NOT NULL, notes TEXT);
CREATE TABLE purchase_return_lot_alloc (id INTEGER PRIMARY KEY,
  return_line_id INTEGER NOT NULL REFERENCES purchase_return_line(id) ON DELETE CASCADE,
  lot_id INTEGER NOT NULL REFERENCES lot(id), qty REAL NOT NULL, unit_cost_tmt REAL NOT NULL);
)SQL",
     "INSERT INTO purchase_return(id, doc_no, supplier_id, doc_date, total_tmt, refund_method, ap_applied_tmt) "
     "VALUES (3, 'PR-1', 1, '2024-01-05', 10, 'ap', 10);"
     "INSERT INTO purchase_return_line(id, return_id, item_id, warehouse_id, qty, unit_cost_tmt, line_total_tmt) "
     "VALUES (6, 3, 1, 1, 1, 10, 10);"
     "INSERT INTO purchase_return_lot_alloc(id, return_line_id, lot_id, qty, unit_cost_tmt) VALUES (11, 6, 1, 1, 10);",
     "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, refund_method, status) "
     "VALUES ('D', 1, '2024-01-06', 'ap', 'draft')",
     "  [migrate] purchase_return CHECK constraint widened to allow 'draft'\n"},
};

TEST_F(RebuildTest, ReturnTablesAcceptDraftsAfterwardsWithTheirDocumentsKept) {
  add_basics();
  for (const auto& c : kReturnCases) {
    // Each table is tried both empty and with rows. old_shape recreates the old tables in each
    // round, so every round starts from the older shape.
    for (bool with_rows : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_rows ? " with rows" : " empty"));
      old_shape(c.old_sql);
      if (with_rows) db.exec(c.rows);
      const std::string line = std::string(c.name) + "_line";
      // Comparing only the columns present before migrate lets the line tables gain new columns,
      // such as condition, without failing the comparison.
      const auto cols = columns_of(c.name), line_cols = columns_of(line);
      const std::string before = rows_of(c.name, cols) + rows_of(line, line_cols);
      ASSERT_FALSE(accepts(c.draft_insert));

      std::string log = migrate_logged();

      EXPECT_NE(log.find(c.log), std::string::npos) << log;
      EXPECT_TRUE(accepts(c.draft_insert));
      // Shared columns keep their values; lines gain the columns of the current shape.
      EXPECT_EQ(rows_of(c.name, cols) + rows_of(line, line_cols), before);
      EXPECT_EQ(scalar(db, std::string("SELECT COUNT(*) FROM ") + c.name), with_rows ? 1 : 0);
      EXPECT_EQ(scalar(db, std::string("SELECT COUNT(*) FROM ") + c.name + "_line"), with_rows ? 1 : 0);
      expect_healthy(db);
    }
  }
  EXPECT_EQ(text(db, "SELECT condition FROM sales_return_line WHERE id = 8"), "ok");
  EXPECT_EQ(scalar(db, "SELECT return_id FROM sales_return_line WHERE id = 8"), 4);
  EXPECT_EQ(scalar(db, "SELECT return_line_id FROM purchase_return_lot_alloc WHERE id = 11"), 6);
  EXPECT_TRUE(object_named(db, "ix_sret_customer"));
  EXPECT_TRUE(object_named(db, "ix_pret_date"));
  EXPECT_TRUE(object_named(db, "trg_sales_return_store"));
}

// An older stock_count whose status CHECK lacks 'draft', whose doc_no may be NULL, and whose
// warehouse_id has no REFERENCES clause.
const char* const kCountBeforeDrafts = R"SQL(
DROP TABLE stock_count;
CREATE TABLE stock_count (id INTEGER PRIMARY KEY, doc_no TEXT, warehouse_id INTEGER NOT NULL, doc_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')), shrink_tmt REAL NOT NULL DEFAULT 0,
  surplus_tmt REAL NOT NULL DEFAULT 0, notes TEXT, user_id INTEGER, created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE INDEX ix_count_date ON stock_count(doc_date);
)SQL";

// Inserts stock counts from a raw VALUES list over id, doc_no, warehouse_id, doc_date and
// shrink_tmt.
void add_count(Db& db, const char* values) {
  db.exec(std::string("INSERT INTO stock_count(id, doc_no, warehouse_id, doc_date, shrink_tmt) VALUES ") + values);
}

TEST_F(RebuildTest, StockCountsKeepTheirLinesAndAllocations) {
  add_basics();
  old_shape(kCountBeforeDrafts);
  add_count(db, "(5, 'SC-1', 1, '2024-02-01', 3.5)");
  // A count line with variance -1 (4 counted against 5 on the books) and one allocation that
  // references it.
  db.exec("INSERT INTO stock_count_line(id, count_id, item_id, book_qty, counted_qty, variance) VALUES (9, 5, 1, 5, 4, -1)");
  db.exec("INSERT INTO stock_count_alloc(id, count_line_id, lot_id, qty_delta) VALUES (2, 9, 1, -1)");
  const auto cols = columns_of("stock_count");
  const std::string before = rows_of("stock_count", cols);

  std::string log = migrate_logged();

  EXPECT_NE(log.find("  [migrate] stock_count CHECK constraint widened to allow 'draft' (existing counts + lines + "
                     "allocs preserved)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(rows_of("stock_count", cols), before);
  // The line still belongs to count 5, and its allocation is kept.
  EXPECT_EQ(column(db, "SELECT count_id FROM stock_count_line"), std::vector<std::string>{"5"});
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM stock_count_alloc"), 1);
  EXPECT_TRUE(accepts("INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status) VALUES ('D', 1, '2024-02-02', 'draft')"));
  EXPECT_TRUE(object_named(db, "ix_count_date"));
  // The current shape refers to the warehouse, so deleting it is refused now.
  EXPECT_THROW(db.exec("DELETE FROM warehouse WHERE id = 1"), SQLite::Exception);
  // foreign_keys is back on after the rebuild, which is why the warehouse delete just above fails.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  expect_healthy(db);
}

// Whatever stops a rebuild part-way, the old table stays exactly as it was and nothing is left behind.
TEST_F(RebuildTest, AFailedRebuildLeavesTheOldTableInPlace) {
  add_basics();
  struct Case {
    const char* name;
    const char* rows;
    const char* message;
  };
  // In the first case, warehouse 42 does not exist, so the post-rebuild foreign key check fails.
  // In the second, a NULL doc_no breaks the NOT NULL of the current shape while rows are copied.
  const Case cases[] = {
      {"a count of a warehouse that is gone", "(5, 'SC-1', 42, '2024-02-01', 0)",
       "stock_count rebuild broke FK integrity: stock_count row 5 -> warehouse"},
      {"a count without a number", "(5, NULL, 1, '2024-02-01', 0)", "NOT NULL constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    old_shape(kCountBeforeDrafts);
    add_count(db, c.rows);
    // A line pointing at count 5 shows that child rows also survive a failed rebuild.
    db.exec("INSERT INTO stock_count_line(id, count_id, item_id) VALUES (9, 5, 1)");
    const std::string sql = text(db, "SELECT sql FROM sqlite_master WHERE name = 'stock_count'");
    const std::string rows = rows_of("stock_count", columns_of("stock_count")) + rows_of("stock_count_line", columns_of("stock_count_line"));
    try {
      migrate_logged();
      // Reached only if migrate returns normally, which records a failure.
      ADD_FAILURE() << "migrate succeeded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(text(db, "SELECT sql FROM sqlite_master WHERE name = 'stock_count'"), sql);
    EXPECT_EQ(rows_of("stock_count", columns_of("stock_count")) + rows_of("stock_count_line", columns_of("stock_count_line")), rows);
    EXPECT_TRUE(object_named(db, "ix_count_date"));
    EXPECT_FALSE(object_named(db, "stock_count__rebuild"));
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(db, "PRAGMA legacy_alter_table"), 0);
    EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
    db.exec("DELETE FROM stock_count_line");
  }
}

// Orphans an earlier version left elsewhere are not the rebuild's doing and do not block it.
TEST_F(RebuildTest, OlderForeignKeyDamageElsewhereDoesNotBlockARebuild) {
  add_basics();
  // A sale line pointing at a sale 99 that does not exist is inserted with foreign keys off.
  old_shape("INSERT INTO sale_line(id, sale_id, item_id, warehouse_id, qty) VALUES (1, 99, 1, 1, 1)");
  old_shape(kCountBeforeDrafts);
  add_count(db, "(5, 'SC-1', 1, '2024-02-01', 0)");
  // The stock_count rebuild still succeeds. The orphan stays in place, and foreign_key_check
  // reports only sale_line afterwards.
  EXPECT_NO_THROW(migrate_logged());
  EXPECT_NE(text(db, "SELECT sql FROM sqlite_master WHERE name = 'stock_count'").find("'draft'"), std::string::npos);
  EXPECT_EQ(column(db, "SELECT \"table\" FROM pragma_foreign_key_check()"), std::vector<std::string>{"sale_line"});
}

}  // namespace
}  // namespace qb::test
