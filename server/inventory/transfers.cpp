// Stock transfers: moving lots between warehouses with their cost and age, and putting them back.
#include <cmath>
#include <map>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "i18n/i18n.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

using namespace inventory_detail;

namespace {

// Wraps a refusal code as the JSON body of an HttpError, e.g. {"code": "same_wh"}.
json refusal_code(const char* code) { return json{{"code", code}}; }

// Any warehouse row passes, inactive or in-transit ones included. A missing one answers 400.
void require_warehouse(Db& db, int64_t id) {
  auto q = db.cached("SELECT 1 FROM warehouse WHERE id = ?");
  q->bind(1, id);
  if (!q->executeStep()) throw refusal(400, "err.warehouse_not_found");
}

// The source lot's identity that a moved piece keeps.
struct LotOrigin {
  // Stays 0 when the lot is missing or has no rate.
  double fx_rate = 0;
  std::optional<int64_t> supplier_id;
  std::string received_at;
};

// A missing lot gives a zero rate, no supplier and the fallback date.
LotOrigin lot_origin(Db& db, int64_t lot_id, const std::string& fallback_date) {
  auto q = db.cached("SELECT COALESCE(fx_rate, 0), supplier_id, received_at FROM lot WHERE id = ?");
  q->bind(1, lot_id);
  LotOrigin o;
  o.received_at = fallback_date;
  if (!q->executeStep()) return o;
  o.fx_rate = q->getColumn(0).getDouble();
  o.supplier_id = id_or_none(q->getColumn(1));
  // An older lot without a valid receipt date takes the transfer's date.
  if (auto d = parse_date(text_or_empty(q->getColumn(2)))) o.received_at = *d;
  return o;
}

}  // namespace

// Merges lines per item in order of first appearance, summing their quantities. It drops
// non-finite quantities, unknown items and service items. For example, (7, 2), (9, 0), (7, 3) with
// keep_zero false gives one line: item 7, qty 5.
std::vector<MergedLine> inventory_detail::merge_stock_lines(Db& db, const std::vector<MoveLine>& lines,
                                                            bool keep_zero) {
  std::vector<MergedLine> out;
  std::map<int64_t, std::size_t> at;
  auto q = db.cached("SELECT code, name, uom, COALESCE(is_service, 0) FROM item WHERE id = ?");
  for (const auto& l : lines) {
    if (!std::isfinite(l.qty)) continue;
    // keep_zero lets zero quantities through; negative ones are dropped either way.
    if (keep_zero ? l.qty < 0 : l.qty <= 0) continue;
    auto it = at.find(l.item_id);
    // A repeated item adds to its line without a new lookup. Dropped items are never recorded in
    // at, so each repeat is looked up and dropped again.
    if (it != at.end()) {
      out[it->second].qty += l.qty;
      continue;
    }
    q->bind(1, l.item_id);
    const bool found = q->executeStep();
    MergedLine m;
    bool service = false;
    if (found) {
      m.item_id = l.item_id;
      m.qty = l.qty;
      m.code = text_or_empty(q->getColumn(0));
      m.name = text_or_empty(q->getColumn(1));
      m.uom = text_or_empty(q->getColumn(2));
      service = q->getColumn(3).getInt64() != 0;
    }
    // Reset on every path, so the cached statement can be bound again for the next item.
    q->reset();
    if (!found || service) continue;
    at[l.item_id] = out.size();
    out.push_back(std::move(m));
  }
  return out;
}

int64_t do_transfer_in_tx(Db& db, const TransferInput& in) {
  // Needs an open transaction, since the inserts and the lots consumed below form one posting.
  require_transaction(db, "do_transfer_in_tx");
  // The same warehouse on both sides is refused before anything else is checked.
  if (in.from_wh_id == in.to_wh_id) throw HttpError(400, refusal_code("same_wh"));
  require_warehouse(db, in.from_wh_id);
  require_warehouse(db, in.to_wh_id);
  const std::vector<MergedLine> lines = merge_stock_lines(db, in.lines, false);
  if (lines.empty()) throw HttpError(400, refusal_code("no_lines"));

  json shortages = json::array();
  // Every line is checked against book stock before anything is written, so one refusal lists each
  // short item.
  for (const auto& l : lines) {
    const double have = item_book_qty(db, l.item_id, in.from_wh_id);
    // A need above have by no more than EPS_ZERO still passes.
    if (l.qty > have + EPS_ZERO)
      shortages.push_back(
          {{"item_code", l.code}, {"item_name", l.name}, {"need", round_qty(l.qty)}, {"have", round_qty(have)}});
  }
  if (!shortages.empty()) throw HttpError(400, json{{"code", "stock_short"}, {"shortages", shortages}});

  // Numbered in the stock_transfer series with prefix T for the document date.
  const std::string doc_no = next_doc_no(db, "stock_transfer", "T", in.doc_date);
  int64_t transfer_id = 0;
  {
    auto q = db.cached(
        "INSERT INTO stock_transfer(doc_no, from_wh_id, to_wh_id, doc_date, status, notes, user_id) "
        "VALUES(?, ?, ?, ?, 'posted', ?, ?)");
    q->bind(1, doc_no);
    q->bind(2, in.from_wh_id);
    q->bind(3, in.to_wh_id);
    q->bind(4, in.doc_date);
    q->bind(5, in.notes);
    if (in.user_id)
      q->bind(6, *in.user_id);
    else
      q->bind(6);
    q->exec();
    transfer_id = db.getLastInsertRowid();
  }

  for (const auto& l : lines) {
    int64_t line_id = 0;
    {
      // Costs start at 0 and are filled in at the end of this loop, once the lots are consumed.
      auto q = db.cached(
          "INSERT INTO stock_transfer_line(transfer_id, item_id, qty, cost_tmt, cost_usd) "
          "VALUES(?, ?, ?, 0, 0)");
      q->bind(1, transfer_id);
      q->bind(2, l.item_id);
      q->bind(3, l.qty);
      q->exec();
      line_id = db.getLastInsertRowid();
    }
    // consume_fifo draws l.qty from the source warehouse's lots. It returns the pieces taken,
    // their total costs and any residual it could not find.
    const FifoResult taken = consume_fifo(db, l.item_id, in.from_wh_id, l.qty);
    // Lot quantities can fall short even after the book check. The refusal keeps the stock_short
    // shape, with have set to need minus residual: need 10 with residual 4 gives have 6.
    if (taken.short_of_stock()) {
      json one = {{"item_code", l.code},
                  {"item_name", l.name},
                  {"need", round_qty(l.qty)},
                  {"have", round_qty(l.qty - taken.residual)}};
      throw HttpError(400, json{{"code", "stock_short"}, {"shortages", json::array({one})}});
    }
    // Each piece becomes a new lot at the destination with its unit costs, rate, supplier and
    // receipt date, so cost and age carry over.
    for (const auto& piece : taken.takes) {
      const LotOrigin origin = lot_origin(db, piece.lot_id, in.doc_date);
      const int64_t dst =
          create_lot(db, {.item_id = l.item_id,
                          .warehouse_id = in.to_wh_id,
                          .qty = piece.qty,
                          .unit_cost_tmt = piece.unit_cost_tmt,
                          .unit_cost_usd = piece.unit_cost_usd,
                          .fx_rate = origin.fx_rate,
                          .supplier_id = origin.supplier_id,
                          .received_at = origin.received_at,
                          .notes = "transfer " + doc_no + " (from lot " + std::to_string(piece.lot_id) + ")"});
      // This source-to-destination link is what reverse_transfer_in_tx reads back.
      auto q = db.cached(
          "INSERT INTO stock_transfer_alloc(transfer_line_id, src_lot_id, dst_lot_id, qty) "
          "VALUES(?, ?, ?, ?)");
      q->bind(1, line_id);
      q->bind(2, piece.lot_id);
      q->bind(3, dst);
      q->bind(4, piece.qty);
      q->exec();
    }
    // The line's cost is the total of the pieces taken.
    auto q = db.cached("UPDATE stock_transfer_line SET cost_tmt = ?, cost_usd = ? WHERE id = ?");
    q->bind(1, taken.cost_tmt);
    q->bind(2, taken.cost_usd);
    q->bind(3, line_id);
    q->exec();
  }
  write_audit(db, in.user_id, "transfer_create", "stock_transfer", transfer_id, doc_no);
  return transfer_id;
}

bool reverse_transfer_in_tx(Db& db, int64_t transfer_id, std::optional<int64_t> user_id) {
  // Returns false for an already reversed transfer and true once it is reversed. The refusals
  // below throw before any lot is touched.
  require_transaction(db, "reverse_transfer_in_tx");
  std::string doc_no, status, doc_date;
  int64_t from_wh = 0;
  {
    auto q = db.cached("SELECT doc_no, status, doc_date, from_wh_id FROM stock_transfer WHERE id = ?");
    q->bind(1, transfer_id);
    if (!q->executeStep()) throw refusal(404, "tr.err_not_found");
    doc_no = text_or_empty(q->getColumn(0));
    status = text_or_empty(q->getColumn(1));
    doc_date = text_or_empty(q->getColumn(2));
    from_wh = q->getColumn(3).getInt64();
  }
  if (status == "reversed") return false;
  // Its goods are on a request's books: undoing the move alone would leave the in-transit stock and
  // the request telling different stories.
  if (auto request = request_of_transfer(db, transfer_id))
    throw refusal(400, "tr.err_request_move", {{"doc_no", *request}});

  // Holds one allocation: the destination lot's remaining qty and unit costs, the source lot's
  // unit costs, and whether each lot still exists, taken from the LEFT JOINs.
  struct Piece {
    int64_t item_id, src, dst;
    double qty;
    bool dst_exists;
    double dst_left, dst_cost_tmt, dst_cost_usd;
    bool src_exists;
    double src_cost_tmt, src_cost_usd;
  };
  std::vector<Piece> pieces;
  {
    SQLite::Statement q(db,
                        "SELECT l.item_id, a.src_lot_id, a.dst_lot_id, a.qty, "
                        "d.id IS NOT NULL, COALESCE(d.qty_remaining, 0), COALESCE(d.unit_cost_tmt, 0), "
                        "COALESCE(d.unit_cost_usd, 0), s.id IS NOT NULL, COALESCE(s.unit_cost_tmt, 0), "
                        "COALESCE(s.unit_cost_usd, 0) "
                        "FROM stock_transfer_alloc a JOIN stock_transfer_line l ON l.id = a.transfer_line_id "
                        "LEFT JOIN lot d ON d.id = a.dst_lot_id LEFT JOIN lot s ON s.id = a.src_lot_id "
                        "WHERE l.transfer_id = ? ORDER BY a.id");
    q.bind(1, transfer_id);
    while (q.executeStep())
      pieces.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                        q.getColumn(3).getDouble(), q.getColumn(4).getInt64() != 0, q.getColumn(5).getDouble(),
                        q.getColumn(6).getDouble(), q.getColumn(7).getDouble(), q.getColumn(8).getInt64() != 0,
                        q.getColumn(9).getDouble(), q.getColumn(10).getDouble()});
  }
  // All pieces are checked before any change. If goods left the destination lot, for example when
  // 10 moved and only 7 remain, the whole reversal is refused.
  for (const auto& p : pieces)
    if (!p.dst_exists || p.dst_left + EPS_ZERO < p.qty) throw refusal(400, "tr.err_cannot_reverse");

  // One cached statement serves all pieces and is reset after each one.
  auto lower = db.cached("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?");
  for (const auto& p : pieces) {
    lower->bind(1, p.qty);
    lower->bind(2, p.dst);
    lower->exec();
    lower->reset();
    // Goods go back at the value they leave the destination with. When either lot's cost was
    // corrected since, raising the source lot would change the stock's value with nothing in the
    // ledger behind it: the piece comes back as a lot of its own at the destination's cost.
    const bool same_cost = p.src_exists && std::fabs(p.src_cost_tmt - p.dst_cost_tmt) <= EPS_ZERO &&
                           std::fabs(p.src_cost_usd - p.dst_cost_usd) <= EPS_ZERO;
    // return_to_lot may answer false, and a missing source makes same_cost false. Both cases fall
    // through to a new lot.
    if (same_cost && return_to_lot(db, p.src, p.qty)) continue;
    // When the source lot is gone, the destination lot's origin is used; that origin was copied
    // from the source when the transfer was posted.
    const LotOrigin origin = lot_origin(db, p.src_exists ? p.src : p.dst, doc_date);
    // The new lot goes back to the source warehouse at the destination's unit costs.
    create_lot(db, {.item_id = p.item_id,
                    .warehouse_id = from_wh,
                    .qty = p.qty,
                    .unit_cost_tmt = p.dst_cost_tmt,
                    .unit_cost_usd = p.dst_cost_usd,
                    .fx_rate = origin.fx_rate,
                    .supplier_id = origin.supplier_id,
                    .received_at = origin.received_at,
                    .notes = "transfer " + doc_no + " reversed (lot " + std::to_string(p.src) + ")"});
  }
  // The transfer and its lines stay in place; only the status marks the reversal, so later calls
  // return false.
  auto q = db.cached("UPDATE stock_transfer SET status = 'reversed' WHERE id = ?");
  q->bind(1, transfer_id);
  q->exec();
  write_audit(db, user_id, "transfer_reverse", "stock_transfer", transfer_id, doc_no);
  return true;
}

}  // namespace qb
