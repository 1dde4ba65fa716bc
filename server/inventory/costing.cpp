// Average cost and the lot cost correction with its revaluation pair.
#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

// Quantity-weighted unit costs over lots with stock; none when there is no stock.
std::optional<UnitCost> weighted_cost(Db& db, int64_t item_id, std::optional<int64_t> warehouse_id) {
  // A lot with no cost still adds its quantity but adds 0 to the value sums, so it pulls the
  // average down: 10 units at 5 and 10 uncosted units give 50 / 20 = 2.5.
  std::string sql =
      "SELECT SUM(qty_remaining), SUM(qty_remaining * COALESCE(unit_cost_tmt, 0)), "
      "SUM(qty_remaining * COALESCE(unit_cost_usd, 0)) FROM lot WHERE item_id = ? AND qty_remaining > 0";
  // The warehouse filter is added only when a warehouse is given, and its parameter is then bound
  // second.
  if (warehouse_id) sql += " AND warehouse_id = ?";
  SQLite::Statement q(db, sql);
  q.bind(1, item_id);
  if (warehouse_id) q.bind(2, *warehouse_id);
  // SUM over no matching rows still returns one row, holding NULL, so a NULL first column means
  // there is no stock.
  if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
  const double qty = q.getColumn(0).getDouble();
  // Written as !(qty > 0) so that a zero, negative or NaN total all give no result, and the
  // divisions below never divide by zero.
  if (!(qty > 0)) return std::nullopt;
  return UnitCost{q.getColumn(1).getDouble() / qty, q.getColumn(2).getDouble() / qty};
}

// The first row's two costs when its primary cost is above 0.
std::optional<UnitCost> priced_row(SQLite::Statement& q) {
  // Only the first row is read. A NULL or zero primary cost counts as unpriced, so the caller
  // moves on to its next source. A NULL secondary cost becomes 0.
  if (!q.executeStep()) return std::nullopt;
  const double tmt = q.getColumn(0).isNull() ? 0 : q.getColumn(0).getDouble();
  if (!(tmt > 0)) return std::nullopt;
  return UnitCost{tmt, q.getColumn(1).isNull() ? 0 : q.getColumn(1).getDouble()};
}

}  // namespace

// Sources are tried in order, and each is reached only when the ones before it give nothing
// priced: stock in this warehouse, then stock in all warehouses, then the cost on the item's
// latest sale allocation, then its most recently received lot. When none of them gives a cost, a
// default UnitCost is returned.
UnitCost current_avg_cost(Db& db, int64_t item_id, int64_t warehouse_id) {
  if (auto c = weighted_cost(db, item_id, warehouse_id)) return *c;
  if (auto c = weighted_cost(db, item_id, std::nullopt)) return *c;
  {
    SQLite::Statement q(db,
                        "SELECT a.unit_cost_tmt, a.unit_cost_usd FROM sale_lot_alloc a "
                        "JOIN sale_line sl ON sl.id = a.sale_line_id WHERE sl.item_id = ? ORDER BY a.id DESC LIMIT 1");
    q.bind(1, item_id);
    if (auto c = priced_row(q)) return *c;
  }
  {
    SQLite::Statement q(db,
                        "SELECT unit_cost_tmt, unit_cost_usd FROM lot WHERE item_id = ? "
                        "ORDER BY received_at DESC, id DESC LIMIT 1");
    q.bind(1, item_id);
    if (auto c = priced_row(q)) return *c;
  }
  return {};
}

// correct_lot_cost calls this before its first insert into the table, and IF NOT EXISTS makes
// repeated calls do nothing.
void ensure_lot_adjust(Db& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS lot_adjust (\n"
      "  id            INTEGER PRIMARY KEY,\n"
      "  lot_id        INTEGER NOT NULL REFERENCES lot(id),\n"
      "  dated_at      TEXT NOT NULL,\n"
      "  qty_at_adjust REAL NOT NULL,\n"
      "  old_cost_tmt  REAL NOT NULL,\n"
      "  new_cost_tmt  REAL NOT NULL,\n"
      "  delta_tmt     REAL NOT NULL,\n"
      "  user_id       INTEGER,\n"
      "  created_at    TEXT NOT NULL DEFAULT (datetime('now'))\n"
      ")");
}

// Must run inside an open transaction. All input is checked, and the lot is read, before anything
// is written.
LotCostChange correct_lot_cost(Db& db, int64_t lot_id, double new_cost_tmt, std::optional<int64_t> user_id,
                               const std::string& today) {
  require_transaction(db, "correct_lot_cost");
  // The finiteness check has to come first, because NaN < 0 is false and a NaN would otherwise
  // pass the negative check.
  if (!std::isfinite(new_cost_tmt)) throw HttpError(400, "unit_cost_tmt must be a number");
  if (new_cost_tmt < 0) throw HttpError(400, "Cost cannot be negative");
  auto day = parse_date(today);
  if (!day) throw std::invalid_argument("correction date must be YYYY-MM-DD");

  LotCostChange c;
  c.lot_id = lot_id;
  std::string received_at;
  {
    SQLite::Statement q(db,
                        "SELECT item_id, COALESCE(qty_remaining, 0), COALESCE(unit_cost_tmt, 0), "
                        "COALESCE(unit_cost_usd, 0), COALESCE(received_at, '') FROM lot WHERE id = ?");
    q.bind(1, lot_id);
    // A missing lot is refused with 404 before any write.
    if (!q.executeStep()) throw HttpError(404, "Lot not found");
    c.item_id = q.getColumn(0).getInt64();
    c.qty_remaining = q.getColumn(1).getDouble();
    c.old_cost_tmt = q.getColumn(2).getDouble();
    c.old_cost_usd = q.getColumn(3).getDouble();
    received_at = q.getColumn(4).getString();
  }
  c.new_cost_tmt = new_cost_tmt;

  // The lot's fx_rate may be a purchase currency's rate (a EUR purchase in a TMT/USD company), so
  // it says nothing about the secondary currency. Keep the lot's own primary/secondary ratio; a
  // lot without one takes the secondary rate of the day it was received.
  if (c.old_cost_tmt > EPS_ZERO && c.old_cost_usd > EPS_ZERO) {
    // The lot keeps its own ratio between the two currencies: an old cost of 20 TMT and 4 USD,
    // corrected to 25, gives 25 × (4 / 20) = 5 USD.
    c.new_cost_usd = new_cost_tmt * (c.old_cost_usd / c.old_cost_tmt);
  } else {
    auto received = parse_date(received_at);
    const double rate = secondary_rate(db, received ? *received : *day);
    // When no secondary rate is above 0, the secondary cost becomes 0.
    c.new_cost_usd = rate > 0 ? new_cost_tmt / rate : 0;
  }
  // Only the stock still in the lot is revalued: 8 units left, with the cost going from 20 to 25,
  // give a delta of 40.
  c.delta_tmt = c.qty_remaining * (c.new_cost_tmt - c.old_cost_tmt);

  {
    SQLite::Statement upd(db, "UPDATE lot SET unit_cost_tmt = ?, unit_cost_usd = ? WHERE id = ?");
    upd.bind(1, c.new_cost_tmt);
    upd.bind(2, c.new_cost_usd);
    upd.bind(3, lot_id);
    upd.exec();
  }
  // When the change is within EPS_ZERO, the lot is still updated and audited, but no lot_adjust
  // row and no ledger pair are written.
  if (std::fabs(c.delta_tmt) > EPS_ZERO) {
    ensure_lot_adjust(db);
    SQLite::Statement ins(db,
                          "INSERT INTO lot_adjust(lot_id, dated_at, qty_at_adjust, old_cost_tmt, new_cost_tmt, "
                          "delta_tmt, user_id) VALUES(?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, lot_id);
    ins.bind(2, *day);
    ins.bind(3, c.qty_remaining);
    ins.bind(4, c.old_cost_tmt);
    ins.bind(5, c.new_cost_tmt);
    ins.bind(6, c.delta_tmt);
    if (user_id) ins.bind(7, *user_id);
    else ins.bind(7);
    ins.exec();
    c.adjust_id = last_insert_id(db);
    // A rise debits 1300 and credits 5100, and a fall does the reverse, so the amount posted is
    // always the absolute delta.
    const bool up = c.delta_tmt > 0;
    post_gl(db, {.dated_at = *day,
                 .source_table = "lot_adjust",
                 .source_id = *c.adjust_id,
                 .debit_coa = up ? "1300" : "5100",
                 .credit_coa = up ? "5100" : "1300",
                 .amount_tmt = std::fabs(c.delta_tmt),
                 .memo = "Lot #" + std::to_string(lot_id) + " cost " +
                         inventory_detail::general_number(c.old_cost_tmt) + "\u2192" +
                         inventory_detail::general_number(c.new_cost_tmt)});
  }
  // The audit entry is written whether or not a ledger pair was posted.
  write_audit(db, user_id, "edit_cost", "lot", lot_id,
              "unit_cost_tmt: " + number_text(c.old_cost_tmt) + " \u2192 " + number_text(c.new_cost_tmt) +
                  " (\u0394inv " + fixed_text(c.delta_tmt) + ")");
  return c;
}

}  // namespace qb
