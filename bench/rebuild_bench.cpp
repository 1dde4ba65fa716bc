// The general-ledger rebuild of a company with 100,000 documents, against the bare SQL that reads
// the same source rows.
//
//   ninja bench_rebuild && ./bench/bench_rebuild [--benchmark_min_time=1]
//
// The company (built once in a temporary folder, two currencies with a rate a month) holds two
// years of documents written as their writers leave them: 40,000 cash sales and 15,000 credit
// sales (each with a line and its tender), 10,000 customer receipts, 10,000 purchases (half paid
// from the till), 5,000 supplier payments, 8,000 expenses, 2,000 salaries, 4,000 sales returns,
// 2,000 purchase returns, 3,000 journal entries and 1,000 stock counts, with the party ledger of
// the credit documents.
//
// BM_Rebuild times rebuild_gl_from_sources in an immediate transaction that is rolled back after
// each run (outside the timing). BM_BareRead reads every column the rebuild reads, table by
// table, with one statement each; BM_BareReadWrite also writes as many ledger rows as the rebuild
// does (INSERT ... SELECT of each document's rows), the floor of any rebuild that keeps the rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame/db.h"
#include "frame/dates.h"
#include "reports/rebuild.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// The eleven counts add up to 100,000 documents.
constexpr int kCashSales = 40000, kCreditSales = 15000, kReceipts = 10000, kPurchases = 10000;
constexpr int kSupplierPayments = 5000, kExpenses = 8000, kSalaries = 2000, kSalesReturns = 4000;
constexpr int kPurchaseReturns = 2000, kJournals = 3000, kCounts = 1000;
// Two years of days counted from 2024-01-01. Document dates and rate start dates are all offsets
// in this range.
constexpr int kDays = 730;
constexpr int kCustomers = 500, kSuppliers = 100;

// Passes offset d and the base date 2024-01-01 to qb::add_days. fill uses it for every document
// date and for each rate's start date.
std::string day(int d) { return qb::add_days("2024-01-01", d); }

// Builds the benchmark database once per process and deletes it when destroyed. rows is the
// gl_entry count after one committed rebuild; BM_BareReadWrite writes that many rows and both
// ledger benchmarks report it.
class Company {
 public:
  fs::path dir, path;
  int64_t rows = 0;

  // The order is schema, migrations, a lower password cost, the seeded company, the integration
  // schema, the documents, and finally a committed rebuild. The rebuild leaves gl_entry filled so
  // that rows can be counted.
  Company() {
    dir = fs::temp_directory_path() / ("qb-bench-rebuild-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = dir / "bench.db";
    qb::Db db = qb::open_connection(path);
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);
    qb::set_password_cost_for_tests(4);
    qb::seed_company(db, {.company_name = "Bench", .admin_username = "admin", .admin_password = "bench-secret",
                          .currency = "TMT"});
    qb::ensure_integration_schema(db);
    fill(db);
    qb::DbScope scope;
    // A second connection, opened with a DbScope, because rebuild_gl_from_sources takes the scope
    // alongside the connection.
    qb::Db d = qb::open_connection(path, &scope);
    qb::Tx tx(d);
    qb::rebuild_gl_from_sources(d, scope);
    // COUNT(*) always returns one row, so dereferencing the result is sound here.
    rows = *qb::query_int(d, "SELECT COUNT(*) FROM gl_entry");
    tx.commit();
  }
  // Errors are captured in ec, so a failed cleanup does not throw from the destructor.
  ~Company() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

 private:
  void fill(qb::Db& db) {
    // A fixed seed, so every run builds the same documents and amounts.
    std::mt19937_64 rng(7);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    // Yields lo plus a step of (hi - lo) / 10000, rounded to cents. For example, money(5, 400)
    // with a draw of 2500 gives 5 + 395 * 0.25 = 103.75.
    auto money = [&](double lo, double hi) {
      return std::round((lo + (hi - lo) * static_cast<double>(rng() % 10000) / 10000.0) * 100) / 100;
    };
    qb::Tx tx(db);
    db.exec("INSERT OR REPLACE INTO app_setting(key, value) VALUES('cur_secondary', 'USD')");
    // Runs m = 0..24 (730 / 30 = 24), giving 25 USD rates 30 days apart. The rate cycles through
    // 19.5, 19.6, ..., 19.9 every five months.
    for (int m = 0; m <= kDays / 30; ++m) {
      SQLite::Statement q(db, "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES(?, 'USD', ?)");
      q.bind(1, day(m * 30));
      q.bind(2, 19.5 + (m % 5) * 0.1);
      q.exec();
    }
    // These rows are expected from seed_company and the migrations; the lookups dereference
    // without checking.
    const int64_t store = *qb::query_int(db, "SELECT id FROM store WHERE code = 'MAIN'");
    const int64_t wh = *qb::query_int(db, "SELECT id FROM warehouse WHERE code = 'MAIN'");
    const int64_t cash = *qb::query_int(db, "SELECT id FROM account WHERE code = 'CASH'");
    const int64_t walk_in = *qb::query_int(db, "SELECT id FROM party WHERE code = 'WALK-IN'");
    db.exec("INSERT INTO item(code, name, retail_tmt) VALUES('B-1', 'Bench item', 10)");
    const int64_t item = db.getLastInsertRowid();
    std::vector<int64_t> customers, suppliers;
    // The running balance of each party, indexed by party id.
    std::vector<double> balance;  // by party id
    {
      SQLite::Statement q(db, "INSERT INTO party(code, type, name) VALUES(?, ?, ?)");
      for (int i = 0; i < kCustomers + kSuppliers; ++i) {
        const bool c = i < kCustomers;
        q.bind(1, (c ? "C-" : "S-") + std::to_string(i));
        q.bind(2, c ? "C" : "S");
        q.bind(3, (c ? "Customer " : "Supplier ") + std::to_string(i));
        q.exec();
        // Each exec is followed by reset so the same statement can be bound again on the next
        // pass.
        q.reset();
        (c ? customers : suppliers).push_back(db.getLastInsertRowid());
      }
      // Sized to the last inserted party id + 1, so every customer and supplier id is a valid
      // index. post_ledger is only called with those ids.
      balance.assign(static_cast<std::size_t>(db.getLastInsertRowid()) + 1, 0.0);
    }
    db.exec("INSERT INTO employee(code, full_name) VALUES('E-1', 'Bench clerk')");
    const int64_t employee = db.getLastInsertRowid();

    // These statements are prepared once and reused for every document. Each use binds, executes
    // and resets.
    SQLite::Statement sale(db,
                           "INSERT INTO sale(doc_no, customer_id, doc_date, status, total_tmt, paid_tmt, cogs_tmt, "
                           "store_id) VALUES(?, ?, ?, 'posted', ?, ?, ?, ?)");
    SQLite::Statement line(db,
                           "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, line_total_tmt) "
                           "VALUES(?, ?, ?, 1, ?, ?)");
    SQLite::Statement tender(db, "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, ?, ?)");
    SQLite::Statement ledger(db,
                             "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
                             "balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, ?, '')");
    SQLite::Statement payment(db,
                              "INSERT INTO payment(doc_no, party_id, employee_id, account_id, direction, kind, coa_code, "
                              "doc_date, amount_tmt, method, status, store_id) "
                              "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, 'cash', 'posted', ?)");
    SQLite::Statement purchase(db,
                               "INSERT INTO purchase(doc_no, supplier_id, doc_date, pay_account_id, paid_tmt, total_tmt, "
                               "status, store_id) VALUES(?, ?, ?, ?, ?, ?, 'posted', ?)");
    // Adds debit minus credit to the party's running total and stores the new total as
    // balance_tmt. Each ledger row therefore carries the balance after it; for example, a credit
    // sale of 120 followed by a receipt of 50 stores 120, then 70.
    auto post_ledger = [&](int64_t party, const std::string& date, const char* source, int64_t id, double debit,
                           double credit) {
      balance[static_cast<std::size_t>(party)] += debit - credit;
      ledger.bind(1, party);
      ledger.bind(2, date);
      ledger.bind(3, source);
      ledger.bind(4, id);
      ledger.bind(5, debit);
      ledger.bind(6, credit);
      ledger.bind(7, balance[static_cast<std::size_t>(party)]);
      ledger.exec();
      ledger.reset();
    };
    // A credit sale goes to a random customer, is unpaid and debits that customer's ledger. A cash
    // sale goes to the walk-in party, is paid in full and gets one cash tender row. Each sale has
    // cost at 60% of total and one line of quantity 1 at the full total.
    auto add_sale = [&](int n, const std::string& date, bool credit) {
      const int64_t customer = credit ? customers[static_cast<std::size_t>(below(kCustomers))] : walk_in;
      const double total = money(5, 400);
      sale.bind(1, "S-" + std::to_string(n));
      sale.bind(2, customer);
      sale.bind(3, date);
      sale.bind(4, total);
      sale.bind(5, credit ? 0.0 : total);
      sale.bind(6, total * 0.6);
      sale.bind(7, store);
      sale.exec();
      sale.reset();
      const int64_t id = db.getLastInsertRowid();
      line.bind(1, id);
      line.bind(2, item);
      line.bind(3, wh);
      line.bind(4, total);
      line.bind(5, total);
      line.exec();
      line.reset();
      if (credit) {
        post_ledger(customer, date, "sale", id, total, 0);
      } else {
        tender.bind(1, id);
        tender.bind(2, cash);
        tender.bind(3, "cash");
        tender.bind(4, total);
        tender.exec();
        tender.reset();
      }
    };
    // Party and chart code are bound as NULL when absent. The employee is bound only for salaries.
    // Returns the new payment id so the caller can post the matching ledger row.
    auto add_payment = [&](int n, const std::string& date, std::optional<int64_t> party, const char* direction,
                           const char* kind, const char* coa, double amount) {
      payment.bind(1, "PAY-" + std::to_string(n));
      if (party) payment.bind(2, *party);
      else payment.bind(2);
      if (std::string(kind) == "salary") payment.bind(3, employee);
      else payment.bind(3);
      payment.bind(4, cash);
      payment.bind(5, direction);
      payment.bind(6, kind);
      if (coa) payment.bind(7, coa);
      else payment.bind(7);
      payment.bind(8, date);
      payment.bind(9, amount);
      payment.bind(10, store);
      payment.exec();
      payment.reset();
      return db.getLastInsertRowid();
    };

    // The documents in date order, every kind spread over the two years.
    struct Quota {
      // The documents of this kind still to be written.
      int left;
      // The case number in the switch below.
      int kind;
    };
    // The kind numbers match the switch cases. Case 10, the stock counts, falls to the default
    // branch.
    std::vector<Quota> quotas = {{kCashSales, 0},        {kCreditSales, 1},     {kReceipts, 2},   {kPurchases, 3},
                                 {kSupplierPayments, 4}, {kExpenses, 5},        {kSalaries, 6},   {kSalesReturns, 7},
                                 {kPurchaseReturns, 8},  {kJournals, 9},        {kCounts, 10}};
    int total = 0;
    for (const auto& q : quotas) total += q.left;
    for (int n = 0; n < total; ++n) {
      // Dates rise monotonically from day 0 to day 729, about 137 documents a day. For example, n
      // = 50,000 gives day 365. n * kDays stays below 73 million, well inside int.
      const std::string date = day(n * kDays / total);
      // total - n equals the sum of the remaining quotas. Each kind is therefore drawn in
      // proportion to what it has left, and every kind ends with exactly its count.
      int pick = below(total - n);
      std::size_t k = 0;
      while (pick >= quotas[k].left) pick -= quotas[k++].left;
      --quotas[k].left;
      switch (quotas[k].kind) {
        case 0: add_sale(n, date, false); break;
        case 1: add_sale(n, date, true); break;
        case 2: {
          // A customer receipt: money in, credited to that customer's ledger.
          const int64_t c = customers[static_cast<std::size_t>(below(kCustomers))];
          const double amount = money(5, 300);
          post_ledger(c, date, "payment", add_payment(n, date, c, "in", "bill", nullptr, amount), 0, amount);
          break;
        }
        case 3: {
          const int64_t s = suppliers[static_cast<std::size_t>(below(kSuppliers))];
          const double amount = money(50, 2000);
          // Purchases with an even n are paid from the till. Odd ones are unpaid, have no pay
          // account, and credit the supplier's ledger.
          const bool paid = n % 2 == 0;
          purchase.bind(1, "P-" + std::to_string(n));
          purchase.bind(2, s);
          purchase.bind(3, date);
          if (paid) purchase.bind(4, cash);
          else purchase.bind(4);
          purchase.bind(5, paid ? amount : 0.0);
          purchase.bind(6, amount);
          purchase.bind(7, store);
          purchase.exec();
          purchase.reset();
          if (!paid) post_ledger(s, date, "purchase", db.getLastInsertRowid(), 0, amount);
          break;
        }
        case 4: {
          // A supplier payment: money out, debited to the supplier's ledger.
          const int64_t s = suppliers[static_cast<std::size_t>(below(kSuppliers))];
          const double amount = money(20, 500);
          post_ledger(s, date, "payment", add_payment(n, date, s, "out", "bill", nullptr, amount), amount, 0);
          break;
        }
        // Expenses post to chart code 6200 and have no party. Salaries are a fixed 1500 tied to
        // the one employee.
        case 5: add_payment(n, date, std::nullopt, "out", "expense", "6200", money(5, 200)); break;
        case 6: add_payment(n, date, std::nullopt, "out", "salary", nullptr, 1500); break;
        case 7: {
          // Prepared inside the case each time; every return is refunded in full from cash to the
          // walk-in party.
          SQLite::Statement q(db,
                              "INSERT INTO sales_return(doc_no, customer_id, doc_date, total_tmt, cogs_tmt, "
                              "cash_refunded_tmt, refund_account_id, status, store_id) "
                              "VALUES(?, ?, ?, ?, ?, ?, ?, 'posted', ?)");
          const double amount = money(5, 100);
          q.bind(1, "SR-" + std::to_string(n));
          q.bind(2, walk_in);
          q.bind(3, date);
          q.bind(4, amount);
          q.bind(5, amount * 0.6);
          q.bind(6, amount);
          q.bind(7, cash);
          q.bind(8, store);
          q.exec();
          break;
        }
        case 8: {
          // A purchase return refunded in cash, with a random supplier.
          SQLite::Statement q(db,
                              "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, total_tmt, refund_method, "
                              "refund_account_id, cash_received_tmt, status) VALUES(?, ?, ?, ?, 'cash', ?, ?, 'posted')");
          const double amount = money(10, 300);
          q.bind(1, "PR-" + std::to_string(n));
          q.bind(2, suppliers[static_cast<std::size_t>(below(kSuppliers))]);
          q.bind(3, date);
          q.bind(4, amount);
          q.bind(5, cash);
          q.bind(6, amount);
          q.exec();
          break;
        }
        case 9: {
          // Each journal gets two lines of equal amount, debit 6200 and credit 1000, so it
          // balances.
          SQLite::Statement q(db, "INSERT INTO journal_entry(doc_no, doc_date, memo, status) VALUES(?, ?, 'bench', 'posted')");
          q.bind(1, "J-" + std::to_string(n));
          q.bind(2, date);
          q.exec();
          const int64_t id = db.getLastInsertRowid();
          const double amount = money(10, 500);
          SQLite::Statement l(db, "INSERT INTO journal_line(journal_id, coa_code, debit_tmt, credit_tmt) VALUES(?, ?, ?, ?)");
          for (auto [code, debit, credit] : {std::tuple{"6200", amount, 0.0}, std::tuple{"1000", 0.0, amount}}) {
            l.bind(1, id);
            l.bind(2, code);
            l.bind(3, debit);
            l.bind(4, credit);
            l.exec();
            l.reset();
          }
          break;
        }
        default: {
          // Shrink is drawn from 0..50 and surplus from 0..20, both on the MAIN warehouse.
          SQLite::Statement q(db,
                              "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status, shrink_tmt, surplus_tmt) "
                              "VALUES(?, ?, ?, 'posted', ?, ?)");
          q.bind(1, "SC-" + std::to_string(n));
          q.bind(2, wh);
          q.bind(3, date);
          q.bind(4, money(0, 50));
          q.bind(5, money(0, 20));
          q.exec();
        }
      }
    }
    // The whole fill is one transaction.
    tx.commit();
  }
};

// Built on the first call and kept until the program exits; main calls it before any benchmark, so
// the build is never timed.
Company& company() {
  static Company c;
  return c;
}

// Every column the rebuild reads of its sources, one statement a table; returns the rows read.
int64_t read_sources(qb::Db& db) {
  // The sale and payment queries each add a correlated lookup: the party's ledger balance before
  // that document's own ledger row, ordered by date then id. Journals are read joined to their
  // lines, so each line counts as one row.
  static const char* kReads[] = {
      "SELECT id, debit_tmt, credit_tmt, dated_at FROM ledger WHERE source_table = 'open_bal'",
      "SELECT s.id, s.doc_no, s.doc_date, s.customer_id, s.total_tmt, s.paid_tmt, s.cogs_tmt, s.store_id, "
      "(SELECT balance_tmt FROM ledger l WHERE l.party_id = s.customer_id AND (l.dated_at, l.id) < "
      "(SELECT dated_at, id FROM ledger WHERE source_table = 'sale' AND source_id = s.id) "
      "ORDER BY l.dated_at DESC, l.id DESC LIMIT 1) FROM sale s WHERE s.status = 'posted' ORDER BY s.doc_date, s.id",
      "SELECT sp.sale_id, sp.method, sp.amount_tmt, a.kind FROM sale_payment sp JOIN account a ON a.id = sp.account_id",
      "SELECT sl.sale_id, i.is_service, sl.line_total_tmt FROM sale_line sl LEFT JOIN item i ON i.id = sl.item_id",
      "SELECT id, doc_no, doc_date, paid_tmt, total_tmt, cost_coa, pay_account_id, store_id FROM purchase "
      "WHERE status = 'posted' ORDER BY doc_date, id",
      "SELECT p.id, p.doc_no, p.doc_date, p.party_id, p.account_id, p.direction, p.amount_tmt, p.kind, p.store_id, "
      "p.coa_code, p.notes, p.employee_id, p.settled_advance_tmt, "
      "(SELECT balance_tmt FROM ledger l WHERE l.party_id = p.party_id AND (l.dated_at, l.id) < "
      "(SELECT dated_at, id FROM ledger WHERE source_table = 'payment' AND source_id = p.id) "
      "ORDER BY l.dated_at DESC, l.id DESC LIMIT 1) FROM payment p WHERE p.status = 'posted' ORDER BY p.doc_date, p.id",
      "SELECT id, doc_no, doc_date, ar_applied_tmt, cash_refunded_tmt, refund_account_id, cogs_tmt, store_id "
      "FROM sales_return WHERE status = 'posted' ORDER BY doc_date, id",
      "SELECT j.id, j.doc_no, j.doc_date, j.memo, l.coa_code, l.debit_tmt, l.credit_tmt FROM journal_entry j "
      "JOIN journal_line l ON l.journal_id = j.id WHERE j.status = 'posted' ORDER BY j.doc_date, j.id, l.id",
      "SELECT id, doc_no, doc_date, ap_applied_tmt, cash_received_tmt, refund_account_id FROM purchase_return "
      "WHERE status = 'posted' ORDER BY doc_date, id",
      "SELECT id, doc_no, doc_date, shrink_tmt, surplus_tmt FROM stock_count WHERE status = 'posted' ORDER BY doc_date, id",
      "SELECT effective_from, tmt_per_unit FROM fx_rate ORDER BY effective_from",
  };
  int64_t n = 0;
  for (const char* sql : kReads) {
    SQLite::Statement q(db, sql);
    while (q.executeStep()) {
      ++n;
      // Reads the first column of each row so that stepping through rows cannot be skipped.
      benchmark::DoNotOptimize(q.getColumn(0).getInt64());
    }
  }
  return n;
}

// The transaction lives in a unique_ptr so it can be ended inside the paused part. Each iteration
// then starts from the committed ledger left by the Company constructor.
void BM_Rebuild(benchmark::State& state) {
  Company& c = company();
  qb::DbScope scope;
  qb::Db db = qb::open_connection(c.path, &scope);
  qb::RebuildCounts n;
  for (auto _ : state) {
    auto tx = std::make_unique<qb::Tx>(db);
    n = qb::rebuild_gl_from_sources(db, scope);
    state.PauseTiming();
    tx.reset();  // rolled back
    state.ResumeTiming();
  }
  // Journals are added from kJournals rather than taken from the returned counts.
  state.counters["documents"] = static_cast<double>(n.sales + n.purchases + n.payments + n.sales_returns +
                                                    n.purchase_returns + n.stock_counts + kJournals);
  state.counters["gl_rows"] = static_cast<double>(c.rows);
}

// A read-only baseline with no transaction, on a connection without a scope.
void BM_BareRead(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  int64_t n = 0;
  for (auto _ : state) n = read_sources(db);
  state.counters["rows_read"] = static_cast<double>(n);
}

// Clears the ledger, reads all the sources, then writes c.rows generated rows. The rollback
// restores the ledger for the next iteration.
void BM_BareReadWrite(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  for (auto _ : state) {
    auto tx = std::make_unique<qb::Tx>(db);
    db.exec("DELETE FROM gl_entry");
    read_sources(db);
    // As many rows as the rebuild writes, in one statement.
    SQLite::Statement ins(db,
                          "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < ?) "
                          "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
                          "source_table, source_id, memo) SELECT '2025-01-01', '1000', v, 0, v / 20.0, 0, 'sale', v, "
                          "'bench' FROM n");
    // The row count is the recursion bound ?.
    ins.bind(1, c.rows);
    ins.exec();
    state.PauseTiming();
    tx.reset();
    state.ResumeTiming();
  }
  state.counters["gl_rows"] = static_cast<double>(c.rows);
}

}  // namespace

// Each benchmark runs a fixed three iterations, so --benchmark_min_time does not change the count.
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareReadWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Building the company here, before any benchmark starts, keeps its cost out of every
  // measurement. It also prints the ledger size.
  std::fprintf(stderr, "company: %lld ledger rows after a rebuild\n", static_cast<long long>(company().rows));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
