// Voiding a sale: everything it wrote is undone, its lines, tenders and number stay.
#include <sqlite3.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "access/access.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "sales/internal.h"
#include "sales/sales.h"

namespace qb {

using namespace sales_detail;

namespace {

// Reads the sale row by id and yields nothing when no sale has that id. external_ref stays unset
// when its column is NULL, so a sale without a reference emits its void event without one.
std::optional<SaleRow> load_sale_row(Db& db, int64_t id) {
  SQLite::Statement q(db,
                      "SELECT id, doc_no, customer_id, doc_date, status, fx_rate, total_tmt, paid_tmt, external_ref, "
                      "store_id FROM sale WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  SaleRow s;
  s.id = q.getColumn(0).getInt64();
  s.doc_no = text_or_empty(q.getColumn(1));
  s.customer_id = q.getColumn(2).getInt64();
  s.doc_date = text_or_empty(q.getColumn(3));
  s.status = text_or_empty(q.getColumn(4));
  s.fx_rate = number_or_zero(q.getColumn(5));
  s.total_tmt = number_or_zero(q.getColumn(6));
  s.paid_tmt = number_or_zero(q.getColumn(7));
  if (!q.getColumn(8).isNull()) s.external_ref = q.getColumn(8).getString();
  s.store_id = id_or_none(q.getColumn(9));
  return s;
}

// Returns the customer has posted on or after the sale's date: voiding would change what they
// were credited against.
void refuse_later_returns(Db& db, const SaleRow& s) {
  // A database that has no sales_return table has no returns to refuse, so the check passes.
  if (!table_exists(db, "sales_return")) return;
  // Both dates are cut to their first ten characters, so a date stored with a time part compares
  // by day: a return posted later on the same day as the sale still counts. LIMIT 5 keeps the
  // refusal message short.
  SQLite::Statement q(db,
                      "SELECT doc_no FROM sales_return WHERE customer_id = ? AND status = 'posted' "
                      "AND substr(doc_date, 1, 10) >= substr(?, 1, 10) ORDER BY doc_date, id LIMIT 5");
  q.bind(1, s.customer_id);
  q.bind(2, s.doc_date);
  std::string numbers;
  while (q.executeStep()) {
    if (!numbers.empty()) numbers += ", ";
    numbers += text_or_empty(q.getColumn(0));
  }
  if (!numbers.empty())
    throw HttpError(400, "This customer has posted returns on/after this sale's date (" + numbers +
                             "). Delete those returns first, or reverse them through /returns.");
}

// One draw of the sale from a lot: the quantity and the unit costs it left the lot at, plus the
// line's item and warehouse, so the stock can be rebuilt as a new lot when the original cannot
// take it back.
struct Alloc {
  int64_t lot_id = 0;
  double qty = 0, cost_tmt = 0, cost_usd = 0;
  int64_t item_id = 0, warehouse_id = 0;
};

// Every allocation of every line of the sale, in the order they were written.
std::vector<Alloc> load_allocations(Db& db, int64_t sale_id) {
  std::vector<Alloc> out;
  SQLite::Statement q(db,
                      "SELECT a.lot_id, a.qty, a.unit_cost_tmt, a.unit_cost_usd, sl.item_id, sl.warehouse_id "
                      "FROM sale_lot_alloc a JOIN sale_line sl ON sl.id = a.sale_line_id "
                      "WHERE sl.sale_id = ? ORDER BY a.id");
  q.bind(1, sale_id);
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), number_or_zero(q.getColumn(1)), number_or_zero(q.getColumn(2)),
                   number_or_zero(q.getColumn(3)), q.getColumn(4).getInt64(), q.getColumn(5).getInt64()});
  return out;
}

// Placeholder left at nothing by this void: received 0, not opening stock, back at 0. Another
// document that still names it keeps it.
void drop_if_empty_placeholder(Db& db, int64_t lot_id) {
  // A lot is dropped only when all three hold: qty_received is exactly 0 (not NULL), it is not
  // opening stock, and qty_remaining is back within EPS_ZERO of 0 after the void.
  SQLite::Statement q(db, "SELECT qty_received, COALESCE(is_seed, 0), qty_remaining FROM lot WHERE id = ?");
  q.bind(1, lot_id);
  if (!q.executeStep()) return;
  if (q.getColumn(0).isNull() || q.getColumn(0).getDouble() != 0.0) return;
  if (q.getColumn(1).getInt64() != 0) return;
  if (std::fabs(number_or_zero(q.getColumn(2))) > EPS_ZERO) return;
  // Frees the read statement before the lot row is deleted.
  q.reset();
  // A constraint failure means another row still references the lot, so the lot is kept. Masking
  // with 0xff compares only the primary SQLite result code, because extended codes carry a subcode
  // in the upper bits. Any other error is thrown on.
  try {
    SQLite::Statement del(db, "DELETE FROM lot WHERE id = ?");
    del.bind(1, lot_id);
    del.exec();
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xff) != SQLITE_CONSTRAINT) throw;
  }
}

}  // namespace

SaleRow delete_sale_in_tx(Db& db, DbScope& scope, int64_t sale_id, std::optional<int64_t> user_id,
                          std::string_view action_label) {
  // Every step below writes on its own. In autocommit mode each would commit separately, and a
  // refusal halfway through would leave a half-voided sale. That is why this is a logic_error and
  // not an HttpError.
  if (sqlite3_get_autocommit(db.getHandle()) != 0)
    throw std::logic_error("voiding a sale must run inside the caller's transaction");
  auto found = load_sale_row(db, sale_id);
  if (!found) throw HttpError(404, "Sale not found");
  const SaleRow s = *found;
  if (s.status == "reversed") throw HttpError(400, s.doc_no + " is already voided.");
  // The period lock and the later-returns check both run before anything is written, so a refusal
  // changes nothing.
  assert_period_open(db, s.doc_date);
  refuse_later_returns(db, s);

  const std::vector<Alloc> allocs = load_allocations(db, s.id);
  {
    // One prepared statement is rebound for each allocation. A single backorder_absorb audit row
    // on any drawn lot stops the whole void.
    SQLite::Statement q(db,
                        "SELECT 1 FROM audit WHERE action = 'backorder_absorb' AND table_name = 'lot' AND row_id = ? "
                        "LIMIT 1");
    for (const auto& a : allocs) {
      q.bind(1, a.lot_id);
      const bool absorbed = q.executeStep();
      q.reset();
      if (absorbed)
        throw HttpError(400,
                        "This sale's stock shortfall was later replenished by a purchase (backorder absorbed into "
                        "the lot). Delete/reverse that purchase first, then delete this sale — otherwise inventory "
                        "would be overstated.");
    }
  }

  // Lots created to give stock back carry the sale's own date and rate.
  const std::string received = parse_date(s.doc_date.substr(0, 10)).value_or(today_date());
  // A missing or non-positive rate on the sale becomes 1.0 for the recreated lots.
  const double rate = s.fx_rate > 0 ? s.fx_rate : 1.0;

  // Lots that took their quantity back. Only these are later checked for being empty placeholders.
  std::set<int64_t> restocked;
  SQLite::Statement lot_cost(db, "SELECT unit_cost_tmt, unit_cost_usd FROM lot WHERE id = ?");
  for (const auto& a : allocs) {
    // Allocations of zero, or within EPS_ZERO of it, move no stock.
    if (!(a.qty > EPS_ZERO)) continue;
    lot_cost.bind(1, a.lot_id);
    const bool exists = lot_cost.executeStep();
    // Stock goes back at the cost it left 1300 with: a lot whose cost was corrected since the sale
    // would otherwise take it back at the new cost and leave inventory above the ledger.
    const bool same_cost = exists && std::fabs(number_or_zero(lot_cost.getColumn(0)) - a.cost_tmt) <= EPS_ZERO &&
                           std::fabs(number_or_zero(lot_cost.getColumn(1)) - a.cost_usd) <= EPS_ZERO;
    lot_cost.reset();
    // Stock goes back into the original lot only when its costs still match and return_to_lot
    // succeeds. Otherwise the quantity becomes a new lot at the allocation's own costs and the old
    // lot id is recorded in the audit.
    if (same_cost && return_to_lot(db, a.lot_id, a.qty)) {
      restocked.insert(a.lot_id);
      continue;
    }
    create_lot(db, {.item_id = a.item_id,
                    .warehouse_id = a.warehouse_id,
                    .qty = a.qty,
                    .unit_cost_tmt = a.cost_tmt,
                    .unit_cost_usd = a.cost_usd,
                    .fx_rate = rate,
                    .received_at = received});
    write_audit(db, user_id, "restock_recreate_lot", "lot", a.lot_id,
                s.doc_no + ": consumed lot " + std::to_string(a.lot_id) +
                    (exists ? " has a corrected cost — a lot was created to return "
                            : " was missing — recreated to return ") +
                    format_qty(a.qty) + " units" + (exists ? " at the sale's cost" : ""));
  }

  // Stocked lines that took less than they sold (older books let sales run short): the rest comes
  // back as a lot of its own at the line's average cost.
  {
    // For each non-service line, the shortfall is the sold quantity minus everything allocated to
    // it. Example: a line sold 10 units with line_cogs_tmt 50 and has allocations summing to 7.
    // The shortfall is 3, at a unit cost of 50 / 10 = 5, so a 3-unit lot at cost 5 is created.
    SQLite::Statement q(db,
                        "SELECT sl.id, sl.item_id, sl.warehouse_id, COALESCE(sl.qty, 0), COALESCE(sl.line_cogs_tmt, 0), "
                        "COALESCE(sl.line_cogs_usd, 0), "
                        "(SELECT COALESCE(SUM(a.qty), 0) FROM sale_lot_alloc a WHERE a.sale_line_id = sl.id) "
                        "FROM sale_line sl JOIN item i ON i.id = sl.item_id "
                        "WHERE sl.sale_id = ? AND COALESCE(i.is_service, 0) = 0 ORDER BY sl.id");
    q.bind(1, s.id);
    struct Gap {
      int64_t line_id, item_id, warehouse_id;
      double shortfall, cost_tmt, cost_usd;
    };
    std::vector<Gap> gaps;
    while (q.executeStep()) {
      const double qty = q.getColumn(3).getDouble();
      const double shortfall = qty - q.getColumn(6).getDouble();
      if (!(shortfall > EPS_ZERO)) continue;
      // A divisor of 1 for a zero quantity keeps the cost division finite.
      const double per = qty == 0 ? 1.0 : qty;
      gaps.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(), shortfall,
                      q.getColumn(4).getDouble() / per, q.getColumn(5).getDouble() / per});
    }
    for (const auto& g : gaps) {
      create_lot(db, {.item_id = g.item_id,
                      .warehouse_id = g.warehouse_id,
                      .qty = g.shortfall,
                      .unit_cost_tmt = g.cost_tmt,
                      .unit_cost_usd = g.cost_usd,
                      .fx_rate = rate,
                      .received_at = received});
      write_audit(db, user_id, "restock_unallocated", "sale_line", g.line_id,
                  s.doc_no + ": line had no lot record — returned " + format_qty(g.shortfall) + " units to stock");
    }
  }

  {
    // The allocations are deleted only after both restock passes, because the shortfall query sums
    // them. Deleting earlier would make every line look wholly unallocated and return its stock
    // twice.
    SQLite::Statement q(db, "DELETE FROM sale_lot_alloc WHERE sale_line_id IN (SELECT id FROM sale_line WHERE sale_id = ?)");
    q.bind(1, s.id);
    q.exec();
  }
  {
    // The tenders' money movements are found by the sale's id under source_table 'sale_payment'.
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'sale_payment' AND source_id = ?");
    q.bind(1, s.id);
    q.exec();
  }
  // The parties and dates whose party-ledger rows were removed, kept so that each one can be
  // re-derived below.
  const std::vector<PartyDate> touched = delete_ledger_rows(db, "sale", s.id);
  clear_gl_for(db, "sale", s.id);
  {
    // Only the status changes. The lines, the tenders and doc_no stay on the reversed row.
    SQLite::Statement q(db, "UPDATE sale SET status = 'reversed' WHERE id = ?");
    q.bind(1, s.id);
    q.exec();
  }

  // The customer's later sales and receipts may have leaned on this sale's balance.
  const std::string from = parse_date(s.doc_date.substr(0, 10)).value_or("");
  rebuild_party_running_balance(db, scope, s.customer_id, from);
  for (const auto& p : touched)
    if (p.party_id != s.customer_id) rebuild_party_running_balance(db, scope, p.party_id, p.dated_at);

  // The empty placeholders are dropped last, after every reference this void removed is gone.
  for (int64_t lot_id : restocked) drop_if_empty_placeholder(db, lot_id);

  // A void labelled "replace" emits no DocumentVoided event. Every other label does.
  if (action_label != "replace")
    api_emit(db, FeedEvent::DocumentVoided, FeedDocument::Sale, s.id, s.customer_id, s.external_ref);
  // The audit action is the label itself, and its text is the label followed by the document
  // number.
  write_audit(db, user_id, action_label, "sale", s.id, std::string(action_label) + " " + s.doc_no);
  return s;
}

}  // namespace qb
