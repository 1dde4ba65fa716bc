// The shape of a company database: constraints, views and triggers as the rest of the system relies on them.
#include <gtest/gtest.h>

#include "store/store.h"
#include "store_fixture.h"

namespace qb::test {
namespace {

// Members are built in declaration order, so dir exists before path names a file in it, and path
// is set before fresh_db opens it; reordering them would read a member not yet built.
class SchemaTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir.path() / "company.db";
  Db db = fresh_db(path);

  // Seeds row id 1 in party, account and warehouse and items 1 and 2, so later inserts that name
  // customer, supplier, account, item or warehouse 1 have a row to point at.
  void add_basics() {
    db.exec("INSERT INTO party(id, code, type, name) VALUES (1, 'C1', 'C', 'Customer')");
    db.exec("INSERT INTO account(id, code, name, kind, currency) VALUES (1, 'CASH', 'Cash', 'cash', 'USD')");
    db.exec("INSERT INTO item(id, code, name) VALUES (1, 'A', 'Apple'), (2, 'B', 'Bread')");
    db.exec("INSERT INTO warehouse(id, code, name) VALUES (1, 'MAIN', 'Main')");
  }
};

// Executing the base script again over a database that fresh_db already built and migrated must
// change no listed object and no row, so the script has to tolerate objects that already exist.
TEST_F(SchemaTest, BaseScriptRunsAgainWithoutChange) {
  std::string before = dump(db);
  db.exec(base_schema());
  expect_same_dump(dump(db), before);
}

// Two NULL barcodes coexist while a second '123' is refused; the count of 3 shows the refused row
// left nothing behind.
TEST_F(SchemaTest, BarcodesAreUniqueButMayBeNull) {
  db.exec("INSERT INTO item(code, name, barcode) VALUES ('A', 'Apple', NULL), ('B', 'Bread', NULL)");
  db.exec("INSERT INTO item(code, name, barcode) VALUES ('C', 'Cheese', '123')");
  EXPECT_THROW(db.exec("INSERT INTO item(code, name, barcode) VALUES ('D', 'Dates', '123')"), SQLite::Exception);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM item"), 3);
}

// 'ALI' clashes with 'ali', so uniqueness on username ignores letter case.
TEST_F(SchemaTest, UsernamesAreUniqueWhateverTheirCase) {
  db.exec("INSERT INTO app_user(username, role) VALUES ('ali', 'cashier')");
  EXPECT_THROW(db.exec("INSERT INTO app_user(username, role) VALUES ('ALI', 'viewer')"), SQLite::Exception);
}

// A live document's reference is taken; a reversed one's may be used again.
TEST_F(SchemaTest, ExternalReferenceIsUniqueAmongLiveDocuments) {
  add_basics();
  struct Case {
    const char* table;
    const char* insert;  // one document with external_ref 'R' and the status bound as ?1
  };
  // Every statement takes the status as ?1 and the document number as ?2, so one text serves each
  // status and each document gets its own number.
  const Case cases[] = {
      {"sale", "INSERT INTO sale(doc_no, customer_id, status, external_ref) VALUES (?2, 1, ?1, 'R')"},
      {"purchase", "INSERT INTO purchase(doc_no, supplier_id, status, external_ref) VALUES (?2, 1, ?1, 'R')"},
      {"payment",
       "INSERT INTO payment(doc_no, account_id, direction, doc_date, amount_tmt, method, status, external_ref) "
       "VALUES (?2, 1, 'in', '2024-01-01', 5, 'cash', ?1, 'R')"},
      {"sales_return",
       "INSERT INTO sales_return(doc_no, customer_id, doc_date, status, external_ref) "
       "VALUES (?2, 1, '2024-01-01', ?1, 'R')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto insert = [&](const char* status, const char* doc_no) {
      SQLite::Statement q(db, c.insert);
      q.bind(1, status);
      q.bind(2, doc_no);
      q.exec();
    };
    // Trace per table: D1 reversed holds 'R' without taking it, D2 posted takes it, and D3 posted
    // clashes with D2; the count of 2 is D1 and D2.
    insert("reversed", "D1");
    insert("posted", "D2");  // the reversed document's reference is free again
    EXPECT_THROW(insert("posted", "D3"), SQLite::Exception);
    EXPECT_EQ(scalar(db, std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE external_ref = 'R'"), 2);
  }
  // Two parties may not share 'X'; two items with NULL references are accepted, which exec shows
  // by not throwing.
  db.exec("INSERT INTO party(code, name, external_ref) VALUES ('P1', 'One', 'X')");
  EXPECT_THROW(db.exec("INSERT INTO party(code, name, external_ref) VALUES ('P2', 'Two', 'X')"), SQLite::Exception);
  db.exec("INSERT INTO item(code, name, external_ref) VALUES ('I1', 'One', NULL), ('I2', 'Two', NULL)");
}

TEST_F(SchemaTest, LotQuantityCannotSinkBelowTheFloor) {
  add_basics();
  struct Case {
    double from, to;
    bool accepted;
  };
  // Each case moves one lot between two quantities: a lot already under the floor may rise (-2 to
  // -1) but not sink (-1 to -2), a drop to a tiny negative like -0.00005 passes while -0.5 fails,
  // and zero is allowed.
  const Case cases[] = {{-2, -1, true}, {-1, -2, false}, {3, -0.00005, true}, {3, -0.5, false}, {5, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    db.exec("DELETE FROM lot");
    // Lots below the floor exist only in books from before the guard.
    db.exec("DROP TRIGGER trg_lot_no_negative_insert");
    SQLite::Statement ins(db, "INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining) VALUES (1, 1, 1, 0, ?)");
    ins.bind(1, c.from);
    ins.exec();
    migrate(db);  // puts the insert guard back
    SQLite::Statement upd(db, "UPDATE lot SET qty_remaining = ? WHERE id = 1");
    upd.bind(1, c.to);
    if (c.accepted) {
      EXPECT_NO_THROW(upd.exec());
    } else {
      // A refused update has to fail with the trigger's own message, so a refusal from some other
      // constraint does not pass.
      try {
        upd.exec();
        ADD_FAILURE() << "update accepted";
      } catch (const SQLite::Exception& e) {
        EXPECT_STREQ(e.what(), "inventory cannot go negative");
      }
    }
  }
  // The insert guard on its own: -0.001 is refused while -0.00001 gets through.
  EXPECT_THROW(db.exec("INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining) VALUES (1, 1, 0, -0.001)"),
               SQLite::Exception);
  EXPECT_NO_THROW(db.exec("INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining) VALUES (1, 1, 0, -0.00001)"));
}

TEST_F(SchemaTest, EveryItemChangeRaisesItsMasterVersionAboveAllOthers) {
  db.exec("INSERT INTO item(code, name) VALUES ('A', 'Apple'), ('B', 'Bread'), ('C', 'Cheese')");
  // Each insert takes the next version, 1 to 3; updating A lifts it to 4, one above the highest,
  // and 3 distinct versions show no two items share one.
  EXPECT_EQ(column(db, "SELECT mver FROM item ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
  db.exec("UPDATE item SET name = 'Green apple' WHERE code = 'A'");
  EXPECT_EQ(scalar(db, "SELECT mver FROM item WHERE code = 'A'"), 4);
  db.exec("UPDATE item SET retail_tmt = 2 WHERE code = 'B'");
  EXPECT_EQ(text(db, "SELECT code FROM item ORDER BY mver DESC LIMIT 1"), "B");
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT mver) FROM item"), 3);
}

// Rows inserted without a store belong to the acting user's store, else to the first active store.
TEST_F(SchemaTest, NewRowsAreAttributedToTheCurrentStore) {
  add_basics();
  // Store 2 is inactive and 3 active, while MAIN already exists in the fresh database.
  db.exec("INSERT INTO store(id, code, name, active) VALUES (2, 'OLD', 'Closed', 0), (3, 'NORTH', 'North', 1)");
  const int64_t main_store = scalar(db, "SELECT id FROM store WHERE code = 'MAIN'");
  // With store 2 inactive, the fallback to the first active store picks MAIN only if its id is
  // below 3, which this asserts before the cases rely on it.
  ASSERT_LT(main_store, 3);
  struct Case {
    const char* table;
    const char* insert;  // store_id bound as ?1
  };
  // hex(randomblob(6)) gives each insert a new code, username or document number, so three inserts
  // per table clash on no unique column.
  const Case cases[] = {
      {"warehouse", "INSERT INTO warehouse(code, name, store_id) VALUES (hex(randomblob(6)), 'W', ?1)"},
      {"account", "INSERT INTO account(code, name, kind, store_id) VALUES (hex(randomblob(6)), 'A', 'cash', ?1)"},
      {"app_user", "INSERT INTO app_user(username, role, store_id) VALUES (hex(randomblob(6)), 'cashier', ?1)"},
      {"sale", "INSERT INTO sale(doc_no, customer_id, status, store_id) VALUES (hex(randomblob(6)), 1, 'posted', ?1)"},
      {"cash_move", "INSERT INTO cash_move(account_id, direction, amount_tmt, store_id) VALUES (1, 'in', 1, ?1)"},
      {"purchase", "INSERT INTO purchase(doc_no, supplier_id, status, store_id) VALUES (hex(randomblob(6)), 1, 'posted', ?1)"},
      {"gl_entry", "INSERT INTO gl_entry(coa_code, debit_tmt, store_id) VALUES ('1000', 1, ?1)"},
      {"payment",
       "INSERT INTO payment(doc_no, account_id, direction, doc_date, amount_tmt, method, store_id) "
       "VALUES (hex(randomblob(6)), 1, 'in', '2024-01-01', 1, 'cash', ?1)"},
      {"sales_return",
       "INSERT INTO sales_return(doc_no, customer_id, doc_date, store_id) VALUES (hex(randomblob(6)), 1, '2024-01-01', ?1)"},
  };
  DbScope scope;
  // Inserts go through conn, opened with &scope, and the cases expect scope.current_store at the
  // time of each insert to decide the store given to rows that name none.
  Db conn = open_connection(path, &scope);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto insert = [&](std::optional<int64_t> store) {
      SQLite::Statement q(conn, c.insert);
      if (store) q.bind(1, *store);
      else q.bind(1);
      q.exec();
      // last_insert_rowid is per connection, so the row read back is the one just inserted through
      // conn.
      return scalar(conn, std::string("SELECT store_id FROM ") + c.table + " WHERE rowid = last_insert_rowid()");
    };
    // Trace: with current store 3 an unnamed row gets 3, a row naming inactive store 2 keeps 2,
    // and with no current store it falls back to MAIN.
    scope.current_store = 3;
    EXPECT_EQ(insert(std::nullopt), 3);
    EXPECT_EQ(insert(int64_t{2}), 2);  // a named store is kept
    scope.current_store.reset();
    EXPECT_EQ(insert(std::nullopt), main_store);
  }
}

TEST_F(SchemaTest, WithoutAnyStoreNewRowsStayUnattributed) {
  add_basics();
  // With no store rows there is nothing to fall back to, so store_id stays NULL, which text
  // renders as the word NULL.
  db.exec("DELETE FROM store");
  db.exec("INSERT INTO cash_move(account_id, direction, amount_tmt) VALUES (1, 'in', 5)");
  EXPECT_EQ(text(db, "SELECT store_id FROM cash_move"), "NULL");
}

TEST_F(SchemaTest, StockOnHandLeavesOutPairsAtExactlyZero) {
  add_basics();
  db.exec("INSERT INTO warehouse(id, code, name) VALUES (2, 'SHOP', 'Shop')");
  // Item A at MAIN: 5 at 2 plus 3 at 4 gives 8 on hand worth 22; both B pairs net to exactly 0 and
  // are left out.
  db.exec(
      "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd) VALUES "
      "(1, 1, 5, 5, 2, 0.1), (1, 1, 3, 3, 4, 0.2), (2, 1, 1, 0, 9, 1), (2, 2, 0, 0, 1, 1)");
  // The lot at -2 needs the insert guard gone; A at SHOP then shows -2 worth -6, so negatives are
  // listed and only exact zero is dropped.
  db.exec("DROP TRIGGER trg_lot_no_negative_insert");
  db.exec("INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt) VALUES (1, 2, 0, -2, 3)");
  EXPECT_EQ(column(db,
                   "SELECT item_code || '@' || warehouse_code || ' ' || qty_on_hand || ' ' || value_tmt "
                   "FROM v_stock_on_hand ORDER BY item_id, warehouse_id"),
            (std::vector<std::string>{"A@MAIN 8.0 22.0", "A@SHOP -2.0 -6.0"}));
}

TEST_F(SchemaTest, BalanceViewsListEveryPartyAndAccount) {
  add_basics();
  db.exec("INSERT INTO party(id, code, type, name) VALUES (2, 'S1', 'S', 'Supplier')");
  db.exec("INSERT INTO ledger(party_id, debit_tmt, credit_tmt) VALUES (1, 50, 0), (1, 0, 20)");
  db.exec("INSERT INTO cash_move(account_id, direction, amount_tmt) VALUES (1, 'in', 100), (1, 'out', 30)");
  db.exec("INSERT INTO account(id, code, name, kind) VALUES (2, 'BANK', 'Bank', 'bank')");
  // C1 nets 50 - 20 = 30 and CASH 100 - 30 = 70; S1 and BANK have no movements and still show 0.0
  // rather than being left out.
  EXPECT_EQ(column(db, "SELECT code || ' ' || balance_tmt FROM v_party_balance ORDER BY id"),
            (std::vector<std::string>{"C1 30.0", "S1 0.0"}));
  EXPECT_EQ(column(db, "SELECT code || ' ' || balance_tmt FROM v_cash_position ORDER BY id"),
            (std::vector<std::string>{"CASH 70.0", "BANK 0.0"}));
}

}  // namespace
}  // namespace qb::test
