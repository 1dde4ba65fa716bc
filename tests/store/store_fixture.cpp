/*
 * Builds the databases the store tests run on and turns them into text that can be compared.
 * base_schema takes the schema text once from a config made in a temporary directory; fresh_db
 * executes it and then migrate, while db_from_sql loads older SQL such as kEarlyBooksSql with no
 * migration at all. dump renders every listed object and every row with typed cells, shape renders
 * only object names and column sets, and expect_same_dump reports the lines two dumps do not
 * share. scalar, text and column each run one query, and expect_healthy checks integrity and
 * foreign keys.
 */
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "store/store.h"

namespace qb::test {

// A function-local static, so the lambda runs once per process and later calls return the same
// string; the TempDir lives only while the config is made, and only schema_sql is kept.
const std::string& base_schema() {
  static const std::string sql = [] {
    TempDir dir;
    return make_config(dir.path()).schema_sql;
  }();
  return sql;
}

Db fresh_db(const std::filesystem::path& path) {
  Db db = open_connection(path);
  db.exec(base_schema());
  migrate(db);
  return db;
}

// No migrate runs, so the file keeps exactly the shape the given SQL creates.
Db db_from_sql(const std::filesystem::path& path, const std::string& sql) {
  Db db = open_connection(path);
  db.exec(sql);
  return db;
}

// The rows hold cases later code has to handle: items 1 to 3 share barcode '555', item 4's is
// blanks and item 5's empty; party 3's ledger rows are dated out of id order and store 0 and 999
// where the running sums by date are 30 then 10; lot 1 holds 8 of 10 after the 2 allocated to sale
// 1.
const char* const kEarlyBooksSql = R"SQL(
CREATE TABLE app_setting (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE app_user (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, full_name TEXT, role TEXT,
  password_hash TEXT, active INTEGER DEFAULT 1, created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE audit (id INTEGER PRIMARY KEY, at TEXT DEFAULT (datetime('now')), user_id INTEGER,
  action TEXT NOT NULL, table_name TEXT, row_id INTEGER, notes TEXT);
CREATE TABLE coa (code TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT, parent_code TEXT, active INTEGER DEFAULT 1);
CREATE TABLE account (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, kind TEXT,
  currency TEXT, active INTEGER DEFAULT 1);
CREATE TABLE cash_move (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES account(id), direction TEXT,
  amount_tmt REAL NOT NULL, source_table TEXT, source_id INTEGER, dated_at TEXT, notes TEXT);
CREATE TABLE gl_entry (id INTEGER PRIMARY KEY, dated_at TEXT, coa_code TEXT NOT NULL,
  debit_tmt REAL NOT NULL DEFAULT 0, credit_tmt REAL NOT NULL DEFAULT 0, source_table TEXT, source_id INTEGER, memo TEXT);
CREATE TABLE fx_rate (id INTEGER PRIMARY KEY, effective_from TEXT NOT NULL, currency TEXT NOT NULL,
  tmt_per_unit REAL NOT NULL, source TEXT, UNIQUE (effective_from, currency));
CREATE TABLE shareholder (code TEXT PRIMARY KEY, name TEXT, share_pct REAL, capital_invested REAL, currency TEXT);
CREATE TABLE party (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, type TEXT, name TEXT NOT NULL, phone TEXT,
  address TEXT, tax_id TEXT, credit_limit_tmt REAL DEFAULT 0, active INTEGER DEFAULT 1);
CREATE TABLE ledger (id INTEGER PRIMARY KEY, party_id INTEGER NOT NULL REFERENCES party(id), dated_at TEXT,
  source_table TEXT, source_id INTEGER, debit_tmt REAL DEFAULT 0, credit_tmt REAL DEFAULT 0, balance_tmt REAL, notes TEXT);
CREATE TABLE item (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, barcode TEXT, uom TEXT,
  brand TEXT, category TEXT, retail_tmt REAL DEFAULT 0, wholesale_tmt REAL DEFAULT 0, min_price_tmt REAL DEFAULT 0,
  active INTEGER DEFAULT 1);
CREATE TABLE warehouse (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, active INTEGER DEFAULT 1);
CREATE TABLE lot (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL REFERENCES item(id),
  warehouse_id INTEGER NOT NULL REFERENCES warehouse(id), qty_received REAL, qty_remaining REAL, unit_cost_tmt REAL,
  unit_cost_usd REAL, fx_rate REAL, supplier_id INTEGER REFERENCES party(id), purchase_id INTEGER,
  purchase_line_id INTEGER, received_at TEXT, is_seed INTEGER DEFAULT 0, notes TEXT);
CREATE TABLE purchase (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, supplier_id INTEGER NOT NULL REFERENCES party(id),
  doc_date TEXT, currency TEXT, fx_rate REAL, pay_account_id INTEGER, paid_tmt REAL, total_tmt REAL DEFAULT 0,
  total_usd REAL DEFAULT 0, status TEXT, notes TEXT, user_id INTEGER REFERENCES app_user(id),
  created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE purchase_line (id INTEGER PRIMARY KEY, purchase_id INTEGER NOT NULL REFERENCES purchase(id),
  item_id INTEGER NOT NULL REFERENCES item(id), warehouse_id INTEGER NOT NULL REFERENCES warehouse(id), qty REAL,
  unit_cost_ccy REAL, unit_cost_tmt REAL, unit_cost_usd REAL, line_total_tmt REAL, lot_id INTEGER);
CREATE TABLE sale (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, customer_id INTEGER NOT NULL REFERENCES party(id),
  doc_date TEXT, fx_rate REAL, status TEXT, cashier_id INTEGER REFERENCES app_user(id), notes TEXT,
  subtotal_tmt REAL DEFAULT 0, discount_tmt REAL DEFAULT 0, total_tmt REAL DEFAULT 0, total_usd REAL DEFAULT 0,
  cogs_tmt REAL DEFAULT 0, cogs_usd REAL DEFAULT 0, paid_tmt REAL DEFAULT 0, created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE sale_line (id INTEGER PRIMARY KEY, sale_id INTEGER NOT NULL REFERENCES sale(id),
  item_id INTEGER NOT NULL REFERENCES item(id), warehouse_id INTEGER NOT NULL REFERENCES warehouse(id), qty REAL,
  unit_price_tmt REAL, discount_tmt REAL, line_total_tmt REAL, line_cogs_tmt REAL DEFAULT 0, line_cogs_usd REAL DEFAULT 0);
CREATE TABLE sale_lot_alloc (id INTEGER PRIMARY KEY, sale_line_id INTEGER NOT NULL REFERENCES sale_line(id),
  lot_id INTEGER NOT NULL REFERENCES lot(id), qty REAL, unit_cost_tmt REAL, unit_cost_usd REAL);
CREATE TABLE sale_payment (id INTEGER PRIMARY KEY, sale_id INTEGER NOT NULL REFERENCES sale(id),
  account_id INTEGER REFERENCES account(id), method TEXT, amount_tmt REAL);
CREATE TABLE payment (id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, party_id INTEGER REFERENCES party(id),
  account_id INTEGER NOT NULL REFERENCES account(id), direction TEXT NOT NULL, doc_date TEXT NOT NULL,
  amount_tmt REAL NOT NULL, method TEXT NOT NULL, ref TEXT, notes TEXT, user_id INTEGER REFERENCES app_user(id),
  status TEXT NOT NULL DEFAULT 'posted', created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE employee (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, full_name TEXT NOT NULL, phone TEXT,
  position TEXT, monthly_salary_tmt REAL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, hired_at TEXT, notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')));

INSERT INTO app_setting VALUES ('schema_version', '0.7'), ('shop_name', 'Old Shop');
INSERT INTO app_user(id, username, full_name, role, password_hash) VALUES
  (1, 'boss', 'The Boss', 'admin', 'x'), (2, 'kassa', 'Till', 'cashier', 'x');
INSERT INTO coa(code, name, type) VALUES ('1000', 'Cash & equivalents', 'Asset'), ('4000', 'Sales revenue', 'Income'),
  ('1300', 'Inventory at cost (FIFO)', 'Asset'), ('5000', 'Cost of goods sold', 'Expense'),
  ('3300', 'FX translation reserve', 'Equity');
INSERT INTO account(id, code, name, kind, currency) VALUES (1, 'CASH', 'Cash', 'cash', 'TMT');
INSERT INTO warehouse(id, code, name) VALUES (1, 'MAIN', 'Main warehouse'), (2, 'SHOP', 'Shop floor');
INSERT INTO party(id, code, type, name) VALUES (1, 'WALK-IN', 'C', 'Walk-in customer'), (2, 'S1', 'S', 'Supplier'),
  (3, 'C1', 'C', 'Customer');
INSERT INTO item(id, code, name, barcode, min_price_tmt) VALUES (1, 'A', 'Apple', '555', 1), (2, 'B', 'Bread', '555', 1),
  (3, 'C', 'Cheese', '555', 1), (4, 'D', 'Dates', '   ', 1), (5, 'E', 'Eggs', '', 1), (6, 'F', 'Figs', '777', 1);
INSERT INTO purchase(id, doc_no, supplier_id, doc_date, currency, fx_rate, paid_tmt, total_tmt, status, user_id)
  VALUES (1, 'P-20240101-0001', 2, '2024-01-01', 'TMT', 1, 0, 100, 'posted', 1);
INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, fx_rate,
  supplier_id, purchase_id, received_at) VALUES (1, 1, 1, 10, 8, 10, 0.5, 20, 2, 1, '2024-01-01');
INSERT INTO purchase_line(id, purchase_id, item_id, warehouse_id, qty, unit_cost_tmt, line_total_tmt, lot_id)
  VALUES (1, 1, 1, 1, 10, 10, 100, 1);
INSERT INTO sale(id, doc_no, customer_id, doc_date, status, cashier_id, total_tmt, paid_tmt)
  VALUES (1, 'S-20240102-0001', 3, '2024-01-02', 'posted', 2, 30, 0);
INSERT INTO sale_line(id, sale_id, item_id, warehouse_id, qty, unit_price_tmt, line_total_tmt) VALUES (1, 1, 1, 1, 2, 15, 30);
INSERT INTO sale_lot_alloc(id, sale_line_id, lot_id, qty, unit_cost_tmt) VALUES (1, 1, 1, 2, 10);
INSERT INTO payment(id, doc_no, party_id, account_id, direction, doc_date, amount_tmt, method, user_id)
  VALUES (1, 'PAY-20240103-0001', 3, 1, 'in', '2024-01-03', 20, 'cash', 1);
INSERT INTO cash_move(id, account_id, direction, amount_tmt, source_table, source_id, dated_at)
  VALUES (1, 1, 'in', 20, 'payment', 1, '2024-01-03');
INSERT INTO gl_entry(id, dated_at, coa_code, debit_tmt, credit_tmt, source_table, source_id)
  VALUES (1, '2024-01-02', '1200', 30, 0, 'sale', 1), (2, '2024-01-02', '4000', 0, 30, 'sale', 1);
INSERT INTO ledger(id, party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt)
  VALUES (1, 3, '2024-01-03', 'payment', 1, 0, 20, 999), (2, 3, '2024-01-02', 'sale', 1, 30, 0, 0),
         (3, 2, '2024-01-01', 'purchase', 1, 0, 100, 5);
INSERT INTO employee(id, code, full_name) VALUES (1, 'E-0001', 'Worker');
)SQL";

namespace {

// Tags each value with its type, so integer 1, real 1.0 and text '1' print as i1, r1 and '1' and a
// change of storage type shows in a dump; 17 significant digits make distinct doubles print
// differently.
std::string cell(const SQLite::Column& c) {
  if (c.isNull()) return "NULL";
  if (c.isInteger()) return "i" + std::to_string(c.getInt64());
  if (c.isFloat()) {
    std::ostringstream o;
    o.precision(17);
    o << c.getDouble();
    return "r" + o.str();
  }
  return "'" + c.getString() + "'";
}

}  // namespace

std::string dump(Db& db) {
  std::ostringstream out;
  std::vector<std::string> tables;
  // COALESCE keeps objects with no SQL text, such as automatic indexes, in the listing with an
  // empty body instead of a NULL.
  SQLite::Statement objs(db,
                         "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master "
                         "WHERE name <> 'v_stock_on_hand' ORDER BY type, name");
  while (objs.executeStep()) {
    out << objs.getColumn(0).getString() << ' ' << objs.getColumn(1).getString() << " on "
        << objs.getColumn(2).getString() << ": " << objs.getColumn(3).getString() << '\n';
    // rfind at position 0 matches only at the start, so this is a prefix test that skips internal
    // sqlite_ tables; indexes, triggers and views add their SQL but no rows.
    if (objs.getColumn(0).getString() == "table" && objs.getColumn(1).getString().rfind("sqlite_", 0) != 0)
      tables.push_back(objs.getColumn(1).getString());
  }
  for (const auto& t : tables) {
    out << "== " << t << '\n';
    // Sorted: the row set matters, not where a replaced row landed.
    std::vector<std::string> lines;
    // The name is double-quoted so that a table named like a keyword still selects.
    SQLite::Statement rows(db, "SELECT * FROM \"" + t + "\"");
    while (rows.executeStep()) {
      std::string line;
      // Columns are joined with '|' in table order, so a row of integer 5 and NULL prints as
      // i5|NULL.
      for (int i = 0; i < rows.getColumnCount(); ++i) line += (i ? "|" : "") + cell(rows.getColumn(i));
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out << l << '\n';
  }
  return out.str();
}

// Compares structure only: objects whose sql is NULL are skipped and a table's column names are
// sorted, so a column added at the end by ALTER TABLE matches the same column declared in the
// middle.
std::vector<std::string> shape(Db& db) {
  std::vector<std::string> out;
  SQLite::Statement objs(db,
                         "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                         "AND sql IS NOT NULL ORDER BY type, name");
  while (objs.executeStep()) {
    std::string type = objs.getColumn(0).getString(), name = objs.getColumn(1).getString();
    std::string entry = type + ":" + name;
    if (type == "table") {
      auto cols = column(db, "SELECT name FROM pragma_table_info('" + name + "')");
      std::sort(cols.begin(), cols.end());
      for (const auto& c : cols) entry += " " + c;
    }
    out.push_back(entry);
  }
  return out;
}

// Reads the first column of the first row as an integer; an empty result throws with the SQL in
// the message rather than returning a value.
int64_t scalar(Db& db, const std::string& sql) {
  SQLite::Statement q(db, sql);
  if (!q.executeStep()) throw std::runtime_error("no row: " + sql);
  return q.getColumn(0).getInt64();
}

// Like scalar but as text, with SQL NULL turned into the word NULL so callers compare against a
// plain string.
std::string text(Db& db, const std::string& sql) {
  SQLite::Statement q(db, sql);
  if (!q.executeStep()) throw std::runtime_error("no row: " + sql);
  return q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString();
}

// Every row's first column, NULL as the word NULL; no rows gives an empty vector rather than an
// exception.
std::vector<std::string> column(Db& db, const std::string& sql) {
  std::vector<std::string> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) out.push_back(q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString());
  return out;
}

// Equal strings return at once. Otherwise both sides are split into lines, sorted and compared as
// multisets, so a line present twice in got and once in want is listed once with +; lines only in
// got get +, lines only in want get -.
void expect_same_dump(const std::string& got, const std::string& want) {
  if (got == want) return;
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  // Dumps that differ only in line order give two empty lists, and the failure is still added.
  auto a = split(got), b = split(want);
  std::vector<std::string> only_got, only_want;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_got));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_want));
  std::string msg;
  for (const auto& l : only_got) msg += "  + " + l + "\n";
  for (const auto& l : only_want) msg += "  - " + l + "\n";
  ADD_FAILURE() << "databases differ:\n" << msg;
}

// Both names are bound as values; true when the table has a column of exactly that name, false
// when it has none or the table does not exist.
bool has_column_in(Db& db, const std::string& table, const std::string& col) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  q.bind(1, table);
  q.bind(2, col);
  return q.executeStep();
}

// Matches an object of any kind in sqlite_master: table, index, trigger or view.
bool object_named(Db& db, const std::string& name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
  q.bind(1, name);
  return q.executeStep();
}

// integrity_check's first row must be ok, and each foreign key violation is rendered as 'table row
// N -> parent' so the failing rows appear in the message rather than a bare count.
void expect_healthy(Db& db) {
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(column(db, "SELECT \"table\" || ' row ' || rowid || ' -> ' || parent FROM pragma_foreign_key_check()"),
            std::vector<std::string>{});
}

}  // namespace qb::test
