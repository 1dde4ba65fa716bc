// Profit and loss and the aged receivables on a company with 1,000,000 party-ledger rows (and the
// general ledger and documents behind them), against the bare SQL aggregates those figures need;
// the statement for a month and a year, with the report indexes and without them.
//
//   ninja bench_reports && ./bench/bench_reports [--benchmark_min_time=1]
//
// The company is built once in a temporary folder (about a minute): 5,000 customers, 300
// suppliers and 100 parties of both kinds, two stores, two years of documents written as their
// writers leave them. 600,000 credit sales, 330,000 receipts, 50,000 purchases on account (some
// billed to 6200 and 5200) and 20,000 supplier payments make the million party-ledger rows; cash
// sales, returns, expenses, payroll, dividends, service revenue and count adjustments fill in the
// rest of the statement. Each document posts its ledger pairs.
//
// The bare side is what a hand-written report would run: for the statement, the period's sums in
// one statement and the expense lines in one grouped statement; for the aging, each party's
// balance (debits - credits) in one grouped statement. A ratio near 1 means the figure functions
// add little beyond the SQL they cannot avoid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/db.h"
#include "frame/dates.h"
#include "reports/reports.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// Document counts. Credit sales, receipts, purchases and supplier payments are the ones that write
// party-ledger rows, 1,000,000 between them.
constexpr int kCustomers = 5000, kSuppliers = 300, kBoth = 100;
constexpr int kCreditSales = 600000, kReceipts = 330000, kPurchases = 50000, kSupplierPayments = 20000;
constexpr int kCashSales = 100000, kReturns = 20000, kExpenses = 30000, kDividends = 200, kCounts = 2000;
constexpr const char* kFirstDay = "2024-01-01";
// The 366 days of 2024 plus the 365 of 2025; day indexes run from 0 to 730.
constexpr int kDays = 731;  // through 2025-12-31

// One party-ledger row held in memory until all documents are written, so that balances can be
// summed in party and date order; day indexes dates_, and source is a string literal.
struct LedgerRow {
  int64_t party;
  int day;
  double debit, credit;
  const char* source;
  int64_t source_id;
};

// Builds and owns the benchmark company; the constructor seeds it, fills it and records the row
// counts that Setup prints.
class Company {
 public:
  fs::path dir, path;
  int64_t store_a = 0, store_b = 0;
  int64_t ledger_rows = 0, gl_rows = 0;

  Company() {
    dir = fs::temp_directory_path() / ("qb-bench-reports-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = dir / "bench.db";
    qb::Db db = qb::open_connection(path);
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);
    // Set before seed_company, which receives the admin password.
    qb::set_password_cost_for_tests(4);
    qb::seed_company(db, {.company_name = "Bench", .admin_username = "admin", .admin_password = "bench-secret",
                          .currency = "TMT"});
    qb::ensure_integration_schema(db);
    // query_int's result is dereferenced without a check, so a MAIN store has to exist after
    // seeding.
    store_a = *qb::query_int(db, "SELECT id FROM store WHERE code = 'MAIN'");
    // A second store; fill splits documents between the two through store_of.
    db.exec("INSERT INTO store(code, name) VALUES('EAST', 'East store')");
    store_b = db.getLastInsertRowid();
    // The account with the lowest id pays and receives every payment written in fill.
    const int64_t cash = *qb::query_int(db, "SELECT id FROM account ORDER BY id LIMIT 1");
    // No ANALYZE: the server never runs it, so the planner sees what it sees in a shop.
    fill(db, cash);
    // Counted after fill, so Setup reports what was actually written.
    ledger_rows = *qb::query_int(db, "SELECT COUNT(*) FROM ledger");
    gl_rows = *qb::query_int(db, "SELECT COUNT(*) FROM gl_entry");
  }
  ~Company() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

 private:
  // Date strings for day indexes 0..kDays-1, built once so that rows don't call add_days each
  // time; date() returns a reference into the vector, so it must not grow after fill's first loop.
  std::vector<std::string> dates_;
  const std::string& date(int day) const { return dates_[static_cast<std::size_t>(day)]; }

  void fill(qb::Db& db, int64_t cash) {
    for (int d = 0; d < kDays; ++d) dates_.push_back(qb::add_days(kFirstDay, d));
    std::mt19937_64 rng(7);
    // An inclusive range through modulo: uniform(0, 730) yields 0 to 730.
    auto uniform = [&](int lo, int hi) { return static_cast<int>(lo + rng() % static_cast<uint64_t>(hi - lo + 1)); };
    // Whole cents: money(10, 500) draws 1,000..50,000 and divides by 100, giving 10.00 to 500.00.
    auto money = [&](int lo, int hi) { return uniform(lo * 100, hi * 100) / 100.0; };

    // The whole fill is one transaction, committed at its end.
    qb::Tx tx(db);
    std::vector<int64_t> customers, suppliers;
    {
      SQLite::Statement q(db, "INSERT INTO party(code, type, name, phone) VALUES(?, ?, ?, ?)");
      // A code is the type letter and a five-digit number, such as C-00042; the same letter is
      // stored as the party type.
      auto add = [&](const char* type, int n, std::vector<int64_t>& into) {
        for (int i = 1; i <= n; ++i) {
          char code[16];
          std::snprintf(code, sizeof code, "%s-%05d", type, i);
          q.reset();
          q.bind(1, code);
          q.bind(2, type);
          q.bind(3, std::string("Party ") + code);
          q.bind(4, "+993 6" + std::to_string(i));
          q.exec();
          into.push_back(db.getLastInsertRowid());
        }
      };
      add("C", kCustomers, customers);
      add("S", kSuppliers, suppliers);
      std::vector<int64_t> both;
      add("B", kBoth, both);
      // The B parties join both pools, so they take sales and receipts as well as purchases and
      // payments.
      customers.insert(customers.end(), both.begin(), both.end());
      suppliers.insert(suppliers.end(), both.begin(), both.end());
    }
    SQLite::Statement gl(db,
                         "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
                         "source_table, source_id, memo, store_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Writes one balanced entry: side 0 debits and side 1 credits the same amount, with the USD
    // columns equal to the TMT ones and the source name also used as the memo.
    auto pair = [&](int day, const char* debit, const char* credit, double amount, const char* source, int64_t id,
                    int64_t store) {
      for (int side = 0; side < 2; ++side) {
        gl.reset();
        gl.bind(1, date(day));
        gl.bind(2, side == 0 ? debit : credit);
        gl.bind(3, side == 0 ? amount : 0.0);
        gl.bind(4, side == 0 ? 0.0 : amount);
        gl.bind(5, side == 0 ? amount : 0.0);
        gl.bind(6, side == 0 ? 0.0 : amount);
        gl.bind(7, source);
        gl.bind(8, id);
        gl.bind(9, source);
        gl.bind(10, store);
        gl.exec();
      }
    };
    std::vector<LedgerRow> ledger;
    // Reserved for exactly the four party-ledger document counts, so filling it never reallocates.
    ledger.reserve(kCreditSales + kReceipts + kPurchases + kSupplierPayments);
    // One counter for every document kind keeps numbers unique across prefixes: the 42nd document
    // overall, a sale on day 2, reads S-2024-01-03-0000042.
    int64_t doc = 0;
    auto doc_no = [&](const char* prefix, int day) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%s-%s-%07lld", prefix, date(day).c_str(), static_cast<long long>(++doc));
      return std::string(buf);
    };
    // Every third index goes to the second store: n = 0, 3 and 6 to store_b, the others to
    // store_a.
    auto store_of = [&](int64_t n) { return n % 3 == 0 ? store_b : store_a; };

    SQLite::Statement sale(db,
                           "INSERT INTO sale(doc_no, customer_id, doc_date, status, subtotal_tmt, discount_tmt, "
                           "total_tmt, cogs_tmt, paid_tmt, store_id) VALUES(?, ?, ?, 'posted', ?, ?, ?, ?, ?, ?)");
    // The first kCreditSales iterations are credit sales and the next kCashSales are cash sales.
    for (int i = 0; i < kCreditSales + kCashSales; ++i) {
      const bool credit = i < kCreditSales;
      const int day = uniform(0, kDays - 1);
      const int64_t customer = customers[rng() % customers.size()];
      // Every seventh sale carries a discount, and the subtotal is total plus discount, so total
      // is the net figure; cost is 60% of total.
      const double total = money(10, 500), discount = i % 7 == 0 ? money(1, 5) : 0.0, cogs = total * 0.6;
      const int64_t store = store_of(i);
      sale.reset();
      sale.bind(1, doc_no("S", day));
      sale.bind(2, customer);
      sale.bind(3, date(day));
      sale.bind(4, total + discount);
      sale.bind(5, discount);
      sale.bind(6, total);
      sale.bind(7, cogs);
      // Credit sales are left unpaid and cash sales are paid in full.
      sale.bind(8, credit ? 0.0 : total);
      sale.bind(9, store);
      sale.exec();
      const int64_t id = db.getLastInsertRowid();
      // Credit sales debit 1200 and cash sales 1000; in both, cost moves from 1300 to 5000.
      pair(day, credit ? "1200" : "1000", "4000", total, "sale", id, store);
      pair(day, "5000", "1300", cogs, "sale", id, store);
      // Every tenth sale also moves a quarter of its total from 4000 to 4500.
      if (i % 10 == 0) pair(day, "4000", "4500", total * 0.25, "sale", id, store);
      // Only credit sales reach the party ledger, as a debit to the customer.
      if (credit) ledger.push_back({customer, day, total, 0, "sale", id});
    }
    SQLite::Statement payment(db,
                              "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, coa_code, doc_date, "
                              "amount_tmt, method, status, store_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 'cash', 'posted', ?)");
    // A party of 0 or a null coa binds SQL NULL through the one-argument bind; returns the new
    // payment's id.
    auto pay = [&](const char* prefix, int64_t party, const char* direction, const char* kind, const char* coa, int day,
                   double amount, int64_t store) {
      payment.reset();
      payment.bind(1, doc_no(prefix, day));
      if (party) payment.bind(2, party);
      else payment.bind(2);
      payment.bind(3, cash);
      payment.bind(4, direction);
      payment.bind(5, kind);
      if (coa) payment.bind(6, coa);
      else payment.bind(6);
      payment.bind(7, date(day));
      payment.bind(8, amount);
      payment.bind(9, store);
      payment.exec();
      return db.getLastInsertRowid();
    };
    // Receipts credit the customer, debiting 1000 and crediting 1200.
    for (int i = 0; i < kReceipts; ++i) {
      const int day = uniform(0, kDays - 1);
      const int64_t customer = customers[rng() % customers.size()];
      const double amount = money(10, 800);
      const int64_t id = pay("PAY", customer, "in", "bill", nullptr, day, amount, store_of(i));
      pair(day, "1000", "1200", amount, "payment", id, store_of(i));
      ledger.push_back({customer, day, 0, amount, "payment", id});
    }
    // Supplier payments debit the supplier and clear 2000 against cash.
    for (int i = 0; i < kSupplierPayments; ++i) {
      const int day = uniform(0, kDays - 1);
      const int64_t supplier = suppliers[rng() % suppliers.size()];
      const double amount = money(100, 4000);
      const int64_t id = pay("PAY", supplier, "out", "bill", nullptr, day, amount, store_of(i));
      pair(day, "2000", "1000", amount, "payment", id, store_of(i));
      ledger.push_back({supplier, day, amount, 0, "payment", id});
    }
    // Expense codes cycle with i % 5: positions 3 and 4 are salary on 6100 and bonus on 6150, and
    // the rest are plain expenses; none of them has a party.
    const char* expense_codes[] = {"6200", "6300", "6400", "6100", "6150"};
    for (int i = 0; i < kExpenses; ++i) {
      const int day = uniform(0, kDays - 1);
      const char* coa = expense_codes[i % 5];
      const char* kind = i % 5 == 3 ? "salary" : i % 5 == 4 ? "bonus" : "expense";
      const double amount = money(20, 900);
      const int64_t id = pay(i % 5 == 3 ? "SAL" : i % 5 == 4 ? "BON" : "EXP", 0, "out", kind, coa, day, amount, store_of(i));
      pair(day, coa, "1000", amount, "payment", id, store_of(i));
    }
    // 200 dividends of 1,000 each, all in store_a and debited to 3100.
    for (int i = 0; i < kDividends; ++i) {
      const int day = uniform(0, kDays - 1);
      const int64_t id = pay("DIV", 0, "out", "dividend", "3100", day, 1000, store_a);
      pair(day, "3100", "1000", 1000, "payment", id, store_a);
    }
    SQLite::Statement purchase(db,
                               "INSERT INTO purchase(doc_no, supplier_id, doc_date, paid_tmt, total_tmt, status, "
                               "cost_coa, store_id) VALUES(?, ?, ?, 0, ?, 'posted', ?, ?)");
    for (int i = 0; i < kPurchases; ++i) {
      const int day = uniform(0, kDays - 1);
      const int64_t supplier = suppliers[rng() % suppliers.size()];
      const double total = money(200, 5000);
      // i % 20 == 0 bills 6200 and i % 50 == 1 bills 5200, and the two never coincide because one
      // needs an even i and the other an odd one. For example, i = 0 goes to 6200, i = 51 to 5200,
      // and i = 2 to NULL, which debits 1300.
      const char* coa = i % 20 == 0 ? "6200" : i % 50 == 1 ? "5200" : nullptr;
      purchase.reset();
      purchase.bind(1, doc_no("P", day));
      purchase.bind(2, supplier);
      purchase.bind(3, date(day));
      purchase.bind(4, total);
      if (coa) purchase.bind(5, coa);
      else purchase.bind(5);
      purchase.bind(6, store_of(i));
      purchase.exec();
      const int64_t id = db.getLastInsertRowid();
      pair(day, coa ? coa : "1300", "2000", total, "purchase", id, store_of(i));
      // Each purchase credits the supplier in the party ledger, since paid_tmt is 0.
      ledger.push_back({supplier, day, 0, total, "purchase", id});
    }
    SQLite::Statement ret(db,
                          "INSERT INTO sales_return(doc_no, customer_id, doc_date, total_tmt, cogs_tmt, status, store_id) "
                          "VALUES(?, ?, ?, ?, ?, 'posted', ?)");
    // Returns reverse revenue and cost through cash and write no party-ledger row.
    for (int i = 0; i < kReturns; ++i) {
      const int day = uniform(0, kDays - 1);
      const double total = money(5, 200);
      ret.reset();
      ret.bind(1, doc_no("SR", day));
      ret.bind(2, customers[rng() % customers.size()]);
      ret.bind(3, date(day));
      ret.bind(4, total);
      ret.bind(5, total * 0.6);
      ret.bind(6, store_of(i));
      ret.exec();
      const int64_t id = db.getLastInsertRowid();
      pair(day, "4000", "1000", total, "sales_return", id, store_of(i));
      pair(day, "1300", "5000", total * 0.6, "sales_return", id, store_of(i));
    }
    for (int i = 0; i < kCounts; ++i) {
      const int day = uniform(0, kDays - 1);
      // One count in three raises inventory against 5100 and the others lower it; source_id is i +
      // 1, with no document row behind it.
      if (i % 3 == 0) pair(day, "1300", "5100", money(1, 50), "stock_count", i + 1, store_of(i));
      else pair(day, "5100", "1300", money(1, 80), "stock_count", i + 1, store_of(i));
    }

    // Party-ledger rows with their running balances, in the order the writers leave them.
    std::stable_sort(ledger.begin(), ledger.end(), [](const LedgerRow& a, const LedgerRow& b) {
      // Sorted by party, then day; the stable sort keeps the documents of one day in the order
      // written: sales, receipts, supplier payments, purchases.
      return a.party != b.party ? a.party < b.party : a.day < b.day;
    });
    SQLite::Statement lq(db,
                         "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
                         "balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    // Inserted in date order overall, as documents arrive, so ids follow dates within a party.
    std::vector<std::size_t> order(ledger.size());
    // order holds indexes into the party-sorted vector, so balance[k] stays tied to its row after
    // reordering.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<double> balance(ledger.size());
    for (std::size_t i = 0; i < ledger.size(); ++i) {
      // The running balance restarts at 0 for each new party: a sale of 100 followed by a receipt
      // of 40 gives 100, then 60.
      const double before = i > 0 && ledger[i - 1].party == ledger[i].party ? balance[i - 1] : 0.0;
      balance[i] = before + ledger[i].debit - ledger[i].credit;
    }
    // Stable on day alone, so rows of one day keep the party-then-day order, and each party's rows
    // are inserted in the order their balances were summed.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ledger[a].day < ledger[b].day; });
    for (std::size_t k : order) {
      const LedgerRow& r = ledger[k];
      lq.reset();
      lq.bind(1, r.party);
      lq.bind(2, date(r.day));
      lq.bind(3, r.source);
      lq.bind(4, r.source_id);
      lq.bind(5, r.debit);
      lq.bind(6, r.credit);
      // Indexed by k, the row's place in party order, not its insertion position.
      lq.bind(7, balance[k]);
      lq.bind(8, r.source);
      lq.exec();
    }
    tx.commit();
  }
};

Company& company() {
  static Company c;
  return c;
}

// The aging date; the bare query's bound of < 2026-01-01 is the day after it.
const char* kAsOf = "2025-12-31";

// The period of a run: December 2025 (what the page opens on: the current month) or all of 2025.
struct Period {
  const char* start;
  const char* end;
  const char* after_end;
  const char* label;
};
// A nonzero argument selects the year. end is inclusive for the report functions, and after_end is
// the exclusive bound the bare SQL uses.
Period period_of(int64_t arg) {
  return arg ? Period{"2025-01-01", "2025-12-31", "2026-01-01", "a year"}
             : Period{"2025-12-01", "2025-12-31", "2026-01-01", "a month"};
}

// Runs without the report indexes drop them first (they are registered last).
void use_report_indexes(qb::Db& db, bool with) {
  // When the indexes are wanted nothing changes. DROP acts on the database file, so every later
  // connection runs without them; IF EXISTS lets a second such run pass.
  if (with) return;
  for (const char* name : {"ix_gl_coa_date", "ix_sale_date", "ix_payment_kind_date"})
    db.exec(std::string("DROP INDEX IF EXISTS ") + name);
}

// For example: a month, one store, without report indexes.
std::string label(const Period& p, bool one_store, bool with) {
  return std::string(p.label) + (one_store ? ", one store" : ", all stores") + (with ? "" : ", without report indexes");
}

// ---- Profit and loss ----------------------------------------------------------------------------

// Args: period (0 month, 1 year), store (0 all, 1 one), report indexes (1 with, 0 without).
void BM_ProfitAndLoss(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  use_report_indexes(db, state.range(2) != 0);
  const Period p = period_of(state.range(0));
  // An empty store means all stores; a nonzero range(1) picks store_a.
  std::optional<int64_t> store;
  if (state.range(1)) store = c.store_a;
  for (auto _ : state) {
    // Each iteration computes the whole statement, and only its net is kept from elimination.
    auto f = qb::profit_and_loss(db, {.start = p.start, .end = p.end, .store_id = store});
    benchmark::DoNotOptimize(f.net);
  }
  state.SetLabel(label(p, store.has_value(), state.range(2) != 0));
}

// The same figures as one statement of sums and one grouped statement of expense lines.
void BM_ProfitAndLossBareSql(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  use_report_indexes(db, state.range(2) != 0);
  const Period p = period_of(state.range(0));
  const bool one = state.range(1) != 0;
  // When set, the store filter is appended to every period clause, for documents and ledger rows
  // alike.
  const std::string s = one ? " AND store_id = " + std::to_string(c.store_a) : "";
  const std::string range = std::string(" >= '") + p.start + "' AND ";
  // For the December run this reads doc_date >= '2025-12-01' AND doc_date < '2026-01-01'.
  const std::string period = " doc_date" + range + "doc_date < '" + p.after_end + "'" + s;
  const std::string gl_period = " dated_at" + range + "dated_at < '" + p.after_end + "'" + s;
  // Nine scalar subqueries in one row; TOTAL gives 0.0 instead of NULL when no rows match, so
  // every column reads as a number.
  SQLite::Statement sums(db,
                         "SELECT (SELECT TOTAL(total_tmt) FROM sale WHERE status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(discount_tmt) FROM sale WHERE status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(cogs_tmt) FROM sale WHERE status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(total_tmt) FROM sales_return WHERE status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(cogs_tmt) FROM sales_return WHERE status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(total_tmt) FROM purchase WHERE cost_coa IN ('5000', '5200') AND status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(amount_tmt) FROM payment WHERE kind = 'dividend' AND status = 'posted' AND" + period + "),"
                         " (SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE coa_code = '4500' AND" + gl_period + "),"
                         " (SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE coa_code = '5100' AND" + gl_period + ")");
  // Expense-kind payments and purchases billed to other codes, grouped by code, largest first.
  // Purchases with a NULL cost_coa drop out, because NOT IN on NULL is not true.
  SQLite::Statement lines(db,
                          "SELECT code, TOTAL(amount) AS t FROM ("
                          " SELECT coa_code AS code, amount_tmt AS amount FROM payment WHERE kind IN ('expense', 'salary', 'bonus')"
                          " AND status = 'posted' AND" + period +
                          " UNION ALL SELECT cost_coa, total_tmt FROM purchase WHERE cost_coa NOT IN ('1300', '5000', '5200')"
                          " AND status = 'posted' AND" + period + ") GROUP BY code ORDER BY t DESC");
  // Both statements are prepared once, outside the loop, and reset on each pass, so preparation is
  // not timed.
  for (auto _ : state) {
    sums.reset();
    sums.executeStep();
    double sum = 0;
    // The column count matches the nine subqueries above.
    for (int i = 0; i < 9; ++i) sum += sums.getColumn(i).getDouble();
    lines.reset();
    while (lines.executeStep()) sum += lines.getColumn(1).getDouble();
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(label(p, one, state.range(2) != 0));
}

// ---- Aged receivables -----------------------------------------------------------------------------

// What the aged page computes: every customer's aging in one pass, the owing ones largest first.
void BM_AgedReceivables(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  std::size_t kept = 0;
  for (auto _ : state) {
    auto parties = qb::aging_for_parties(db, qb::AgingSide::receivable, kAsOf);
    // Keeps the parties owing more than 0.01, the same threshold as the bare query's HAVING.
    std::erase_if(parties, [](const qb::PartyAging& p) { return p.aging.total <= 0.01; });
    // Largest balance first; the sort is stable, so equal totals keep the function's order.
    std::stable_sort(parties.begin(), parties.end(),
                     [](const qb::PartyAging& a, const qb::PartyAging& b) { return a.aging.total > b.aging.total; });
    kept = parties.size();
    benchmark::DoNotOptimize(parties.data());
  }
  // The count from the last iteration, shown beside the time.
  state.SetLabel(std::to_string(kept) + " owing");
}

// The same parties aged one by one (what a caller holding a single party does).
void BM_AgedReceivablesPerParty(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  std::vector<int64_t> ids;
  {
    // The ids are gathered once, outside timing; types C and B match the bare query's filter.
    SQLite::Statement q(db, "SELECT id FROM party WHERE active = 1 AND type IN ('C', 'B')");
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  }
  for (auto _ : state) {
    double total = 0;
    for (int64_t id : ids) total += qb::aging_for_party(db, id, qb::AgingSide::receivable, kAsOf).total;
    benchmark::DoNotOptimize(total);
  }
}

// The bare aggregate: each customer's balance at the date, owing ones largest first.
void BM_AgedBareSql(benchmark::State& state) {
  Company& c = company();
  qb::Db db = qb::open_connection(c.path);
  // The inner join drops customers with no ledger rows, and the date bound is the day after kAsOf.
  SQLite::Statement q(db,
                      "SELECT p.id, p.code, p.name, p.phone, TOTAL(l.debit_tmt) - TOTAL(l.credit_tmt) AS owed "
                      "FROM party p JOIN ledger l ON l.party_id = p.id "
                      "WHERE p.active = 1 AND p.type IN ('C', 'B') AND l.dated_at < '2026-01-01' "
                      "GROUP BY p.id HAVING owed > 0.01 ORDER BY owed DESC");
  for (auto _ : state) {
    q.reset();
    std::size_t n = 0;
    while (q.executeStep()) ++n;
    benchmark::DoNotOptimize(n);
  }
}

// Registered on the first benchmark only, so the company is built before any timed run; told keeps
// the counts from being printed again when Setup runs once more.
void Setup(const benchmark::State&) {
  Company& c = company();
  static bool told = false;
  if (!told) {
    std::fprintf(stderr, "company: %lld party-ledger rows and %lld general-ledger rows\n",
                 static_cast<long long>(c.ledger_rows), static_cast<long long>(c.gl_rows));
    told = true;
  }
}

}  // namespace

// Each run beside its bare twin, so a change in the machine's load touches both; the runs without
// the report indexes come last (they drop them).
int main(int argc, char** argv) {
  // The aging runs come first, since they do not depend on the report indexes.
  benchmark::RegisterBenchmark("BM_AgedReceivables", BM_AgedReceivables)->Setup(Setup)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AgedReceivablesPerParty", BM_AgedReceivablesPerParty)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AgedBareSql", BM_AgedBareSql)->Unit(benchmark::kMillisecond);
  // The loop order gives eight pairs: with indexes, then without; month, then year; all stores,
  // then one.
  for (int64_t with : {1, 0})
    for (int64_t year : {0, 1})
      for (int64_t store : {0, 1}) {
        // The Args order matches range(0), range(1) and range(2): period, store, indexes.
        benchmark::RegisterBenchmark("BM_ProfitAndLoss", BM_ProfitAndLoss)->Args({year, store, with})
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ProfitAndLossBareSql", BM_ProfitAndLossBareSql)->Args({year, store, with})
            ->Unit(benchmark::kMillisecond);
      }
  benchmark::Initialize(&argc, argv);
  // Unrecognized flags end the program with exit code 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
