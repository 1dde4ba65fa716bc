// The floor under sale posting: the rows one till sale writes, written straight into SQLite by
// one thread on a connection configured exactly like the server's (WAL, synchronous=FULL,
// foreign keys, the attribution triggers), with nothing else around them: no HTTP, no session,
// no checks, no replays. bench/run.sh compares the server's rate with this one.
//
//   bench_sale_sqlite --dir D --items N --lots L --lot-size Q --line-qty K --sales S
//
// The company is built the way the server builds one (schema.sql, migrations, the seeded
// company); N items get L lots of Q units each. Each sale takes 5 lines of K units, round-robin
// over the items, paid in cash: the sale row, its lines, one allocation per lot it draws from
// (oldest first, as the FIFO rule walks them), the lot updates, the tender and its money
// movement, the revenue and cost pairs, the audit row; one immediate transaction per sale.
// Prints one JSON line: {"sales", "seconds", "rate"}.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/db.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dir;
  int items = 1000, lots = 32, sales = 4000;
  double lot_size = 2, line_qty = 3, price = 10;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir") o.dir = v;
    else if (k == "--items") o.items = std::atoi(v.c_str());
    else if (k == "--lots") o.lots = std::atoi(v.c_str());
    else if (k == "--sales") o.sales = std::atoi(v.c_str());
    else if (k == "--lot-size") o.lot_size = std::atof(v.c_str());
    else if (k == "--line-qty") o.line_qty = std::atof(v.c_str());
    else {
      std::cerr << "unknown option " << k << "\n";
      std::exit(2);
    }
  }
  if (o.dir.empty()) o.dir = fs::temp_directory_path() / ("qb-bench-sale-" + std::to_string(::getpid()));
  return o;
}

// One pair: the debit and the credit row. A single-currency company: the twin equals the amount.
void pair(SQLite::Statement& gl, const std::string& date, int64_t sale_id, const char* debit, const char* credit,
          double amount, const std::string& memo) {
  for (int side = 0; side < 2; ++side) {
    gl.bind(1, date);
    gl.bind(2, side == 0 ? debit : credit);
    gl.bind(3, side == 0 ? amount : 0.0);
    gl.bind(4, side == 0 ? 0.0 : amount);
    gl.bind(5, side == 0 ? amount : 0.0);
    gl.bind(6, side == 0 ? 0.0 : amount);
    gl.bind(7, sale_id);
    gl.bind(8, memo);
    gl.exec();
    gl.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  fs::create_directories(o.dir);
  const fs::path path = o.dir / "bare.db";
  fs::remove(path);
  qb::Db db = qb::open_connection(path);
  {
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);
    qb::seed_company(db, {.company_name = "Bench", .admin_username = "admin", .admin_full_name = "", .admin_password = "bench-secret"});
  }
  const int64_t wh = *qb::query_int(db, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  const int64_t cash = *qb::query_int(db, "SELECT id FROM account WHERE code = 'CASH'");
  const int64_t customer = *qb::query_int(db, "SELECT id FROM party WHERE code = 'WALK-IN'");
  const int64_t user = *qb::query_int(db, "SELECT id FROM app_user WHERE username = 'admin'");

  // Items and their lots, all received on one day: FIFO falls back to id order.
  std::vector<int64_t> items;
  {
    qb::Tx tx(db);
    SQLite::Statement item(db, "INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')");
    SQLite::Statement lot(db,
                          "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                          "unit_cost_usd, fx_rate, received_at, is_seed) VALUES(?, ?, ?, ?, ?, ?, 1, '2025-01-02', 0)");
    for (int i = 0; i < o.items; ++i) {
      item.bind(1, "B-" + std::to_string(i + 1));
      item.bind(2, "Bench item " + std::to_string(i + 1));
      item.exec();
      item.reset();
      items.push_back(db.getLastInsertRowid());
    }
    for (int l = 0; l < o.lots; ++l)
      for (int64_t id : items) {
        const double cost = 4.0 + static_cast<double>(l % 7) * 0.25;
        lot.bind(1, id);
        lot.bind(2, wh);
        lot.bind(3, o.lot_size);
        lot.bind(4, o.lot_size);
        lot.bind(5, cost);
        lot.bind(6, cost);
        lot.exec();
        lot.reset();
      }
    tx.commit();
  }

  const std::string date = "2025-03-07";
  SQLite::Statement fifo(db,
                         "SELECT id, qty_remaining, COALESCE(unit_cost_tmt, 0), COALESCE(unit_cost_usd, 0) FROM lot "
                         "WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0 ORDER BY received_at, id");
  SQLite::Statement take(db, "UPDATE lot SET qty_remaining = ? WHERE id = ?");
  SQLite::Statement ins_sale(db,
                             "INSERT INTO sale(doc_no, customer_id, doc_date, fx_rate, status, cashier_id, subtotal_tmt, "
                             "discount_tmt, total_tmt, total_usd, cogs_tmt, cogs_usd, paid_tmt) "
                             "VALUES(?, ?, ?, 1, 'posted', ?, ?, 0, ?, ?, ?, ?, ?)");
  SQLite::Statement ins_line(db,
                             "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, discount_tmt, "
                             "line_total_tmt, line_cogs_tmt, line_cogs_usd) VALUES(?, ?, ?, ?, ?, 0, ?, ?, ?)");
  SQLite::Statement ins_alloc(db,
                              "INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, unit_cost_usd) "
                              "VALUES(?, ?, ?, ?, ?)");
  SQLite::Statement ins_tender(db, "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, 'cash', ?)");
  SQLite::Statement ins_move(db,
                             "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) "
                             "VALUES(?, 'in', ?, 'sale_payment', ?, ?)");
  SQLite::Statement ins_gl(db,
                           "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
                           "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, 'sale', ?, ?)");
  SQLite::Statement ins_audit(db,
                              "INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(?, 'sale', 'sale', ?, ?)");

  struct Take {
    int64_t lot;
    double qty, left, cost_tmt, cost_usd;
  };
  const auto start = std::chrono::steady_clock::now();
  int done = 0;
  for (int k = 0; k < o.sales; ++k) {
    qb::Tx tx(db);
    char no[32];
    std::snprintf(no, sizeof no, "S-20250307-%04d", k + 1);
    // Take the stock first: the sale row goes in once with its totals.
    std::vector<std::vector<Take>> lines(5);
    double cogs = 0, cogs_usd = 0;
    for (int j = 0; j < 5; ++j) {
      const int64_t item = items[static_cast<size_t>((k * 5 + j) % o.items)];
      double need = o.line_qty;
      fifo.bind(1, item);
      fifo.bind(2, wh);
      std::vector<Take> takes;
      while (need > 1e-9 && fifo.executeStep()) {
        const double have = fifo.getColumn(1).getDouble();
        const double t = std::min(need, have);
        takes.push_back({fifo.getColumn(0).getInt64(), t, t == have ? 0.0 : have - t, fifo.getColumn(2).getDouble(),
                         fifo.getColumn(3).getDouble()});
        need -= t;
      }
      fifo.reset();
      if (need > 1e-6) {
        std::cerr << "out of stock at sale " << k + 1 << ": seed more lots\n";
        return 1;
      }
      for (const auto& t : takes) {
        take.bind(1, t.left);
        take.bind(2, t.lot);
        take.exec();
        take.reset();
        cogs += t.qty * t.cost_tmt;
        cogs_usd += t.qty * t.cost_usd;
      }
      lines[static_cast<size_t>(j)] = std::move(takes);
    }
    const double total = 5 * o.line_qty * o.price;
    ins_sale.bind(1, no);
    ins_sale.bind(2, customer);
    ins_sale.bind(3, date);
    ins_sale.bind(4, user);
    ins_sale.bind(5, total);
    ins_sale.bind(6, total);
    ins_sale.bind(7, total);
    ins_sale.bind(8, cogs);
    ins_sale.bind(9, cogs_usd);
    ins_sale.bind(10, total);
    ins_sale.exec();
    ins_sale.reset();
    const int64_t sale_id = db.getLastInsertRowid();
    for (int j = 0; j < 5; ++j) {
      double lc = 0, lu = 0;
      for (const auto& t : lines[static_cast<size_t>(j)]) {
        lc += t.qty * t.cost_tmt;
        lu += t.qty * t.cost_usd;
      }
      ins_line.bind(1, sale_id);
      ins_line.bind(2, items[static_cast<size_t>((k * 5 + j) % o.items)]);
      ins_line.bind(3, wh);
      ins_line.bind(4, o.line_qty);
      ins_line.bind(5, o.price);
      ins_line.bind(6, o.line_qty * o.price);
      ins_line.bind(7, lc);
      ins_line.bind(8, lu);
      ins_line.exec();
      ins_line.reset();
      const int64_t line_id = db.getLastInsertRowid();
      for (const auto& t : lines[static_cast<size_t>(j)]) {
        ins_alloc.bind(1, line_id);
        ins_alloc.bind(2, t.lot);
        ins_alloc.bind(3, t.qty);
        ins_alloc.bind(4, t.cost_tmt);
        ins_alloc.bind(5, t.cost_usd);
        ins_alloc.exec();
        ins_alloc.reset();
      }
    }
    ins_tender.bind(1, sale_id);
    ins_tender.bind(2, cash);
    ins_tender.bind(3, total);
    ins_tender.exec();
    ins_tender.reset();
    ins_move.bind(1, cash);
    ins_move.bind(2, total);
    ins_move.bind(3, sale_id);
    ins_move.bind(4, date);
    ins_move.exec();
    ins_move.reset();
    pair(ins_gl, date, sale_id, "1000", "4000", total, std::string(no) + " payment");
    pair(ins_gl, date, sale_id, "5000", "1300", cogs, std::string(no) + " COGS");
    ins_audit.bind(1, user);
    ins_audit.bind(2, sale_id);
    ins_audit.bind(3, no);
    ins_audit.exec();
    ins_audit.reset();
    tx.commit();
    ++done;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"sales\": %d, \"seconds\": %.3f, \"rate\": %.1f}\n", done, seconds, done / seconds);
  return 0;
}
