// Opening stock of 10,000 rows from a spreadsheet: the upload's check (unzip, read the sheet, match
// every row to an item by barcode or name) and the confirmation (the new items, 10,000 seed lots, the
// ledger rebuild and its gate, in one transaction), on a company that already holds the items of three
// rows in four.
// The page takes at most 5,000 rows at a time; here the cap is raised to the file's rows.
//
//   bench_opening_import --dir /tmp/x [--rows 10000]
// Prints one JSON line: {"rows", "file_kib", "new_items", "lots", "check_seconds", "confirm_seconds", "peak_mib"}.
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/db.h"
#include "imports/opening.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

double peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string workbook(const fs::path& path, int rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Opening inventory");
  const char* headers[] = {"★ name", "barcode", "unit", "★ quantity", "★ unit_cost", "sell_price", "wholesale_price",
                           "warehouse_code"};
  for (int c = 0; c < 8; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
  for (int r = 1; r <= rows; ++r) {
    char name[48], barcode[32];
    std::snprintf(name, sizeof name, "Bench item %d", r);
    std::snprintf(barcode, sizeof barcode, "BC-%06d", r);
    const auto row = static_cast<lxw_row_t>(r);
    worksheet_write_string(ws, row, 0, name, nullptr);
    if (r % 2 == 0) worksheet_write_string(ws, row, 1, barcode, nullptr);
    worksheet_write_string(ws, row, 2, r % 3 == 0 ? "kg" : "pcs", nullptr);
    worksheet_write_number(ws, row, 3, 1 + r % 9, nullptr);
    worksheet_write_number(ws, row, 4, 2.5 + (r % 13) * 0.25, nullptr);
    if (r % 4 == 0) worksheet_write_number(ws, row, 5, 9.5, nullptr);
    worksheet_write_string(ws, row, 7, r % 5 == 0 ? "SHOP" : "", nullptr);
  }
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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: bench_opening_import --dir DIR [--rows N]\n");
    return 2;
  }
  fs::create_directories(dir);
  const fs::path db_path = fs::path(dir) / "opening.db";
  fs::remove(db_path);
  qb::DbScope scope;
  qb::Db db = qb::open_connection(db_path, &scope);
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
    // Items already there: the even rows match theirs by barcode, one odd row in two by name.
    qb::Tx tx(db);
    SQLite::Statement q(db, "INSERT INTO item(code, name, barcode, uom, retail_tmt) VALUES(?, ?, ?, 'pcs', 5)");
    for (int r = 1; r <= rows; r += 2) {
      char code[32], name[48], barcode[32];
      std::snprintf(code, sizeof code, "E-%06d", r);
      std::snprintf(name, sizeof name, "Bench item %d", r + (r % 4 == 1 ? 0 : 1));
      std::snprintf(barcode, sizeof barcode, "BC-%06d", r + 1);
      q.reset();
      q.bind(1, code);
      q.bind(2, name);
      q.bind(3, barcode);
      q.exec();
    }
    tx.commit();
  }
  const std::string bytes = workbook(fs::path(dir) / "opening.xlsx", rows);

  const auto t0 = std::chrono::steady_clock::now();
  const qb::imports::OpeningCheck check =
      qb::imports::check_opening_upload(db, bytes, "2026-01-31", "en", {}, static_cast<std::size_t>(rows));
  const auto t1 = std::chrono::steady_clock::now();
  if (!check.errors.empty() || !check.ok()) {
    std::fprintf(stderr, "check refused: %s\n", check.errors.empty() ? "no rows" : check.errors.front().c_str());
    return 1;
  }
  const auto done = qb::imports::post_opening_plan(db, scope, admin, check.plan.dump(), "en");
  const auto t2 = std::chrono::steady_clock::now();
  std::printf("{\"rows\": %d, \"file_kib\": %zu, \"new_items\": %d, \"lots\": %d, \"check_seconds\": %.2f, "
              "\"confirm_seconds\": %.2f, \"peak_mib\": %.1f}\n",
              rows, bytes.size() / 1024, done.created_items, done.lots, std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), peak_mib());
  return 0;
}
