// Lots: creation, the FIFO walk, backorder absorption and the two stock measures.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "access/access.h"
#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

// A lot's row as read before the FIFO walk starts; `remaining` is its qty_remaining at that
// moment, and the walk computes each new value from it.
struct Candidate {
  int64_t id;
  double remaining, cost_tmt, cost_usd;
};

// An empty optional is bound as NULL, so a lot without a supplier or purchase stores NULL in that
// column, not 0.
void bind_opt(SQLite::Statement& q, int i, std::optional<int64_t> v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

}  // namespace

// Total quantity over all takes; together with `residual` it accounts for the quantity that was
// asked for.
double FifoResult::taken() const {
  double sum = 0;
  for (const auto& t : takes) sum += t.qty;
  return sum;
}

// Only a residual above the EPS_RESIDUAL tolerance counts as a real shortfall, so leftovers from
// floating-point subtraction are not reported as missing stock.
bool FifoResult::short_of_stock() const { return residual > EPS_RESIDUAL; }

int64_t create_lot(Db& db, const NewLot& lot) {
  require_transaction(db, "create_lot");
  // All checks run before the insert, so a refused lot leaves no row behind.
  if (!std::isfinite(lot.qty) || lot.qty < 0) throw std::invalid_argument("lot quantity must be a number of at least 0");
  if (!std::isfinite(lot.unit_cost_tmt) || lot.unit_cost_tmt < 0 || !std::isfinite(lot.unit_cost_usd) ||
      lot.unit_cost_usd < 0)
    throw std::invalid_argument("lot cost must be a number of at least 0");
  if (!std::isfinite(lot.fx_rate)) throw std::invalid_argument("lot rate must be a number");
  // The parsed day is bound below instead of the caller's text, so received_at, which orders lots
  // for FIFO, is stored in the form parse_date returns.
  auto day = parse_date(lot.received_at);
  if (!day) throw std::invalid_argument("lot date must be YYYY-MM-DD, got '" + lot.received_at + "'");
  {
    auto q = db.cached( "SELECT COALESCE(is_service, 0) FROM item WHERE id = ?");
    q.bind(1, lot.item_id);
    // An item id that matches no row returns no step and passes this check.
    if (q.executeStep() && q.getColumn(0).getInt64() != 0)
      throw std::invalid_argument("service items carry no stock");
  }
  auto ins = db.cached(
                        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
                        "unit_cost_usd, fx_rate, supplier_id, purchase_id, purchase_line_id, received_at, is_seed, "
                        "notes) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, lot.item_id);
  ins.bind(2, lot.warehouse_id);
  // qty_received and qty_remaining both start at the full quantity.
  ins.bind(3, lot.qty);
  ins.bind(4, lot.qty);
  ins.bind(5, lot.unit_cost_tmt);
  ins.bind(6, lot.unit_cost_usd);
  ins.bind(7, lot.fx_rate);
  bind_opt(ins, 8, lot.supplier_id);
  bind_opt(ins, 9, lot.purchase_id);
  bind_opt(ins, 10, lot.purchase_line_id);
  ins.bind(11, *day);
  ins.bind(12, lot.is_seed ? 1 : 0);
  ins.bind(13, lot.notes);
  ins.exec();
  return last_insert_id(db);
}

FifoResult consume_fifo(Db& db, int64_t item_id, int64_t warehouse_id, double qty,
                        std::optional<int64_t> prefer_supplier) {
  require_transaction(db, "consume_fifo");
  if (!std::isfinite(qty) || qty < 0) throw std::invalid_argument("quantity to take must be a number of at least 0");

  // With a preferred supplier, the walk is limited to that supplier's lots only when at least one
  // of them has stock. Otherwise every lot is used.
  bool only_supplier = false;
  if (prefer_supplier) {
    auto q = db.cached(
                        "SELECT 1 FROM lot WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0 "
                        "AND supplier_id = ? LIMIT 1");
    q.bind(1, item_id);
    q.bind(2, warehouse_id);
    q.bind(3, *prefer_supplier);
    only_supplier = q.executeStep();
  }

  // Read the candidates first (the walk updates the rows it reads), in order, and only as many
  // as cover the quantity: the walk below stops at the same lot.
  std::vector<Candidate> lots;
  {
    std::string sql =
        "SELECT id, qty_remaining, COALESCE(unit_cost_tmt, 0), COALESCE(unit_cost_usd, 0) FROM lot "
        "WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0";
    if (only_supplier) sql += " AND supplier_id = ?";
    sql += " ORDER BY received_at, id";
    auto q = db.cached(sql);
    q->bind(1, item_id);
    q->bind(2, warehouse_id);
    if (only_supplier) q->bind(3, *prefer_supplier);
    double uncovered = qty;
    // Rows are read only until the quantity is covered. For example, with qty 10 and lots of 4, 3
    // and 8, uncovered goes 10, 6, 3, 0, so three candidates are kept and later lots are never
    // read.
    while (uncovered > EPS_ZERO && q->executeStep()) {
      lots.push_back({q->getColumn(0).getInt64(), q->getColumn(1).getDouble(), q->getColumn(2).getDouble(),
                      q->getColumn(3).getDouble()});
      uncovered -= std::min(uncovered, lots.back().remaining);
    }
  }

  FifoResult out;
  double need = qty;
  auto upd = db.cached("UPDATE lot SET qty_remaining = ? WHERE id = ?");
  for (const auto& lot : lots) {
    if (need <= EPS_ZERO) break;
    // A take is never more than the lot holds, so no lot goes below 0.
    const double take = std::min(need, lot.remaining);
    // A lot taken whole is left at exactly 0, not at a subtraction's leftovers.
    upd->bind(1, take == lot.remaining ? 0.0 : lot.remaining - take);
    upd->bind(2, lot.id);
    upd->exec();
    upd->reset();
    out.takes.push_back({lot.id, take, lot.cost_tmt, lot.cost_usd});
    out.cost_tmt += take * lot.cost_tmt;
    out.cost_usd += take * lot.cost_usd;
    need -= take;
  }
  // For example, with qty 10 and only lots of 4 and 3, both lots end at 0 and the residual is 3.
  out.residual = need > 0 ? need : 0;
  return out;
}

// The lot is raised by `qty` as given, with no check on the sign. The result is true when a row
// was updated.
bool return_to_lot(Db& db, int64_t lot_id, double qty) {
  require_transaction(db, "return_to_lot");
  auto q = db.cached("UPDATE lot SET qty_remaining = qty_remaining + ? WHERE id = ?");
  q.bind(1, qty);
  q.bind(2, lot_id);
  return q.exec() > 0;
}

// The new lot is read first; a missing id throws before anything is changed.
std::vector<Absorption> absorb_backorders(Db& db, int64_t new_lot_id, std::optional<int64_t> user_id) {
  require_transaction(db, "absorb_backorders");
  int64_t item_id = 0, warehouse_id = 0;
  double available = 0;
  {
    auto q = db.cached( "SELECT item_id, warehouse_id, qty_remaining FROM lot WHERE id = ?");
    q.bind(1, new_lot_id);
    if (!q.executeStep()) throw std::invalid_argument("lot " + std::to_string(new_lot_id) + " does not exist");
    item_id = q.getColumn(0).getInt64();
    warehouse_id = q.getColumn(1).getInt64();
    available = q.getColumn(2).getDouble();
  }

  // Placeholders: below zero by more than noise, newest first.
  std::vector<std::pair<int64_t, double>> holes;
  {
    auto q = db.cached(
                        "SELECT id, qty_remaining FROM lot WHERE item_id = ? AND warehouse_id = ? AND id <> ? "
                        "AND qty_remaining < ? ORDER BY received_at DESC, id DESC");
    q.bind(1, item_id);
    q.bind(2, warehouse_id);
    q.bind(3, new_lot_id);
    // The bound is -EPS_ZERO, so a lot that is only slightly negative from rounding is not treated
    // as a placeholder.
    q.bind(4, -EPS_ZERO);
    while (q.executeStep()) holes.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getDouble());
  }

  std::vector<Absorption> out;
  auto upd = db.cached( "UPDATE lot SET qty_remaining = ? WHERE id = ?");
  for (const auto& [hole_id, remaining] : holes) {
    if (available <= EPS_ZERO) break;
    // Each placeholder is filled as far as the new lot allows. For example, with 5 available and
    // placeholders of -2 (newest) and -4, the first goes to 0 and 3 is left; the second rises to
    // -1 and 0 is left, so the loop stops.
    const double absorb = std::min(available, -remaining);
    upd.bind(1, absorb == -remaining ? 0.0 : remaining + absorb);
    upd.bind(2, hole_id);
    upd.exec();
    upd.reset();
    available -= absorb;
    // The new lot is rewritten after every absorption, so its qty_remaining always equals
    // `available`.
    upd.bind(1, available);
    upd.bind(2, new_lot_id);
    upd.exec();
    upd.reset();
    char notes[96];
    // The audit note gives the quantity to three decimals and is cut to fit the 96-byte buffer.
    std::snprintf(notes, sizeof notes, "absorbed %.3f from new lot %lld", absorb, static_cast<long long>(new_lot_id));
    write_audit(db, user_id, "backorder_absorb", "lot", hole_id, notes);
    out.push_back({hole_id, absorb});
  }
  return out;
}

// Placeholders below 0 are left out of this sum. With no matching lots, COALESCE yields 0.
double positive_on_hand(Db& db, int64_t item_id, int64_t warehouse_id) {
  auto q = db.cached(
                      "SELECT COALESCE(SUM(qty_remaining), 0) FROM lot "
                      "WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0");
  q.bind(1, item_id);
  q.bind(2, warehouse_id);
  q.executeStep();
  return q.getColumn(0).getDouble();
}

// Lots are read oldest first and reading stops once the sum passes `need`. For example, with need
// 5 and lots of 4, 3 and 8, the result is 7. A need of 0 or less returns 0 without reading any
// row.
double open_qty_covering(Db& db, int64_t item_id, int64_t warehouse_id, double need) {
  auto q = db.cached(
      "SELECT qty_remaining FROM lot WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0 "
      "ORDER BY received_at, id");
  q->bind(1, item_id);
  q->bind(2, warehouse_id);
  double have = 0;
  while (need > have + EPS_ZERO && q->executeStep()) have += q->getColumn(0).getDouble();
  return have;
}

// Negative placeholders are included in this sum. For example, lots of 5 and -2 give 3 here, while
// positive_on_hand gives 5.
double item_book_qty(Db& db, int64_t item_id, int64_t warehouse_id) {
  auto q = db.cached( "SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE item_id = ? AND warehouse_id = ?");
  q.bind(1, item_id);
  q.bind(2, warehouse_id);
  q.executeStep();
  return q.getColumn(0).getDouble();
}

}  // namespace qb
