// The sales workbook of a month with 100,000 sales: its peak memory, its time and its size, beside
// the page's register of the same month, which holds every sale in memory at once.
//
//   bench_export --db /tmp/x/bench.db --mode fill      the company (100,000 sales in June 2025)
//   bench_export --db /tmp/x/bench.db --mode export    the workbook, streamed row by row
//   bench_export --db /tmp/x/bench.db --mode register  the page's register of the same month
// Each mode runs in its own process (run.sh starts them), so its peak resident memory is its own.
// Prints one JSON line: {"mode", "rows", "rss_before_mib", "peak_mib", "seconds", "bytes"}.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "exports/builders.h"
#include "frame/db.h"
#include "reports/sales_reports.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {


double rss_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return 0;
}

void fill(qb::Db& db, int sales) {
  qb::Tx tx(db);
  db.exec("INSERT INTO party(code, type, name) VALUES('C-1', 'C', 'Bench customer')");
  const int64_t customer = db.getLastInsertRowid();
  SQLite::Statement q(db, "INSERT INTO sale(doc_no, customer_id, doc_date, status, total_tmt, cogs_tmt, paid_tmt, "
                          "discount_tmt) VALUES(?, ?, ?, 'posted', ?, ?, ?, 0)");
  for (int i = 0; i < sales; ++i) {
    char no[32], date[16];
    const int day = 1 + i % 28;
    std::snprintf(date, sizeof date, "2025-06-%02d", day);
    std::snprintf(no, sizeof no, "S-202506%02d-%05d", day, i);
    const double total = 10 + (i % 997) * 0.37;
    q.reset();
    q.bind(1, no);
    q.bind(2, customer);
    q.bind(3, date);
    q.bind(4, total);
    q.bind(5, total * 0.6);
    q.bind(6, total);
    q.exec();
  }
  tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100000;
  std::string mode = "export", db_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sales") == 0) sales = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    if (std::strcmp(argv[i], "--db") == 0) db_path = argv[i + 1];
  }
  if (db_path.empty()) {
    std::fprintf(stderr, "usage: bench_export --db PATH [--mode fill|export|register] [--sales N]\n");
    return 2;
  }
  if (mode == "fill") {
    qb::Db db = qb::open_connection(db_path);
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);
    fill(db, sales);
    return 0;
  }
  qb::Db db = qb::open_connection(db_path);
  const double before = rss_mib("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  std::uintmax_t bytes = 0;
  int64_t rows = 0;
  if (mode == "register") {
    const qb::SalesRegister reg = qb::sales_register(db, "2025-06-01", "2025-06-30");
    rows = static_cast<int64_t>(reg.sales.size());
  } else {
    qb::xlsx::SaleSource each = [&](const std::function<void(const qb::xlsx::SaleLine&)>& out) {
      qb::for_each_sale(db, "2025-06-01", "2025-06-30", std::nullopt, [&](const qb::SaleEntry& e) {
        ++rows;
        out({e.doc_no, e.doc_date, e.customer_name, e.total_tmt, e.cogs_tmt});
      });
    };
    const fs::path book = fs::path(db_path).parent_path() / "sales.xlsx";
    qb::xlsx::write_workbook(book.string(), qb::xlsx::export_sales(each, "2025-06-01", "2025-06-30", 20.0), "");
    bytes = fs::file_size(book);
    fs::remove(book);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"mode\": \"%s\", \"rows\": %lld, \"rss_before_mib\": %.1f, \"peak_mib\": %.1f, "
              "\"seconds\": %.2f, \"bytes\": %ju}\n",
              mode.c_str(), static_cast<long long>(rows), before, rss_mib("VmHWM:"), seconds, bytes);
  return 0;
}
