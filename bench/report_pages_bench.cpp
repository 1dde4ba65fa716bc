// Reports on a big company: the ledger viewer over 1,000,000 ledger rows, the sales register over
// 100,000 sales and the inventory valuation, each against the bare SQL that reads the same rows.
//
//   ninja bench_report_pages && ./bench/bench_report_pages
//
// The company is built once in a temporary folder: a year of ledger rows (about 2,700 a day), a
// year of sales (about 270 a day) with one line each, 2,000 items with five lots in each of two
// warehouses. The ledger viewer reads the last 30 days (2,000 rows shown, totals over ~82,000);
// the sales register one month (~8,300 sales). Times are of the report computations, which the
// pages then format and render.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "frame/dates.h"
#include "frame/db.h"
#include "reports/ledger_reports.h"
#include "reports/sales_reports.h"
#include "reports/stock_reports.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGlRows = 1000000;
constexpr int kSales = 100000;
constexpr int kItems = 2000;

// Maps the i-th generated row to a date, filling per_day rows per day from 2025-01-01. With the
// ledger's per_day of 1,000,000 / 365 + 1 = 2,740, row 5,480 lands on day index 2 and row 999,999
// on day 364, so the % 365 wrap is never reached.
std::string day_of_2025(int i, int per_day) { return qb::add_days("2025-01-01", (i / per_day) % 365); }

// Owns the benchmark database: the constructor creates and fills it, open() gives each benchmark
// its own connection, and the destructor deletes the folder.
struct Company {
  fs::path dir, path;

  Company() {
    // The process id in the folder name keeps two runs at once from sharing a database.
    dir = fs::temp_directory_path() / ("qb-bench-reports-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = dir / "bench.db";
    qb::Db db = qb::open_connection(path);
    // The schema file named by QB_SCHEMA_SQL is read whole and run as one script, and migrate runs
    // only after the tables exist.
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);
    // A fixed seed makes every run build the same amounts, dates and picks.
    std::mt19937 rng(7);
    // All inserts up to tx.commit() go into this one transaction.
    qb::Tx tx(db);
    // OR IGNORE leaves any row already present with one of these codes in place instead of failing
    // on it.
    db.exec("INSERT OR IGNORE INTO coa(code, name, type) VALUES ('1000', 'Cash', 'Asset'), ('1300', 'Inventory', 'Asset'), "
            "('4000', 'Sales revenue', 'Income'), ('5000', 'Cost of goods sold', 'Expense'), ('6200', 'Rent', 'Expense')");
    db.exec("INSERT OR IGNORE INTO store(code, name) VALUES ('MAIN', 'Main store')");
    db.exec("INSERT INTO warehouse(code, name, store_id) SELECT 'BENCH-A', 'Main', id FROM store WHERE code = 'MAIN'");
    db.exec("INSERT INTO warehouse(code, name, store_id) SELECT 'BENCH-B', 'Shop', id FROM store WHERE code = 'MAIN'");
    // The two warehouse ids, read back by code; every item gets lots in both, while every sale
    // line goes to the first.
    const int64_t whs[] = {db.execAndGet("SELECT id FROM warehouse WHERE code = 'BENCH-A'").getInt64(),
                           db.execAndGet("SELECT id FROM warehouse WHERE code = 'BENCH-B'").getInt64()};
    {
      // Prepared once and re-bound for each row; reset() has to come before each new set of binds.
      SQLite::Statement q(db, "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, source_table, source_id, memo) "
                              "VALUES (?, ?, ?, ?, 'sale', ?, ?)");
      // Two debit/credit account pairs: cash against revenue, then cost of goods sold against
      // inventory.
      const char* codes[][2] = {{"1000", "4000"}, {"5000", "1300"}};
      // Each iteration writes both sides of one entry, hence the step of 2 and 500,000 iterations.
      for (int i = 0; i < kGlRows; i += 2) {
        // Amounts run from 0.00 to 999.99 in whole cents.
        const double amount = static_cast<double>(rng() % 100000) / 100.0;
        // (i / 2) % 2 alternates the pair: i = 0 uses the sales pair, i = 2 the cost pair, i = 4
        // the sales pair again.
        const auto& pair = codes[(i / 2) % 2];
        for (int side = 0; side < 2; ++side) {
          q.reset();
          q.bind(1, day_of_2025(i, kGlRows / 365 + 1));
          q.bind(2, pair[side]);
          // Side 0 debits the first code and side 1 credits the second for the same amount, so
          // every entry balances.
          q.bind(3, side == 0 ? amount : 0.0);
          q.bind(4, side == 1 ? amount : 0.0);
          // Four consecutive rows, a revenue pair and a cost pair, share one source id: i = 0 and
          // 2 give 1, i = 4 and 6 give 2.
          q.bind(5, static_cast<int64_t>(i / 4 + 1));
          q.bind(6, "S-" + std::to_string(i / 4 + 1));
          q.exec();
        }
      }
    }
    {
      SQLite::Statement party(db, "INSERT INTO party(code, name, type) VALUES (?, ?, 'C')");
      for (int i = 1; i <= 100; ++i) {
        party.reset();
        party.bind(1, "C-" + std::to_string(i));
        party.bind(2, "Customer " + std::to_string(i));
        party.exec();
      }
      SQLite::Statement item(db, "INSERT INTO item(code, name, uom, retail_tmt) VALUES (?, ?, 'pcs', 10)");
      SQLite::Statement lot(db, "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                                "unit_cost_usd, received_at) VALUES (?, ?, 10, ?, ?, ?, ?)");
      // Each item gets five lots in each warehouse, 20,000 lots in all.
      for (int i = 1; i <= kItems; ++i) {
        item.reset();
        item.bind(1, "IT-" + std::to_string(i));
        item.bind(2, "Item " + std::to_string(i));
        item.exec();
        const int64_t item_id = db.getLastInsertRowid();
        for (const int64_t w : whs)
          for (int k = 0; k < 5; ++k) {
            lot.reset();
            lot.bind(1, item_id);
            lot.bind(2, w);
            // The remaining quantity is 0 to 9 of the 10 received, so some lots are empty.
            lot.bind(3, static_cast<double>(rng() % 10));
            // Unit cost runs from 1.0 to 50.9, and the USD cost is one twentieth of it.
            const double cost = 1 + static_cast<double>(rng() % 500) / 10.0;
            lot.bind(4, cost);
            lot.bind(5, cost / 20);
            // With per_day 1, the random value 0..364 is itself the day index.
            lot.bind(6, day_of_2025(static_cast<int>(rng() % 365), 1));
            lot.exec();
          }
      }
      // Customers are picked by adding 0..99 to the id of C-1, across the 100 rows inserted one
      // after another above.
      const int64_t first_party = db.execAndGet("SELECT MIN(id) FROM party WHERE code = 'C-1'").getInt64();
      const int64_t first_item = db.execAndGet("SELECT MIN(id) FROM item WHERE code = 'IT-1'").getInt64();
      SQLite::Statement sale(db, "INSERT INTO sale(doc_no, customer_id, doc_date, total_tmt, cogs_tmt, paid_tmt, status, "
                                 "store_id) VALUES (?, ?, ?, ?, ?, ?, 'posted', 1)");
      SQLite::Statement line(db, "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, line_total_tmt, "
                                 "line_cogs_tmt) VALUES (?, ?, ?, 1, ?, ?)");
      for (int i = 1; i <= kSales; ++i) {
        // A sale total runs from 1.00 to 100.99; its cost is 60% of that and it is paid in full.
        const double total = 1 + static_cast<double>(rng() % 10000) / 100.0;
        sale.reset();
        sale.bind(1, "S-" + std::to_string(i));
        sale.bind(2, first_party + static_cast<int64_t>(rng() % 100));
        // 274 sales a day (100,000 / 365 + 1) spread the sales over the year.
        sale.bind(3, day_of_2025(i, kSales / 365 + 1));
        sale.bind(4, total);
        sale.bind(5, total * 0.6);
        sale.bind(6, total);
        sale.exec();
        line.reset();
        // getLastInsertRowid is read right after the sale insert, before any other insert on this
        // connection, so the line points to that sale.
        line.bind(1, db.getLastInsertRowid());
        line.bind(2, first_item + static_cast<int64_t>(rng() % kItems));
        line.bind(3, whs[0]);
        line.bind(4, total);
        line.bind(5, total * 0.6);
        line.exec();
      }
    }
    tx.commit();
    // ANALYZE after the commit gives the query planner statistics over the full data.
    db.exec("ANALYZE");
  }
  // The error_code overload keeps cleanup at exit from throwing if the folder cannot be removed.
  ~Company() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Each call opens a new connection to the same file.
  qb::Db open() { return qb::open_connection(path); }
};

// A function-local static: the company is built on the first call, by whichever benchmark runs
// first, and shared by all; its destructor runs at exit.
Company& company() {
  static Company c;
  return c;
}

// December 2025, inclusive at both ends; the bare SQL states the same range as >= 2025-12-01 and <
// 2026-01-01.
const qb::GlFilter kGl{.start = "2025-12-01", .end = "2025-12-31"};

// The connection is opened outside the timed loop, so only the report call is measured;
// DoNotOptimize keeps its result from being discarded.
void BM_LedgerViewer(benchmark::State& state) {
  qb::Db db = company().open();
  for (auto _ : state) benchmark::DoNotOptimize(qb::gl_report(db, kGl));
}

// The same rows read straight: the first 2,000 by date and id, and the per-account sums.
void BM_LedgerViewerBareSql(benchmark::State& state) {
  qb::Db db = company().open();
  for (auto _ : state) {
    // Prepared inside the loop, so statement compilation is counted in every iteration.
    SQLite::Statement rows(db, "SELECT g.id, g.dated_at, g.coa_code, c.name, g.debit_tmt, g.credit_tmt, g.source_table, "
                               "g.source_id, g.memo FROM gl_entry g LEFT JOIN coa c ON c.code = g.coa_code "
                               "WHERE g.dated_at >= ? AND g.dated_at < ? ORDER BY g.dated_at, g.id LIMIT 2000");
    rows.bind(1, kGl.start);
    rows.bind(2, "2026-01-01");
    // Summing a column forces each row's values to be read.
    double sum = 0;
    while (rows.executeStep()) sum += rows.getColumn(4).getDouble();
    // Per-account debit and credit sums and counts over the whole month, not only the 2,000 rows
    // listed.
    SQLite::Statement tb(db, "SELECT coa_code, SUM(debit_tmt), SUM(credit_tmt), COUNT(*) FROM gl_entry "
                             "WHERE dated_at >= ? AND dated_at < ? GROUP BY coa_code");
    tb.bind(1, kGl.start);
    tb.bind(2, "2026-01-01");
    while (tb.executeStep()) sum += tb.getColumn(1).getDouble();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_SalesRegister(benchmark::State& state) {
  qb::Db db = company().open();
  // June 2025; the bare twin uses the exclusive end 2025-07-01.
  for (auto _ : state) benchmark::DoNotOptimize(qb::sales_register(db, "2025-06-01", "2025-06-30"));
}

void BM_SalesRegisterBareSql(benchmark::State& state) {
  qb::Db db = company().open();
  for (auto _ : state) {
    // Posted sales only, newest first, with ties on date broken by id.
    SQLite::Statement q(db, "SELECT s.id, s.doc_no, s.doc_date, s.customer_id, p.name, s.total_tmt, s.cogs_tmt "
                            "FROM sale s LEFT JOIN party p ON p.id = s.customer_id WHERE s.status = 'posted' "
                            "AND s.doc_date >= ? AND s.doc_date < ? ORDER BY s.doc_date DESC, s.id DESC");
    q.bind(1, "2025-06-01");
    q.bind(2, "2025-07-01");
    double sum = 0;
    std::size_t chars = 0;
    while (q.executeStep()) {
      sum += q.getColumn(5).getDouble();
      // Reading both text columns makes SQLite produce the strings, which a numeric sum alone
      // would not.
      chars += q.getColumn(1).getString().size() + q.getColumn(4).getString().size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
  }
}

void BM_StockValuation(benchmark::State& state) {
  qb::Db db = company().open();
  for (auto _ : state) benchmark::DoNotOptimize(qb::stock_valuation_report(db, 0));
}

void BM_StockValuationBareSql(benchmark::State& state) {
  qb::Db db = company().open();
  for (auto _ : state) {
    double sum = 0;
    // Reads the v_stock_on_hand view in warehouse-name order, highest value first within each
    // warehouse.
    SQLite::Statement rows(db, "SELECT item_id, item_code, item_name, warehouse_id, warehouse_code, warehouse_name, "
                               "qty_on_hand, value_tmt, value_usd FROM v_stock_on_hand ORDER BY warehouse_name, value_tmt DESC");
    while (rows.executeStep()) sum += rows.getColumn(7).getDouble();
    // The CASE has no ELSE, so empty lots give NULL, which SUM skips; a warehouse holding only
    // empty lots sums to NULL, which getDouble reads as 0.
    SQLite::Statement lots(db, "SELECT warehouse_id, SUM(CASE WHEN qty_remaining > 0 THEN qty_remaining * unit_cost_tmt END) "
                               "FROM lot GROUP BY warehouse_id");
    while (lots.executeStep()) sum += lots.getColumn(1).getDouble();
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

// Times are reported in milliseconds, and BENCHMARK_MAIN supplies main().
BENCHMARK(BM_LedgerViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerViewerBareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesRegister)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesRegisterBareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockValuation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockValuationBareSql)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
