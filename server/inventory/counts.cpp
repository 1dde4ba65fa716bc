// Stock counts: drafts with frozen book figures, completion into lots and ledger pairs, reversal.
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

json code_only(const char* code) { return json{{"code", code}}; }

// Builds the 404 refusal that complete_stock_count_in_tx and reverse_stock_count_in_tx both throw
// for an unknown count.
HttpError count_not_found() { return refusal(404, "cnt.err_not_found"); }

struct CountHead {
  std::string doc_no, doc_date, status;
  int64_t warehouse_id = 0;
};

// Reads a count's head through a cached statement; nullopt when no count has this id.
std::optional<CountHead> read_count(Db& db, int64_t id) {
  auto q = db.cached("SELECT doc_no, doc_date, status, warehouse_id FROM stock_count WHERE id = ?");
  q->bind(1, id);
  if (!q->executeStep()) return std::nullopt;
  return CountHead{text_or_empty(q->getColumn(0)), text_or_empty(q->getColumn(1)), text_or_empty(q->getColumn(2)),
                   q->getColumn(3).getInt64()};
}

// Binds SQL NULL when there is no user, so the row records no user instead of an id of 0.
void bind_user(SQLite::Statement& q, int i, std::optional<int64_t> user) {
  if (user)
    q.bind(i, *user);
  else
    q.bind(i);
}

}  // namespace

// Must run in a transaction. Every quantity is checked before anything is written. The draft is
// then found or created, and each merged line is updated or inserted; the count's id is returned.
int64_t save_stock_count_draft(Db& db, const CountDraftInput& in) {
  require_transaction(db, "save_stock_count_draft");
  for (const auto& l : in.lines) {
    // NaN and infinity are refused first, because NaN < 0 is false and would otherwise pass the
    // negative check.
    if (!std::isfinite(l.qty)) throw std::invalid_argument("counted quantity must be a number");
    if (l.qty < 0) throw HttpError(400, json{{"code", "neg_count"}, {"item_id", l.item_id}});
  }
  // Two entries of one item (scanned twice, typed twice) are one count of their sum.
  const std::vector<MergedLine> lines = merge_stock_lines(db, in.lines, true);

  std::optional<int64_t> cid = in.count_id;
  // With no id given and resume set, the newest draft of the same warehouse is reused instead of
  // starting another.
  if (!cid && in.resume) {
    auto q =
        db.cached("SELECT id FROM stock_count WHERE warehouse_id = ? AND status = 'draft' ORDER BY id DESC LIMIT 1");
    q->bind(1, in.warehouse_id);
    if (q->executeStep()) cid = q->getColumn(0).getInt64();
  }
  if (!cid) {
    {
      // The warehouse is checked before a document number is taken for the new count.
      auto q = db.cached("SELECT 1 FROM warehouse WHERE id = ?");
      q->bind(1, in.warehouse_id);
      if (!q->executeStep()) throw refusal(400, "err.warehouse_not_found");
    }
    const std::string doc_no = next_doc_no(db, "stock_count", "SC", in.doc_date);
    auto q = db.cached(
        "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status, notes, user_id) "
        "VALUES(?, ?, ?, 'draft', ?, ?)");
    q->bind(1, doc_no);
    q->bind(2, in.warehouse_id);
    q->bind(3, in.doc_date);
    q->bind(4, in.notes);
    bind_user(*q, 5, in.user_id);
    q->exec();
    cid = db.getLastInsertRowid();
  } else {
    auto head = read_count(db, *cid);
    // An id that is not a draft, or that belongs to another warehouse, is refused, so a posted or
    // reversed count is never changed here.
    if (!head || head->status != "draft" || head->warehouse_id != in.warehouse_id)
      throw HttpError(400, code_only("not_draft"));
    // Empty notes leave the stored notes as they are, so a save cannot clear them.
    if (!in.notes.empty()) {
      auto q = db.cached("UPDATE stock_count SET notes = ? WHERE id = ?");
      q->bind(1, in.notes);
      q->bind(2, *cid);
      q->exec();
    }
  }

  for (const auto& l : lines) {
    std::optional<int64_t> line_id;
    double book = 0;
    {
      // Only the item's first line is looked at, so each item is kept to one line per count.
      auto q =
          db.cached("SELECT id, book_qty FROM stock_count_line WHERE count_id = ? AND item_id = ? ORDER BY id LIMIT 1");
      q->bind(1, *cid);
      q->bind(2, l.item_id);
      if (q->executeStep()) {
        line_id = q->getColumn(0).getInt64();
        book = q->getColumn(1).getDouble();
      }
    }
    if (line_id) {
      // The book figures stay as they were at the item's first save.
      auto q = db.cached("UPDATE stock_count_line SET counted_qty = ?, variance = ? WHERE id = ?");
      q->bind(1, l.qty);
      q->bind(2, l.qty - book);
      q->bind(3, *line_id);
      q->exec();
      continue;
    }
    // A new line freezes the book quantity and the average cost as they are now. Its value stays 0
    // until completion.
    book = item_book_qty(db, l.item_id, in.warehouse_id);
    const UnitCost cost = current_avg_cost(db, l.item_id, in.warehouse_id);
    auto q = db.cached(
        "INSERT INTO stock_count_line(count_id, item_id, book_qty, counted_qty, variance, unit_cost_tmt, "
        "unit_cost_usd, value_tmt) VALUES(?, ?, ?, ?, ?, ?, ?, 0)");
    q->bind(1, *cid);
    q->bind(2, l.item_id);
    q->bind(3, book);
    q->bind(4, l.qty);
    q->bind(5, l.qty - book);
    q->bind(6, cost.tmt);
    q->bind(7, cost.usd);
    q->exec();
  }
  return *cid;
}

// Must run in a transaction. Only a draft with at least one line can be completed; completion
// posts its stock moves and ledger pairs and marks it posted.
std::vector<CappedLine> complete_stock_count_in_tx(Db& db, int64_t count_id, std::optional<int64_t> user_id) {
  require_transaction(db, "complete_stock_count_in_tx");
  auto head = read_count(db, count_id);
  if (!head) throw count_not_found();
  if (head->status != "draft") throw HttpError(400, code_only("not_draft"));

  struct Line {
    int64_t id, item_id;
    double variance, cost_tmt, cost_usd;
  };
  std::vector<Line> lines;
  {
    auto q = db.cached(
        "SELECT id, item_id, variance, unit_cost_tmt, unit_cost_usd FROM stock_count_line "
        "WHERE count_id = ? ORDER BY id");
    q->bind(1, count_id);
    while (q->executeStep())
      lines.push_back({q->getColumn(0).getInt64(), q->getColumn(1).getInt64(), q->getColumn(2).getDouble(),
                       q->getColumn(3).getDouble(), q->getColumn(4).getDouble()});
  }
  if (lines.empty()) throw HttpError(400, code_only("no_lines"));
  // Completing books the count on its own date, which the period lock may have closed since the
  // draft was started.
  assert_period_open(db, head->doc_date);

  // The secondary rate for the count's own date prices any surplus lots.
  const double rate = secondary_rate(db, head->doc_date);
  double shrink = 0, surplus = 0;
  std::vector<CappedLine> capped;
  auto alloc = db.cached("INSERT INTO stock_count_alloc(count_line_id, lot_id, qty_delta) VALUES(?, ?, ?)");
  auto value = db.cached("UPDATE stock_count_line SET value_tmt = ? WHERE id = ?");
  for (const auto& l : lines) {
    // Lines within EPS_ZERO of no variance move no stock and keep a value of 0.
    if (std::fabs(l.variance) < EPS_ZERO) continue;
    double line_value = 0;
    if (l.variance < 0) {
      // The shortage is taken from lots through consume_fifo. Each take becomes a negative
      // allocation row, so reversal knows which lots to refill. A take that falls short is
      // reported as capped, and the loss is valued at what the takes cost, not at the line's
      // frozen cost.
      const FifoResult taken = consume_fifo(db, l.item_id, head->warehouse_id, -l.variance);
      for (const auto& t : taken.takes) {
        alloc->bind(1, l.id);
        alloc->bind(2, t.lot_id);
        alloc->bind(3, -t.qty);
        alloc->exec();
        alloc->reset();
      }
      if (taken.short_of_stock()) capped.push_back({l.item_id, -l.variance, taken.taken()});
      shrink += taken.cost_tmt;
      line_value = -taken.cost_tmt;
    } else {
      // A surplus becomes a new lot at the frozen cost: 4 units over at 12.5 make a lot of 4 and
      // add 50 to the surplus.
      const double cost = l.variance * l.cost_tmt;
      const int64_t lot = create_lot(db, {.item_id = l.item_id,
                                          .warehouse_id = head->warehouse_id,
                                          .qty = l.variance,
                                          .unit_cost_tmt = l.cost_tmt,
                                          .unit_cost_usd = l.cost_usd,
                                          .fx_rate = rate,
                                          .received_at = head->doc_date,
                                          .notes = "Stock count surplus — " + head->doc_no});
      alloc->bind(1, l.id);
      alloc->bind(2, lot);
      alloc->bind(3, l.variance);
      alloc->exec();
      alloc->reset();
      surplus += cost;
      line_value = cost;
    }
    // A line's value is stored negative for a shortage and positive for a surplus; reversal reads
    // it back with that sign.
    value->bind(1, line_value);
    value->bind(2, l.id);
    value->exec();
    value->reset();
  }

  // Losses and gains are two pairs, never netted: each shows on its own in the books.
  if (shrink > EPS_RESIDUAL)
    post_gl(db, {.dated_at = head->doc_date,
                 .source_table = "stock_count",
                 .source_id = count_id,
                 .debit_coa = "5100",
                 .credit_coa = "1300",
                 .amount_tmt = shrink,
                 .memo = head->doc_no + " stock shortage"});
  // Totals within EPS_RESIDUAL of zero post no pair.
  if (surplus > EPS_RESIDUAL)
    post_gl(db, {.dated_at = head->doc_date,
                 .source_table = "stock_count",
                 .source_id = count_id,
                 .debit_coa = "1300",
                 .credit_coa = "5100",
                 .amount_tmt = surplus,
                 .memo = head->doc_no + " stock surplus"});
  {
    // The count is marked posted with both totals, and capped lines are returned so the caller
    // decides how to treat them.
    auto q = db.cached("UPDATE stock_count SET status = 'posted', shrink_tmt = ?, surplus_tmt = ? WHERE id = ?");
    q->bind(1, shrink);
    q->bind(2, surplus);
    q->bind(3, count_id);
    q->exec();
  }
  write_audit(db, user_id, "stock_count_complete", "stock_count", count_id, head->doc_no);
  return capped;
}

// Always starts a new draft, ignoring any id or resume flag, and completes it at once. A capped
// line is thrown as a stock_short error listing requested and capped quantities, instead of being
// returned.
int64_t do_stock_count_in_tx(Db& db, CountDraftInput in) {
  in.count_id.reset();
  in.resume = false;
  const int64_t cid = save_stock_count_draft(db, in);
  const std::vector<CappedLine> capped = complete_stock_count_in_tx(db, cid, in.user_id);
  if (!capped.empty()) {
    json list = json::array();
    for (const auto& c : capped)
      list.push_back({{"item_id", c.item_id}, {"requested", round_qty(c.requested)}, {"capped", round_qty(c.capped)}});
    throw HttpError(400, json{{"code", "stock_short"}, {"capped", list}});
  }
  return cid;
}

// Must run in a transaction. A count already reversed returns false and changes nothing. A count
// tied to a request is refused, and so is one dated in a locked period.
bool reverse_stock_count_in_tx(Db& db, int64_t count_id, std::optional<int64_t> user_id) {
  require_transaction(db, "reverse_stock_count_in_tx");
  auto head = read_count(db, count_id);
  if (!head) throw count_not_found();
  if (head->status == "reversed") return false;
  if (auto request = request_of_count(db, count_id))
    throw refusal(400, "cnt.err_request_move", {{"doc_no", *request}});
  assert_period_open(db, head->doc_date);

  struct Alloc {
    int64_t line_id, item_id, lot_id;
    double delta, line_cost_tmt, line_value;
    bool lot_exists;
    double lot_left, lot_cost_tmt;
  };
  std::vector<Alloc> allocs;
  {
    // The lot is LEFT JOINed, so an allocation whose lot has been deleted still appears, with
    // lot_exists false.
    SQLite::Statement q(db,
                        "SELECT l.id, l.item_id, a.lot_id, a.qty_delta, l.unit_cost_tmt, l.value_tmt, "
                        "t.id IS NOT NULL, COALESCE(t.qty_remaining, 0), COALESCE(t.unit_cost_tmt, 0) "
                        "FROM stock_count_alloc a JOIN stock_count_line l ON l.id = a.count_line_id "
                        "LEFT JOIN lot t ON t.id = a.lot_id WHERE l.count_id = ? ORDER BY a.id");
    q.bind(1, count_id);
    while (q.executeStep())
      allocs.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                        q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), q.getColumn(5).getDouble(),
                        q.getColumn(6).getInt64() != 0, q.getColumn(7).getDouble(), q.getColumn(8).getDouble()});
  }
  for (const auto& a : allocs) {
    // Each surplus lot must still exist and hold its full quantity, within EPS_ZERO. Otherwise
    // part of it has been consumed and cannot be taken back.
    if (a.delta <= 0) continue;
    if (!a.lot_exists || a.lot_left + EPS_ZERO < a.delta) throw refusal(400, "cnt.err_cannot_reverse");
    // The surplus pair took it in at the count's cost; a corrected lot would leave the stock at a
    // value the ledger no longer holds once the pair is gone.
    if (std::fabs(a.lot_cost_tmt - a.line_cost_tmt) > EPS_ZERO) throw refusal(400, "cnt.err_cost_corrected");
  }

  // What a shortage took goes back at the cost it left with. While its lots still carry that cost
  // it goes back into them; when one was corrected since, the line's quantity comes back as a lot of
  // its own at the count's cost, so stock and ledger keep the same value.
  std::map<int64_t, std::vector<const Alloc*>> shortages;
  // Shortage allocations are grouped by count line, so each line is restored as one whole.
  for (const auto& a : allocs)
    if (a.delta < 0) shortages[a.line_id].push_back(&a);
  const double rate = secondary_rate(db, head->doc_date);
  for (const auto& [line_id, taken] : shortages) {
    double qty = 0, now = 0;
    bool all_there = true;
    for (const Alloc* a : taken) {
      qty += -a->delta;
      // Here, now is what the taken units are worth at their lots' current costs, and at_count is
      // the loss the line booked, which was stored negative.
      now += -a->delta * a->lot_cost_tmt;
      all_there = all_there && a->lot_exists;
    }
    const double at_count = -taken.front()->line_value;
    // Example: 3 units taken at 10 give at_count 30. If the lots still cost 10, the units go back
    // into them; if one was corrected to 12, a new lot of 3 at 30 / 3 = 10 is made.
    if (all_there && std::fabs(now - at_count) <= EPS_RESIDUAL) {
      for (const Alloc* a : taken) return_to_lot(db, a->lot_id, -a->delta);
      continue;
    }
    const double unit = qty > 0 ? at_count / qty : 0;
    create_lot(db, {.item_id = taken.front()->item_id,
                    .warehouse_id = head->warehouse_id,
                    .qty = qty,
                    .unit_cost_tmt = unit,
                    .unit_cost_usd = rate > 0 ? unit / rate : 0,
                    .fx_rate = rate,
                    .received_at = head->doc_date,
                    .notes = "Stock count reversed — " + head->doc_no});
  }
  // Surplus lots are reduced only after every check above has passed and the shortages are
  // restored.
  auto lower = db.cached("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?");
  for (const auto& a : allocs) {
    if (a.delta <= 0) continue;
    lower->bind(1, a.delta);
    lower->bind(2, a.lot_id);
    lower->exec();
    lower->reset();
  }
  // Both ledger pairs of the count are removed, and its status becomes reversed.
  clear_gl_for(db, "stock_count", count_id);
  auto q = db.cached("UPDATE stock_count SET status = 'reversed' WHERE id = ?");
  q->bind(1, count_id);
  q->exec();
  write_audit(db, user_id, "stock_count_reverse", "stock_count", count_id, head->doc_no);
  return true;
}

}  // namespace qb
