// A purchase of 10,000 lines from a spreadsheet: the upload's check (unzip, read the sheet, look every
// row up) and the confirmation (one purchase of 10,000 lines and lots with its price updates, in one
// transaction), on a company with 10,000 items. The import pages take at most 5,000 rows at a time;
// here the cap is raised to the file's rows to time one big file.
//
//   bench_purchase_import --dir /tmp/x [--rows 10000]
// Prints one JSON line: {"rows", "file_kib", "check_seconds", "confirm_seconds", "peak_mib"}.
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/db.h"
#include "imports/imports.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// Returns the process's peak resident memory (VmHWM in /proc/self/status, given in kB) as MiB.
// substr(6) skips the six characters of "VmHWM:", and stod skips the spaces and stops before "
// kB". The result is 0 when the line is missing.
double peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Builds a sheet with 13 headers, then one row per item. Row r names code B-%05d, the same codes
// main seeds, in warehouse MAIN. Quantity is 1 + r % 7 (1..7) and unit cost is 2.5 + (r % 13) *
// 0.25 (2.50..5.50), so r = 14 gives quantity 1 at cost 2.75. Returns the finished file's bytes.
std::string workbook(const fs::path& path, int rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Haryt almak");
  const char* headers[] = {"üpjün_ediji_kody", "senesi", "walýuta", "hümmet", "haryt_kody", "ammar_kody", "mukdar",
                           "birlik_bahasy", "satyş_bahasy", "lomaý_bahasy", "töleg_hasaby_kody", "tölenen_tmt", "bellik"};
  for (int c = 0; c < 13; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
  // The supplier code and date are written once, on the first data row only.
  worksheet_write_string(ws, 1, 0, "S-BENCH", nullptr);
  worksheet_write_string(ws, 1, 1, "2025-06-01", nullptr);
  for (int r = 1; r <= rows; ++r) {
    char code[32];
    std::snprintf(code, sizeof code, "B-%05d", r);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 4, code, nullptr);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 5, "MAIN", nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 6, 1 + r % 7, nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 7, 2.5 + (r % 13) * 0.25, nullptr);
    // Only every fourth row carries a sale price of 9.5; the other rows leave that cell empty.
    if (r % 4 == 0) worksheet_write_number(ws, static_cast<lxw_row_t>(r), 8, 9.5, nullptr);
  }
  // The file exists only after workbook_close, so the bytes are read after it.
  workbook_close(wb);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 10000;
  std::string dir;
  // Flags are read in pairs and unknown flags are skipped. A flag with no value after it is
  // ignored, and a non-numeric --rows gives 0 through atoi.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: bench_purchase_import --dir DIR [--rows N]\n");
    return 2;
  }
  fs::create_directories(dir);
  const fs::path db_path = fs::path(dir) / "import.db";
  // Deletes the previous run's database so the schema, seed and items are laid on an empty file.
  fs::remove(db_path);
  qb::Db db = qb::open_connection(db_path);
  {
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
  }
  qb::migrate(db);
  const int64_t admin = qb::seed_company(
      db, {.company_name = "Bench", .admin_username = "admin", .admin_password = "bench-secret", .currency = "TMT"});
  {
    qb::Tx tx(db);
    // S-BENCH matches the supplier cell in the sheet, and the items B-00001 to B-rows match every
    // sheet row.
    db.exec("INSERT INTO party(code, type, name) VALUES('S-BENCH', 'S', 'Bench supplier')");
    SQLite::Statement q(db, "INSERT INTO item(code, name, barcode, uom, retail_tmt) VALUES(?, ?, ?, 'pcs', 5)");
    for (int r = 1; r <= rows; ++r) {
      char code[32], name[32];
      std::snprintf(code, sizeof code, "B-%05d", r);
      std::snprintf(name, sizeof name, "Bench item %d", r);
      q.reset();
      q.bind(1, code);
      q.bind(2, name);
      // The barcode is "BC" followed by the code, for example BCB-00042.
      q.bind(3, std::string("BC") + code);
      q.exec();
    }
    tx.commit();
  }
  const std::string bytes = workbook(fs::path(dir) / "import.xlsx", rows);

  const auto t0 = std::chrono::steady_clock::now();
  const qb::imports::PurchaseCheck check =
      qb::imports::check_purchase_upload(db, bytes, {}, static_cast<std::size_t>(rows));
  const auto t1 = std::chrono::steady_clock::now();
  // Any check error ends the run with status 1 before the confirmation; only the first error is
  // printed.
  if (!check.errors.empty()) {
    std::fprintf(stderr, "check refused: %s\n", check.errors.front().c_str());
    return 1;
  }
  qb::DbScope scope;
  // The confirmation receives the checked plan as the text from dump(), and its time is measured
  // separately from the check's.
  const auto done = qb::imports::post_purchase_plan(db, scope, admin, check.plan.dump());
  const auto t2 = std::chrono::steady_clock::now();
  // The lines field comes from the first created purchase, and is 0 when none was created.
  std::printf("{\"rows\": %d, \"file_kib\": %zu, \"lines\": %zu, \"prices\": %d, \"check_seconds\": %.2f, "
              "\"confirm_seconds\": %.2f, \"peak_mib\": %.1f}\n",
              rows, bytes.size() / 1024, done.created.empty() ? 0 : done.created[0].lines, done.price_count,
              std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
              peak_mib());
  return 0;
}
