// Transfer requests between stores: the approval rule, and sending, receiving, cancelling, recalling
// and writing off through the in-transit warehouse.
#include <algorithm>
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

// A refusal that scripts match by its code and people read in their language.
HttpError coded(int status, const std::string& code, json extra = json::object()) {
  // The detail carries code plus any extra fields. For example, code not_on_transfer with item_id
  // 7 gives a detail holding both, and the translation key treq.e_not_on_transfer.
  json detail = {{"code", code}};
  for (auto& [k, v] : extra.items()) detail[k] = v;
  HttpError e(status, detail);
  e.key = "treq.e_" + code;
  return e;
}

// Reads a whole-number setting. A missing row or non-integer text gives fallback, and any value is
// clamped to 1..1000000, so 0 becomes 1.
int setting_days(Db& db, const char* key, int fallback) {
  auto q = db.cached("SELECT value FROM app_setting WHERE key = ?");
  q->bind(1, key);
  if (!q->executeStep()) return fallback;
  const auto v = parse_int(text_or_empty(q->getColumn(0)));
  if (!v) return fallback;
  return static_cast<int>(std::clamp<long long>(*v, 1, 1000000));
}

// Links a request to the documents that moved its goods, so they are undone through the request.
void ensure_request_moves(Db& db) {
  // IF NOT EXISTS lets this run before every insert. Code that reads the table checks table_exists
  // first, since it may not exist yet.
  db.exec(
      "CREATE TABLE IF NOT EXISTS transfer_request_move (\n"
      "  id          INTEGER PRIMARY KEY,\n"
      "  request_id  INTEGER NOT NULL REFERENCES transfer_request(id),\n"
      "  step        TEXT NOT NULL,\n"
      "  transfer_id INTEGER REFERENCES stock_transfer(id),\n"
      "  count_id    INTEGER REFERENCES stock_count(id),\n"
      "  created_at  TEXT NOT NULL DEFAULT (datetime('now'))\n"
      ")");
}

// Each row holds a transfer id or a count id with the other stored as null. step names the action
// that made it: send, receive, recall or writeoff.
void record_move(Db& db, int64_t rid, const char* step, std::optional<int64_t> transfer_id,
                 std::optional<int64_t> count_id) {
  // The table may still be missing on a database where no request has moved goods.
  ensure_request_moves(db);
  auto q = db.cached("INSERT INTO transfer_request_move(request_id, step, transfer_id, count_id) VALUES(?, ?, ?, ?)");
  q->bind(1, rid);
  q->bind(2, step);
  if (transfer_id)
    q->bind(3, *transfer_id);
  else
    q->bind(3);
  if (count_id)
    q->bind(4, *count_id);
  else
    q->bind(4);
  q->exec();
}

// approved is true when approved_at holds any non-empty text.
struct RequestHead {
  std::string doc_no, status;
  int64_t from_store = 0, to_store = 0;
  bool needs_approval = false, approved = false;
};

// Loads the header fields the actions check; an unknown id is refused with 404.
RequestHead read_request(Db& db, int64_t rid) {
  auto q = db.cached(
      "SELECT doc_no, status, from_store_id, to_store_id, needs_approval, COALESCE(approved_at, '') "
      "FROM transfer_request WHERE id = ?");
  q->bind(1, rid);
  if (!q->executeStep()) throw refusal(404, "treq.err_not_found");
  return {text_or_empty(q->getColumn(0)), text_or_empty(q->getColumn(1)), q->getColumn(2).getInt64(),
          q->getColumn(3).getInt64(), q->getColumn(4).getInt64() != 0, !text_or_empty(q->getColumn(5)).empty()};
}

struct RequestLine {
  int64_t id = 0, item_id = 0;
  double sent = 0, received = 0;
  // Never negative, so an over-received line shows nothing left.
  double outstanding() const { return std::max(0.0, sent - received); }
};

// Lines come back in id order, and null sent or received quantities read as 0.
std::vector<RequestLine> read_lines(Db& db, int64_t rid) {
  auto q = db.cached(
      "SELECT id, item_id, qty_sent, qty_received FROM transfer_request_line WHERE request_id = ? ORDER BY id");
  q->bind(1, rid);
  std::vector<RequestLine> out;
  while (q->executeStep())
    out.push_back({q->getColumn(0).getInt64(), q->getColumn(1).getInt64(), number_or_zero(q->getColumn(2)),
                   number_or_zero(q->getColumn(3))});
  return out;
}

// The scanned entries summed per item in the order items first appear; entries at or below 0 are
// skipped, and an item the request does not have refuses the whole manifest.
std::vector<MoveLine> summed_manifest(const std::vector<MoveLine>& scanned, const std::vector<RequestLine>& lines) {
  std::vector<MoveLine> out;
  std::map<int64_t, std::size_t> at;
  for (const auto& s : scanned) {
    // Non-finite or non-positive entries are skipped before the request check, so a zero scan of
    // an item not on the request is not refused.
    if (!std::isfinite(s.qty) || s.qty <= 0) continue;
    const bool on_request =
        std::any_of(lines.begin(), lines.end(), [&](const RequestLine& l) { return l.item_id == s.item_id; });
    if (!on_request) throw coded(400, "not_on_transfer", {{"item_id", s.item_id}});
    auto it = at.find(s.item_id);
    if (it == at.end()) {
      // An item's first appearance fixes its position, and later entries add to it. For example, A
      // 2, B 1, A 3 gives A 5, B 1.
      at[s.item_id] = out.size();
      out.push_back(s);
    } else {
      out[it->second].qty += s.qty;
    }
  }
  return out;
}

void require_actor(const RequestActor& actor, int64_t store) {
  if (!actor.acts_for(store)) throw coded(403, "tr_not_your_store");
}

// Binds null when there is no acting user.
void bind_user(SQLite::Statement& q, int i, std::optional<int64_t> user) {
  if (user)
    q.bind(i, *user);
  else
    q.bind(i);
}

// Only active stores that are not shared count as branches a request can name.
bool active_branch(Db& db, int64_t store) {
  auto q = db.cached("SELECT 1 FROM store WHERE id = ? AND active = 1 AND COALESCE(is_shared, 0) = 0");
  q->bind(1, store);
  return q->executeStep();
}

}  // namespace

// ---- Settings and the approval rule ------------------------------------------------------------

ReplenishConfig replenish_config(Db& db) {
  // Defaults are 90 days of sales for the velocity and 15 days of cover.
  return {setting_days(db, "replenish_velocity_days", 90), setting_days(db, "replenish_cover_days", 15)};
}

// Gives the divisor for the sales velocity: the days from the first posted sale to today, counting
// both ends, capped at window and at least 1. A first sale 9 days ago gives 10. With no posted
// sales or an unparsable date, the full window is used.
int days_of_data(Db& db, int window, const std::string& today) {
  auto q = db.cached("SELECT MIN(doc_date) FROM sale WHERE status = 'posted'");
  if (!q->executeStep() || q->getColumn(0).isNull()) return window;
  const auto first = parse_date(text_or_empty(q->getColumn(0)));
  if (!first) return window;
  // SQLite's julianday does the date arithmetic, and the cast drops any fractional day.
  auto days = db.cached("SELECT CAST(julianday(?) - julianday(?) AS INTEGER)");
  days->bind(1, today);
  days->bind(2, *first);
  days->executeStep();
  const int64_t elapsed = days->getColumn(0).getInt64() + 1;
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(window, elapsed)));
}

// For each item, required = sales in the window / days of data × cover days. Approval is needed
// when qty > max(0, on hand − required). For example, 90 sold over 90 days with 15 cover days
// keeps 15; with 40 on hand, 25 can go freely, and a request for 30 needs approval.
bool transfer_needs_approval(Db& db, int64_t from_store, const std::vector<MoveLine>& lines,
                             const std::string& today) {
  const ReplenishConfig cfg = replenish_config(db);
  const int days = days_of_data(db, cfg.velocity_days, today);
  const std::string since = add_days(today, -cfg.velocity_days);
  std::map<int64_t, double> wanted;
  // Quantities for the same item are summed, and non-finite or non-positive ones are ignored.
  for (const auto& l : lines)
    if (std::isfinite(l.qty) && l.qty > 0) wanted[l.item_id] += l.qty;
  // On hand is every lot of the item in the source store's warehouses; there is no filter on
  // qty_remaining.
  auto on_hand = db.cached(
      "SELECT COALESCE(SUM(l.qty_remaining), 0) FROM lot l JOIN warehouse w ON w.id = l.warehouse_id "
      "WHERE l.item_id = ? AND w.store_id = ?");
  auto sold = db.cached(
      "SELECT COALESCE(SUM(sl.qty), 0) FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
      "WHERE sl.item_id = ? AND s.status = 'posted' AND s.store_id = ? AND s.doc_date >= ?");
  auto cover = db.cached("SELECT COALESCE(cover_days, 0) FROM item WHERE id = ?");
  for (const auto& [item, qty] : wanted) {
    on_hand->bind(1, item);
    on_hand->bind(2, from_store);
    on_hand->executeStep();
    const double have = on_hand->getColumn(0).getDouble();
    on_hand->reset();
    sold->bind(1, item);
    sold->bind(2, from_store);
    sold->bind(3, since);
    sold->executeStep();
    const double sales = sold->getColumn(0).getDouble();
    sold->reset();
    cover->bind(1, item);
    int64_t own = 0;
    if (cover->executeStep()) own = cover->getColumn(0).getInt64();
    cover->reset();
    // An item's own cover_days wins when positive; otherwise the configured default applies.
    const double required = sales / days * static_cast<double>(own > 0 ? own : cfg.cover_default);
    // EPS_ZERO keeps rounding noise from tipping a request into approval.
    if (qty > std::max(0.0, have - required) + EPS_ZERO) return true;
  }
  return false;
}

// ---- Warehouses --------------------------------------------------------------------------------

int64_t in_transit_warehouse(Db& db) {
  // Must run in a transaction because it may create the warehouse.
  require_transaction(db, "in_transit_warehouse");
  // The lowest-id in-transit warehouse is reused, so every request's goods on the way share one
  // pool.
  if (auto id = query_int(db, "SELECT id FROM warehouse WHERE in_transit = 1 ORDER BY id LIMIT 1")) return *id;
  std::string code = "IN-TRANSIT";
  // Tries IN-TRANSIT, then IN-TRANSIT-2, -3 and so on until a code is free.
  for (int n = 2; warehouse_code_taken(db, code); ++n) code = "IN-TRANSIT-" + std::to_string(n);
  auto ins = db.cached("INSERT INTO warehouse(code, name, active, in_transit) VALUES(?, 'In transit', 1, 1)");
  ins->bind(1, code);
  ins->exec();
  const int64_t id = db.getLastInsertRowid();
  // The attribution trigger gave it the acting user's store; goods on the way belong to no store.
  auto clear = db.cached("UPDATE warehouse SET store_id = NULL WHERE id = ?");
  clear->bind(1, id);
  clear->exec();
  return id;
}

// A store sends from and receives into its lowest-id active, non-transit warehouse; with none it
// gets nullopt.
std::optional<int64_t> store_warehouse(Db& db, int64_t store_id) {
  auto q = db.cached(
      "SELECT id FROM warehouse WHERE store_id = ? AND active = 1 AND COALESCE(in_transit, 0) = 0 ORDER BY id LIMIT 1");
  q->bind(1, store_id);
  if (!q->executeStep()) return std::nullopt;
  return q->getColumn(0).getInt64();
}

// ---- Create ------------------------------------------------------------------------------------

CreatedTransferRequest create_transfer_request_in_tx(Db& db, const NewTransferRequest& in, const std::string& today) {
  // Validates the stores and lines, decides approval, then writes the header before its lines so
  // they can carry its id.
  require_transaction(db, "create_transfer_request_in_tx");
  // A request must go between two different stores.
  if (in.from_store == in.to_store) throw refusal(400, "treq.err_same_store");
  // One line per item: a duplicate would otherwise be sent, received and counted twice.
  const std::vector<MergedLine> lines = merge_stock_lines(db, in.lines, false);
  if (lines.empty()) throw refusal(400, "tr.err_no_lines");
  // Both ends must be active, unshared branches.
  if (!active_branch(db, in.from_store) || !active_branch(db, in.to_store)) throw refusal(400, "treq.err_unknown_store");

  std::vector<MoveLine> wanted;
  for (const auto& l : lines) wanted.push_back({l.item_id, l.qty});
  CreatedTransferRequest out;
  // Approval is decided once, at creation, on the merged lines against the source's stock at that
  // moment.
  out.needs_approval = transfer_needs_approval(db, in.from_store, wanted, today);
  // Doc numbers come from next_doc_no under the TR prefix.
  out.doc_no = next_doc_no(db, "transfer_request", "TR", today);
  {
    auto q = db.cached(
        "INSERT INTO transfer_request(doc_no, from_store_id, to_store_id, status, needs_approval, notes, requested_by) "
        "VALUES(?, ?, ?, 'requested', ?, ?, ?)");
    q->bind(1, out.doc_no);
    q->bind(2, in.from_store);
    q->bind(3, in.to_store);
    q->bind(4, out.needs_approval ? 1 : 0);
    // Empty notes are stored as null.
    if (in.notes.empty())
      q->bind(5);
    else
      q->bind(5, in.notes);
    bind_user(*q, 6, in.user_id);
    q->exec();
    out.id = db.getLastInsertRowid();
  }
  auto q = db.cached("INSERT INTO transfer_request_line(request_id, item_id, qty_requested) VALUES(?, ?, ?)");
  for (const auto& l : lines) {
    q->bind(1, out.id);
    q->bind(2, l.item_id);
    q->bind(3, l.qty);
    q->exec();
    q->reset();
  }
  write_audit(db, in.user_id, "transfer_request_create", "transfer_request", out.id, out.doc_no);
  return out;
}

// ---- Send and receive --------------------------------------------------------------------------

int64_t send_transfer_request_in_tx(Db& db, int64_t rid, const std::vector<MoveLine>& scanned,
                                    const RequestActor& actor, const std::string& today) {
  // Checks run in order: status requested, actor for the source, any needed approval, a source
  // warehouse, then a nonempty manifest of items on the request.
  require_transaction(db, "send_transfer_request_in_tx");
  const RequestHead head = read_request(db, rid);
  if (head.status != "requested") throw coded(400, "tr_not_requested");
  require_actor(actor, head.from_store);
  if (head.needs_approval && !head.approved) throw coded(400, "tr_needs_approval");
  const auto source = store_warehouse(db, head.from_store);
  if (!source) throw coded(400, "tr_no_source_wh");
  const std::vector<RequestLine> lines = read_lines(db, rid);
  const std::vector<MoveLine> moved = summed_manifest(scanned, lines);
  if (moved.empty()) throw coded(400, "tr_nothing_to_send");

  // One transfer document carries all the moved items into the shared in-transit warehouse.
  const int64_t transfer_id = do_transfer_in_tx(db, {.from_wh_id = *source,
                                                     .to_wh_id = in_transit_warehouse(db),
                                                     .doc_date = today,
                                                     .lines = moved,
                                                     .user_id = actor.user_id,
                                                     .notes = "Transfer " + head.doc_no + " — sent"});
  // What was sent of an item sits on its first line, so it is on the way once.
  auto set_sent = db.cached("UPDATE transfer_request_line SET qty_sent = ? WHERE id = ?");
  for (const auto& m : moved) {
    // Later lines of the same item get 0 so the sent total is not counted twice. Lines of items
    // not scanned keep their qty_sent.
    bool first = true;
    for (const auto& l : lines) {
      if (l.item_id != m.item_id) continue;
      set_sent->bind(1, first ? m.qty : 0.0);
      set_sent->bind(2, l.id);
      set_sent->exec();
      set_sent->reset();
      first = false;
    }
  }
  // send_transfer_id links the request to the document that took its goods out.
  auto q = db.cached(
      "UPDATE transfer_request SET status = 'sent', sent_by = ?, sent_at = datetime('now'), send_transfer_id = ? "
      "WHERE id = ?");
  bind_user(*q, 1, actor.user_id);
  q->bind(2, transfer_id);
  q->bind(3, rid);
  q->exec();
  record_move(db, rid, "send", transfer_id, std::nullopt);
  write_audit(db, actor.user_id, "transfer_request_send", "transfer_request", rid, head.doc_no);
  return transfer_id;
}

// Takes up to what is outstanding per item from in-transit into the destination's warehouse. The
// take is spread over the lines, and the request becomes received once nothing is left.
int64_t receive_transfer_request_in_tx(Db& db, int64_t rid, const std::vector<MoveLine>& scanned,
                                       const RequestActor& actor, const std::string& today) {
  require_transaction(db, "receive_transfer_request_in_tx");
  const RequestHead head = read_request(db, rid);
  if (head.status != "sent") throw coded(400, "tr_not_in_transit");
  require_actor(actor, head.to_store);
  const auto destination = store_warehouse(db, head.to_store);
  if (!destination) throw coded(400, "tr_no_dest_wh");
  std::vector<RequestLine> lines = read_lines(db, rid);

  // More than is on the way of an item is taken as all of it.
  std::vector<MoveLine> takes;
  for (const auto& s : summed_manifest(scanned, lines)) {
    double outstanding = 0;
    for (const auto& l : lines)
      if (l.item_id == s.item_id) outstanding += l.outstanding();
    // For example, sent 10, received 4 so far and scanned 8 gives a take of 6. An item with
    // nothing outstanding gives no take.
    const double take = std::min(s.qty, outstanding);
    if (take > EPS_ZERO) takes.push_back({s.item_id, take});
  }
  if (takes.empty()) throw coded(400, "tr_nothing_to_receive");

  const int64_t transfer_id = do_transfer_in_tx(db, {.from_wh_id = in_transit_warehouse(db),
                                                     .to_wh_id = *destination,
                                                     .doc_date = today,
                                                     .lines = takes,
                                                     .user_id = actor.user_id,
                                                     .notes = "Transfer " + head.doc_no + " — received"});
  auto add = db.cached("UPDATE transfer_request_line SET qty_received = qty_received + ? WHERE id = ?");
  // Each take fills lines in id order, each up to its outstanding. The in-memory received is
  // updated too, so the remaining total below sees it.
  for (const auto& t : takes) {
    double left = t.qty;
    for (auto& l : lines) {
      if (l.item_id != t.item_id || left <= EPS_ZERO) continue;
      const double part = std::min(left, l.outstanding());
      if (part <= 0) continue;
      add->bind(1, part);
      add->bind(2, l.id);
      add->exec();
      add->reset();
      l.received += part;
      left -= part;
    }
  }
  double remaining = 0;
  for (const auto& l : lines) remaining += l.outstanding();
  // A partial receipt leaves the status at sent, so a later receive can take the rest.
  // received_by, received_at and recv_transfer_id hold the latest receipt.
  auto q = db.cached(
      "UPDATE transfer_request SET status = CASE WHEN ? THEN 'received' ELSE status END, received_by = ?, "
      "received_at = datetime('now'), recv_transfer_id = ? WHERE id = ?");
  q->bind(1, remaining <= EPS_ZERO ? 1 : 0);
  bind_user(*q, 2, actor.user_id);
  q->bind(3, transfer_id);
  q->bind(4, rid);
  q->exec();
  record_move(db, rid, "receive", transfer_id, std::nullopt);
  write_audit(db, actor.user_id, "transfer_request_receive", "transfer_request", rid, head.doc_no);
  return transfer_id;
}

// ---- Cancel, recall, write off -----------------------------------------------------------------

void cancel_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor) {
  // The actor is checked before the status, so a user acting for another store gets 403 even on a
  // request already sent. No goods have moved yet, so only the status changes.
  require_transaction(db, "cancel_transfer_request_in_tx");
  const RequestHead head = read_request(db, rid);
  require_actor(actor, head.from_store);
  if (head.status != "requested") throw coded(400, "tr_cant_cancel");
  auto q = db.cached("UPDATE transfer_request SET status = 'cancelled' WHERE id = ?");
  q->bind(1, rid);
  q->exec();
  write_audit(db, actor.user_id, "transfer_request_cancel", "transfer_request", rid, head.doc_no);
}

namespace {

// What is still on the way, per item in line order.
std::vector<MoveLine> on_the_way(const std::vector<RequestLine>& lines) {
  // Per-line outstanding is summed per item. Two lines of item A with 3 and 2 left give A 5, and
  // items with nothing left are omitted.
  std::vector<MoveLine> out;
  for (const auto& l : lines) {
    const double qty = l.outstanding();
    if (qty <= EPS_ZERO) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const MoveLine& m) { return m.item_id == l.item_id; });
    if (it == out.end())
      out.push_back({l.item_id, qty});
    else
      it->qty += qty;
  }
  return out;
}

// Recalled and written-off requests also end with status cancelled.
void close_request(Db& db, int64_t rid) {
  auto q = db.cached("UPDATE transfer_request SET status = 'cancelled' WHERE id = ?");
  q->bind(1, rid);
  q->exec();
}

}  // namespace

// Returns what is still on the way from in-transit to the source's warehouse. With nothing
// outstanding, no transfer is made and nullopt is returned, but the request is still closed.
std::optional<int64_t> recall_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor,
                                                     const std::string& today) {
  require_transaction(db, "recall_transfer_request_in_tx");
  const RequestHead head = read_request(db, rid);
  if (head.status != "sent") throw coded(400, "tr_not_in_transit");
  require_actor(actor, head.from_store);
  const auto source = store_warehouse(db, head.from_store);
  if (!source) throw coded(400, "tr_no_source_wh");
  const std::vector<MoveLine> back = on_the_way(read_lines(db, rid));
  std::optional<int64_t> transfer_id;
  if (!back.empty()) {
    transfer_id = do_transfer_in_tx(db, {.from_wh_id = in_transit_warehouse(db),
                                         .to_wh_id = *source,
                                         .doc_date = today,
                                         .lines = back,
                                         .user_id = actor.user_id,
                                         .notes = "Transfer " + head.doc_no + " — recalled"});
    record_move(db, rid, "recall", transfer_id, std::nullopt);
  }
  close_request(db, rid);
  write_audit(db, actor.user_id, "transfer_request_recall", "transfer_request", rid, head.doc_no);
  return transfer_id;
}

// Removes what is still on the way from the in-transit pool through a stock count, then closes the
// request. With nothing outstanding, no count is made and nullopt is returned.
std::optional<int64_t> writeoff_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor,
                                                       const std::string& today) {
  require_transaction(db, "writeoff_transfer_request_in_tx");
  const RequestHead head = read_request(db, rid);
  if (head.status != "sent") throw coded(400, "tr_not_in_transit");
  require_actor(actor, head.from_store);
  const std::vector<MoveLine> lost = on_the_way(read_lines(db, rid));
  std::optional<int64_t> count_id;
  if (!lost.empty()) {
    const int64_t wh = in_transit_warehouse(db);
    CountDraftInput count{.warehouse_id = wh,
                          .doc_date = today,
                          .lines = {},
                          .user_id = actor.user_id,
                          .notes = "Transfer " + head.doc_no + " — shortfall write-off"};
    json capped = json::array();
    for (const auto& l : lost) {
      // The in-transit stock is pooled: only this request's part of it is counted out.
      const double book = item_book_qty(db, l.item_id, wh);
      // If the pool holds less than this request's part, such as book 3 against 4 lost, the item
      // is listed with its requested and available quantities.
      if (book + EPS_ZERO < l.qty)
        capped.push_back({{"item_id", l.item_id}, {"requested", round_qty(l.qty)}, {"capped", round_qty(std::max(0.0, book))}});
      // The count sets the pool to book minus the lost part. Book 10 with 4 lost counts 6, so the
      // adjustment takes out exactly 4.
      count.lines.push_back({l.item_id, std::max(0.0, book - l.qty)});
    }
    // Any short item refuses the whole write-off before a count is made, so no partial loss is
    // recorded.
    if (!capped.empty()) throw HttpError(400, json{{"code", "stock_short"}, {"capped", capped}});
    count_id = do_stock_count_in_tx(db, count);
    // The count id links the write-off, and request_view shows that count's ledger rows as the
    // loss.
    record_move(db, rid, "writeoff", std::nullopt, count_id);
  }
  close_request(db, rid);
  write_audit(db, actor.user_id, "transfer_request_writeoff", "transfer_request", rid, head.doc_no);
  return count_id;
}

// ---- Documents made for a request ---------------------------------------------------------------

namespace {

// Finds the doc number of the request that made a transfer or count, where the first matching move
// wins. column is one of the two fixed names passed by the wrappers below.
std::optional<std::string> request_doc_no(Db& db, const char* column, int64_t id) {
  if (!table_exists(db, "transfer_request_move")) return std::nullopt;
  auto q = db.cached(std::string("SELECT r.doc_no FROM transfer_request_move m JOIN transfer_request r ON r.id = "
                                 "m.request_id WHERE m.") +
                     column + " = ? LIMIT 1");
  q->bind(1, id);
  if (!q->executeStep()) return std::nullopt;
  return text_or_empty(q->getColumn(0));
}

}  // namespace

std::optional<std::string> request_of_transfer(Db& db, int64_t transfer_id) {
  return request_doc_no(db, "transfer_id", transfer_id);
}

std::optional<std::string> request_of_count(Db& db, int64_t count_id) {
  return request_doc_no(db, "count_id", count_id);
}

}  // namespace qb
