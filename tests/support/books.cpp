/*
 * Checks that a company's books agree with themselves and helps tests build and read them.
 * books_fault runs its checks in a fixed order and returns the first that fails with its details:
 * debits equal credits overall and per source document, each ledger row has one side, code 1300
 * equals the value of the lots, money accounts equal the cash codes, and party balances run true
 * and total to the control codes. read_pairs rebuilds a document's debit/credit pairs,
 * insert_stored_lot writes a lot past the insert floor, and expect_books_hold turns a fault into a
 * test failure.
 */
#include "support/books.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>

#include "frame/sql.h"
#include "ledger/ledger.h"
#include "support/rows.h"

namespace qb::test {

namespace {
constexpr double kTol = 1e-6;

// Sums are kept in long double; only their difference is narrowed to double before the tolerance
// test.
bool off(long double a, long double b) { return std::fabs(static_cast<double>(a - b)) > kTol; }
}  // namespace

// Account codes and memo must match exactly, the amount only within 1e-6.
bool Pair::operator==(const Pair& o) const {
  return debit == o.debit && credit == o.credit && std::fabs(amount - o.amount) < 1e-6 && memo == o.memo;
}

// Prints debit and credit code, the amount to 12 digits and the quoted memo, such as 1200/4000 30
// ''.
std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << p.debit << "/" << p.credit << " " << std::setprecision(12) << p.amount << " '" << p.memo << "'";
}

// Rows are read in id order and expected to alternate: a positive debit_tmt opens a pair, and the
// next row must be a credit of the same amount, which fills in its code; 1200 debit 30 then 4000
// credit 30 give one Pair 1200/4000 30. A credit with no open pair fails the test and is skipped;
// the credit row's memo is not read.
std::vector<Pair> read_pairs(Db& db, const std::string& source_table, int64_t source_id) {
  std::vector<Pair> out;
  SQLite::Statement q(db,
                      "SELECT coa_code, debit_tmt, credit_tmt, memo FROM gl_entry WHERE source_table = ? AND "
                      "source_id = ? ORDER BY id");
  q.bind(1, source_table);
  q.bind(2, source_id);
  while (q.executeStep()) {
    const std::string code = q.getColumn(0).getString();
    const std::string memo = q.getColumn(3).isNull() ? "" : q.getColumn(3).getString();
    if (q.getColumn(1).getDouble() > 0) {
      out.push_back({code, "", q.getColumn(1).getDouble(), memo});
    } else {
      EXPECT_FALSE(out.empty() || !out.back().credit.empty()) << "a credit row without its debit";
      if (out.empty() || !out.back().credit.empty()) continue;
      EXPECT_NEAR(out.back().amount, q.getColumn(2).getDouble(), 1e-9) << "a pair of two amounts";
      out.back().credit = code;
    }
  }
  return out;
}

int64_t insert_stored_lot(Db& db, const StoredLot& lot) {
  // For a negative quantity the insert guard's CREATE text is saved and the trigger dropped, then
  // the saved text is executed after the insert to put it back; if no such trigger exists, nothing
  // is recreated.
  std::optional<std::string> floor_sql;
  if (lot.qty_remaining < 0) {
    SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'trg_lot_no_negative_insert'");
    if (q.executeStep()) floor_sql = q.getColumn(0).getString();
    db.exec("DROP TRIGGER IF EXISTS trg_lot_no_negative_insert");
  }
  const int64_t id = insert_row(db, "lot",
                                {{"item_id", lot.item_id},
                                 {"warehouse_id", lot.warehouse_id},
                                 {"qty_received", lot.qty_received},
                                 {"qty_remaining", lot.qty_remaining},
                                 {"unit_cost_tmt", lot.unit_cost_tmt},
                                 {"unit_cost_usd", lot.unit_cost_usd},
                                 {"fx_rate", lot.fx_rate},
                                 {"supplier_id", lot.supplier_id},
                                 {"received_at", lot.received_at},
                                 {"is_seed", 0}});
  if (floor_sql) db.exec(*floor_sql);
  return id;
}

// Adds row by row in long double rather than letting SQL SUM work in double; NULL values count as
// 0.
long double exact_sum(Db& db, const std::string& sql) {
  long double sum = 0;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) sum += q.getColumn(0).getDouble();
  return sum;
}

std::optional<BookFault> books_fault(Db& d) {
  std::ostringstream why;
  why << std::setprecision(15);
  // fail takes whatever is already written into why, so each check writes its details first and
  // then returns.
  auto fail = [&](const char* check) { return std::optional<BookFault>(BookFault{check, why.str()}); };

  {
    long double dt = 0, ct = 0, du = 0, cu = 0;
    SQLite::Statement q(d, "SELECT debit_tmt, credit_tmt, debit_usd, credit_usd FROM gl_entry");
    while (q.executeStep()) {
      dt += q.getColumn(0).getDouble();
      ct += q.getColumn(1).getDouble();
      du += q.getColumn(2).getDouble();
      cu += q.getColumn(3).getDouble();
    }
    if (off(dt, ct) || off(du, cu)) {
      why << "debits " << static_cast<double>(dt) << " / credits " << static_cast<double>(ct) << " (primary), "
          << static_cast<double>(du) << " / " << static_cast<double>(cu) << " (secondary)";
      return fail("debits = credits");
    }
    SQLite::Statement per(d,
                          "SELECT source_table, source_id, SUM(debit_tmt) - SUM(credit_tmt), SUM(debit_usd) - "
                          "SUM(credit_usd) FROM gl_entry GROUP BY source_table, source_id");
    // Grouped by source table and id, so an unbalanced document is caught even when another
    // document offsets it in the totals.
    while (per.executeStep())
      if (std::fabs(per.getColumn(2).getDouble()) > kTol || std::fabs(per.getColumn(3).getDouble()) > kTol) {
        why << per.getColumn(0).getString() << " #" << per.getColumn(1).getInt64() << " is off by "
            << per.getColumn(2).getDouble() << " / " << per.getColumn(3).getDouble();
        return fail("debits = credits");
      }
    // Each row must be one-sided with no negatives: a debit row has debit_tmt of at least 1e-9 and
    // no credit in either currency, and any other row needs credit_tmt of at least 1e-9 and no
    // debit_usd; a row of all zeros takes the second branch and is reported.
    SQLite::Statement rows(d,
                           "SELECT id, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, source_id "
                           "FROM gl_entry WHERE debit_tmt < 0 OR credit_tmt < 0 OR debit_usd < 0 OR credit_usd < 0 "
                           "OR (debit_tmt > 0 AND (debit_tmt < 1e-9 OR credit_tmt + credit_usd <> 0)) "
                           "OR (debit_tmt <= 0 AND (credit_tmt < 1e-9 OR debit_usd <> 0)) LIMIT 1");
    if (rows.executeStep()) {
      why << "gl_entry #" << rows.getColumn(0).getInt64() << " (" << rows.getColumn(6).getString() << " #"
          << rows.getColumn(7).getInt64() << ", " << rows.getColumn(1).getString() << ") holds "
          << rows.getColumn(2).getDouble() << "/" << rows.getColumn(3).getDouble() << " " << rows.getColumn(4).getDouble()
          << "/" << rows.getColumn(5).getDouble();
      return fail("ledger row shape");
    }
  }

  {
    // Net debit of code 1300 against each lot's remaining quantity times cost, negative lots
    // included; a lot with NULL cost adds 0.
    const long double gl = exact_sum(d, "SELECT debit_tmt - credit_tmt FROM gl_entry WHERE coa_code = '1300'");
    const long double lots = exact_sum(d, "SELECT qty_remaining * unit_cost_tmt FROM lot");
    if (off(gl, lots)) {
      why << "GL 1300 holds " << static_cast<double>(gl) << ", the lots are worth " << static_cast<double>(lots);
      return fail("GL 1300 = lots");
    }
  }

  {
    std::map<std::string, long double> moves, gl;
    // 'in' adds and any other direction subtracts; account_coa maps each account's kind to a code,
    // only 1000 and 1100 are compared, and a code with no rows counts as 0.
    SQLite::Statement q(d,
                        "SELECT a.kind, CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt END "
                        "FROM cash_move m JOIN account a ON a.id = m.account_id");
    while (q.executeStep()) moves[account_coa(q.getColumn(0).getString())] += q.getColumn(1).getDouble();
    SQLite::Statement g(d, "SELECT coa_code, debit_tmt - credit_tmt FROM gl_entry WHERE coa_code IN ('1000', '1100')");
    while (g.executeStep()) gl[g.getColumn(0).getString()] += g.getColumn(1).getDouble();
    for (const char* code : {"1000", "1100"})
      if (off(moves[code], gl[code])) {
        why << "money accounts of code " << code << " hold " << static_cast<double>(moves[code]) << ", the ledger "
            << static_cast<double>(gl[code]);
        return fail("money accounts = cash codes");
      }
  }

  {
    long double all_parties = 0;
    std::map<int64_t, long double> run;
    // Ordered by party, date and then id, so each stored balance_tmt is checked against the
    // running sum at that point; a NULL balance is not checked but still adds. In kEarlyBooksSql,
    // party 3's sale row comes first and stores 0 against a running 30.
    SQLite::Statement q(d,
                        "SELECT party_id, id, debit_tmt, credit_tmt, balance_tmt FROM ledger "
                        "ORDER BY party_id, dated_at, id");
    while (q.executeStep()) {
      const int64_t pid = q.getColumn(0).getInt64();
      const double change = q.getColumn(2).getDouble() - q.getColumn(3).getDouble();
      run[pid] += change;
      all_parties += change;
      if (!q.getColumn(4).isNull() && off(run[pid], q.getColumn(4).getDouble())) {
        why << "party " << pid << ": ledger row #" << q.getColumn(1).getInt64() << " carries "
            << q.getColumn(4).getDouble() << ", the running sum is " << static_cast<double>(run[pid]);
        return fail("party running balance");
      }
    }
    // The net of all parties, with posted order advances added back, must equal the net of codes
    // 1200, 2100 and 2000; advances count only when a customer_order table exists, an 'in' one as
    // negative.
    const long double control =
        exact_sum(d, "SELECT debit_tmt - credit_tmt FROM gl_entry WHERE coa_code IN ('1200', '2100', '2000')");
    // Order deposits are held in 2100 for their orders, outside every party's balance.
    const long double deposits = table_exists(d, "customer_order")
        ? exact_sum(d, "SELECT CASE direction WHEN 'in' THEN -amount_tmt ELSE amount_tmt END FROM payment "
                       "WHERE kind = 'advance' AND order_id IS NOT NULL AND status = 'posted'")
        : 0;
    if (off(all_parties + deposits, control)) {
      why << "parties owe " << static_cast<double>(all_parties) << ", order deposits hold "
          << static_cast<double>(-deposits) << ", 1200 + 2100 + 2000 hold " << static_cast<double>(control);
      return fail("parties = 1200/2100/2000");
    }
  }
  return std::nullopt;
}

void expect_books_hold(Db& db) {
  // Non-fatal: the test goes on after naming the failed check and its details.
  if (auto f = books_fault(db)) ADD_FAILURE() << "the books fail \"" << f->check << "\": " << f->why;
}

}  // namespace qb::test
