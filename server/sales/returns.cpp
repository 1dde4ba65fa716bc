// Sales returns: posting one inside the caller's transaction, and voiding it.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "inventory/inventory.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "sales/internal.h"
#include "sales/sales.h"

namespace qb {

using namespace sales_detail;

namespace {

std::string line_label(std::size_t i) { return "Line " + std::to_string(i + 1) + ": "; }
json line_no(std::size_t i) { return {{"line", std::to_string(i + 1)}}; }

// Input faults refused before anything is written. Returns the return's date.
std::string validate(const SalesReturnInput& in) {
  // Every check in validate runs before anything is written.
  if (in.lines.empty()) throw refusal(400, "ret.err_empty");
  double total = 0;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& l = in.lines[i];
    if (!std::isfinite(l.qty) || l.qty <= 0) throw refusal(400, "pos.err_sale_line_qty", line_no(i));
    if (!std::isfinite(l.unit_price) || l.unit_price < 0)
      throw refusal(400, "pos.err_sale_line_price", line_no(i));
    // Each figure finite is not enough: quantity times price can still overflow.
    total += l.qty * l.unit_price;
    if (!std::isfinite(total)) throw refusal(400, "pos.err_sale_line_too_large", line_no(i));
  }
  // A missing or whitespace-only date means today. Any other text must parse, and the parsed form
  // is what gets returned and stored.
  if (in.doc_date && !trim(*in.doc_date).empty()) {
    auto d = parse_date(*in.doc_date);
    if (!d) throw HttpError(400, "doc_date must be YYYY-MM-DD");
    return *d;
  }
  return today_date();
}

// Holds the per-item facts write_lines needs. Service items skip costing and restocking.
struct ItemInfo {
  std::string code;
  bool service = false;
};

ItemInfo load_item(Db& db, int64_t id) {
  auto q = db.cached("SELECT code, COALESCE(is_service, 0) FROM item WHERE id = ?");
  q->bind(1, id);
  // The message names the missing id, for example "Item #42 not found". A NULL is_service reads as
  // false.
  if (!q->executeStep()) throw HttpError(400, "Item #" + std::to_string(id) + " not found");
  return {text_or_empty(q->getColumn(0)), q->getColumn(1).getInt64() == 1};
}

// Runs a one-parameter existence query and refuses with the given 400 message when it finds no
// row.
void require_row(Db& db, const char* sql, int64_t id, const std::string& missing) {
  auto q = db.cached(sql);
  q->bind(1, id);
  if (!q->executeStep()) throw HttpError(400, missing);
}

// Goods come back into a warehouse that holds stock; the in-transit one only carries transfers.
void check_warehouse(Db& db, int64_t id) {
  auto q = db.cached("SELECT code, name, COALESCE(in_transit, 0) FROM warehouse WHERE id = ?");
  q->bind(1, id);
  if (!q->executeStep()) throw HttpError(400, "Warehouse #" + std::to_string(id) + " not found");
  // Any non-zero in_transit refuses the line, and the refusal names the warehouse.
  if (q->getColumn(2).getInt64() != 0)
    throw refusal(400, "ret.err_in_transit",
                  {{"name", text_or_empty(q->getColumn(1))}, {"code", text_or_empty(q->getColumn(0))}});
}

int64_t insert_draft(Db& db, const SalesReturnInput& in, const std::string& doc_no, const std::string& date) {
  // Empty notes and an empty external_ref are stored as NULL, not as "".
  std::optional<std::string> notes, ref;
  if (!in.notes.empty()) notes = in.notes;
  if (in.external_ref && !in.external_ref->empty()) ref = in.external_ref;
  // The row starts as 'draft' so that the lines have a return id to reference. post_return writes
  // the totals and 'posted' after the lines.
  auto q = db.cached(
      "INSERT INTO sales_return(doc_no, customer_id, doc_date, status, notes, user_id, external_ref) "
      "VALUES(?, ?, ?, 'draft', ?, ?, ?)");
  q->bind(1, doc_no);
  q->bind(2, in.customer_id);
  q->bind(3, date);
  bind_opt(*q, 4, notes);
  bind_opt(*q, 5, in.user_id);
  bind_opt(*q, 6, ref);
  q->exec();
  return last_insert_id(db);
}

// total ends rounded to cents. The two cost sums stay unrounded.
struct ReturnTotals {
  double total = 0, cogs_tmt = 0, cogs_usd = 0;
};

// Writes the lines in order; goods in condition "ok" come back as a lot of their own at the
// item's current average cost in the line's warehouse.
ReturnTotals write_lines(Db& db, int64_t return_id, const SalesReturnInput& in, const std::string& doc_no,
                         const std::string& date, double rate) {
  ReturnTotals out;
  // Caches item lookups, so an item that appears on several lines is read once.
  std::map<int64_t, ItemInfo> items;
  auto ins = db.cached(
      "INSERT INTO sales_return_line(return_id, item_id, warehouse_id, qty, unit_price_tmt, line_total_tmt, "
      "condition, unit_cost_tmt, unit_cost_usd, line_cogs_tmt, line_cogs_usd, new_lot_id) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& l = in.lines[i];
    // The condition is trimmed and an empty one becomes "ok". Anything other than "ok" or
    // "damaged" is refused.
    const std::string condition = trim(l.condition).empty() ? "ok" : trim(l.condition);
    if (condition != "ok" && condition != "damaged") throw refusal(400, "ret.err_condition");
    // A line's own warehouse wins unless it is absent or 0; the default applies in that case. If
    // both are 0, the line is refused.
    const int64_t wh = l.warehouse_id && *l.warehouse_id != 0 ? *l.warehouse_id : in.default_wh_id;
    if (wh == 0) throw HttpError(400, line_label(i) + "no warehouse given");
    check_warehouse(db, wh);
    // in cents, as the screen showed it
    const double line_total = round2(l.qty * l.unit_price);
    if (line_total < -EPS_ZERO) throw HttpError(400, "Negative line total");
    if (!items.count(l.item_id)) items.emplace(l.item_id, load_item(db, l.item_id));
    const ItemInfo& item = items.at(l.item_id);

    UnitCost cost;
    // The average cost is read before this line's lot is created. A later line for the same item
    // and warehouse therefore sees the new lot in its average. Service items keep a default cost.
    if (!item.service) cost = current_avg_cost(db, l.item_id, wh);
    std::optional<int64_t> lot_id;
    double cogs_tmt = 0, cogs_usd = 0;
    // Only goods in "ok" condition are restocked. For example, 3 units at an average cost of 10.00
    // make a lot of 3 at 10.00 and a cost of goods of 30.00. A damaged line records its unit cost
    // but a cost of goods of 0 and no lot.
    if (!item.service && condition == "ok") {
      lot_id = create_lot(db, {.item_id = l.item_id,
                               .warehouse_id = wh,
                               .qty = l.qty,
                               .unit_cost_tmt = cost.tmt,
                               .unit_cost_usd = cost.usd,
                               .fx_rate = rate,
                               .received_at = date,
                               .notes = "Customer return — SR " + doc_no});
      cogs_tmt = l.qty * cost.tmt;
      cogs_usd = l.qty * cost.usd;
    }
    ins->bind(1, return_id);
    ins->bind(2, l.item_id);
    ins->bind(3, wh);
    ins->bind(4, l.qty);
    ins->bind(5, l.unit_price);
    ins->bind(6, line_total);
    ins->bind(7, condition);
    ins->bind(8, cost.tmt);
    ins->bind(9, cost.usd);
    ins->bind(10, cogs_tmt);
    ins->bind(11, cogs_usd);
    bind_opt(*ins, 12, lot_id);
    ins->exec();
    // Reset lets the cached insert be bound again for the next line.
    ins->reset();
    out.total += line_total;
    out.cogs_tmt += cogs_tmt;
    out.cogs_usd += cogs_usd;
  }
  // Line totals are already in cents. Rounding the sum once clears floating residue such as 0.1 +
  // 0.2.
  out.total = round2(out.total);
  return out;
}

ReturnCreated post_return(Db& db, DbScope& scope, const SalesReturnInput& in, const std::string& date) {
  // The rate and the document number both follow the return's date. The customer is checked before
  // the draft row is written.
  const double rate = secondary_rate(db, date);
  const std::string doc_no = next_doc_no(db, "sales_return", "SR", date);
  require_row(db, "SELECT 1 FROM party WHERE id = ?", in.customer_id,
              "Customer #" + std::to_string(in.customer_id) + " not found");
  const int64_t id = insert_draft(db, in, doc_no, date);
  // Lines and lots already exist when the refund checks below can throw. Those writes are undone
  // only if the caller rolls back its transaction.
  const ReturnTotals t = write_lines(db, id, in, doc_no, date, rate);

  // What the customer owes now is paid down first, whatever the return's date. Money goes back in
  // cents, and what is applied is the rest of the total, so that the two always make up the total
  // even when the debt carries fractions of a cent.
  const double balance = customer_ar_balance_tmt(db, in.customer_id);
  // Example: a total of 100.00 against a balance of 30.004 gives refund round2(69.996) = 70.00 and
  // applied 30.00. A negative balance gives a refund of 100.00 and nothing applied. A balance of
  // 250 gives refund 0 and applied 100.00.
  const double refund = round2(t.total - std::min(std::max(balance, 0.0), t.total));
  // A difference at or below EPS_RESIDUAL counts as nothing applied.
  const double applied = t.total - refund > EPS_RESIDUAL ? t.total - refund : 0.0;
  const bool refunds = refund > EPS_RESIDUAL;
  std::optional<int64_t> account;
  if (refunds) {
    // A refund account is required only when money is actually paid back. The refusal carries both
    // the balance and the refund.
    if (!in.refund_account_id || *in.refund_account_id == 0)
      throw refusal(400, "ret.err_refund_account", {{"balance", fixed_text(balance)}, {"refund", fixed_text(refund)}});
    account = *in.refund_account_id;
    require_row(db, "SELECT 1 FROM account WHERE id = ?", *account, "Account #" + std::to_string(*account) + " not found");
    // The account is checked before any money is recorded leaving it.
    ensure_can_pay(db, *account, refund);
  }

  {
    // Without a refund, cash_refunded_tmt is 0 and refund_account_id is NULL.
    auto q = db.cached(
        "UPDATE sales_return SET total_tmt = ?, cogs_tmt = ?, cogs_usd = ?, ar_applied_tmt = ?, "
        "cash_refunded_tmt = ?, refund_account_id = ?, status = 'posted' WHERE id = ?");
    q->bind(1, t.total);
    q->bind(2, t.cogs_tmt);
    q->bind(3, t.cogs_usd);
    q->bind(4, applied);
    q->bind(5, refunds ? refund : 0.0);
    bind_opt(*q, 6, account);
    q->bind(7, id);
    q->exec();
  }
  if (refunds) {
    // Each cash movement is tagged with source_table and source_id, which is how the void finds it
    // and deletes it.
    auto q = db.cached(
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, notes) "
        "VALUES(?, 'out', ?, 'sales_return', ?, ?, ?)");
    q->bind(1, *account);
    q->bind(2, refund);
    q->bind(3, id);
    q->bind(4, date);
    q->bind(5, doc_no + " cash refund");
    q->exec();
  }
  if (applied > EPS_RESIDUAL) {
    insert_ledger_row(db, {.party_id = in.customer_id,
                           .dated_at = date,
                           .source_table = "sales_return",
                           .source_id = id,
                           .credit_tmt = applied,
                           .notes = doc_no + " return — applied to AR"});
    // The customer's later sales and receipts now see less owed.
    rebuild_party_running_balance(db, scope, in.customer_id, date);
  }
  // The GL entries follow the split. The applied part debits 4000 and credits 1200. The refunded
  // part debits 4000 and credits the refund account's chart account. The two amounts together make
  // up the total.
  if (t.total > EPS_RESIDUAL) {
    if (applied > EPS_RESIDUAL)
      post_gl(db, {.dated_at = date, .source_table = "sales_return", .source_id = id, .debit_coa = "4000",
                   .credit_coa = "1200", .amount_tmt = applied, .memo = doc_no + " return — AR applied"});
    if (refunds)
      post_gl(db, {.dated_at = date, .source_table = "sales_return", .source_id = id, .debit_coa = "4000",
                   .credit_coa = account_coa_for(db, *account), .amount_tmt = refund,
                   .memo = doc_no + " return — cash refund"});
  }
  // Only restocked goods carry a cost, so a return of only damaged or service items posts no cost
  // entry.
  if (t.cogs_tmt > EPS_RESIDUAL)
    post_gl(db, {.dated_at = date, .source_table = "sales_return", .source_id = id, .debit_coa = "1300",
                 .credit_coa = "5000", .amount_tmt = t.cogs_tmt, .memo = doc_no + " return — restock cost"});
  write_audit(db, in.user_id, "sales_return", "sales_return", id, doc_no);
  return {id, doc_no};
}

std::optional<SalesReturnRow> load_return_row(Db& db, int64_t id) {
  // Returns nullopt for an unknown id. external_ref is set only when the column is not NULL.
  SQLite::Statement q(db, "SELECT id, doc_no, customer_id, doc_date, status, external_ref FROM sales_return WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  SalesReturnRow r;
  r.id = q.getColumn(0).getInt64();
  r.doc_no = text_or_empty(q.getColumn(1));
  r.customer_id = q.getColumn(2).getInt64();
  r.doc_date = text_or_empty(q.getColumn(3));
  r.status = text_or_empty(q.getColumn(4));
  if (!q.getColumn(5).isNull()) r.external_ref = q.getColumn(5).getString();
  return r;
}

// line_qty and line_cost come from the return line. exists is false when the lot row is gone, and
// received, remaining and cost are then 0.
struct RestockedLot {
  int64_t lot_id = 0;
  std::string item_code;
  double line_qty = 0, line_cost = 0;
  bool exists = false;
  double received = 0, remaining = 0, cost = 0;
};

std::vector<RestockedLot> restocked_lots(Db& db, int64_t return_id) {
  std::vector<RestockedLot> out;
  // Reads only lines that created a lot, in line order. The LEFT JOIN keeps lines whose lot no
  // longer exists.
  SQLite::Statement q(db,
                      "SELECT l.new_lot_id, i.code, l.qty, l.unit_cost_tmt, lot.id, lot.qty_received, lot.qty_remaining, "
                      "lot.unit_cost_tmt FROM sales_return_line l LEFT JOIN item i ON i.id = l.item_id "
                      "LEFT JOIN lot ON lot.id = l.new_lot_id WHERE l.return_id = ? AND l.new_lot_id IS NOT NULL "
                      "ORDER BY l.id");
  q.bind(1, return_id);
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), text_or_empty(q.getColumn(1)), number_or_zero(q.getColumn(2)),
                   number_or_zero(q.getColumn(3)), !q.getColumn(4).isNull(), number_or_zero(q.getColumn(5)),
                   number_or_zero(q.getColumn(6)), number_or_zero(q.getColumn(7))});
  return out;
}

// Stock that left a restocked lot (sold, moved or counted short) cannot be taken back by the void;
// a lot that is gone altogether took all of it along.
void refuse_moved_stock(const std::vector<RestockedLot>& lots) {
  std::string details;
  for (const auto& l : lots) {
    // Example: a lot that received 5 and still holds 3 shows "2 re-sold". A missing lot counts the
    // whole line quantity as gone. Every lot is checked before throwing, so one refusal names
    // every item.
    const double gone = l.exists ? l.received - l.remaining : l.line_qty;
    if (!(gone > EPS_ZERO)) continue;
    if (!details.empty()) details += "; ";
    details += l.item_code + " (" + format_qty(gone) + " re-sold)";
  }
  if (!details.empty())
    throw refusal(400, "ret.err_resold", {{"details", details}});
}

// A corrected lot cost posted its own revaluation: removing the lot would leave that value in 1300.
void refuse_revalued_lots(const std::vector<RestockedLot>& lots) {
  std::string codes;
  for (const auto& l : lots) {
    // Missing lots are skipped here because refuse_moved_stock, which runs first, already refuses
    // them. Any cost that differs from the line's unit cost by more than EPS_ZERO counts as
    // revalued.
    if (!l.exists || std::fabs(l.cost - l.line_cost) <= EPS_ZERO) continue;
    if (!codes.empty()) codes += ", ";
    codes += l.item_code;
  }
  if (!codes.empty())
    throw refusal(400, "ret.err_revalued", {{"codes", codes}});
}

}  // namespace

ReturnCreated create_sales_return_tx(Db& db, DbScope& scope, const SalesReturnInput& in) {
  // Autocommit is non-zero only when no transaction is open, so a call outside one fails before
  // any read or write.
  if (sqlite3_get_autocommit(db.getHandle()) != 0)
    throw std::logic_error("a sales return must be posted inside the caller's transaction");
  const std::string date = validate(in);
  return post_return(db, scope, in, date);
}

SalesReturnRow delete_sales_return_in_tx(Db& db, DbScope& scope, int64_t return_id, std::optional<int64_t> user_id,
                                         std::string_view action_label) {
  if (sqlite3_get_autocommit(db.getHandle()) != 0)
    throw std::logic_error("voiding a sales return must run inside the caller's transaction");
  // Every refusal in the next steps, up to the stock and cost checks, happens before anything is
  // changed.
  auto found = load_return_row(db, return_id);
  if (!found) throw refusal(404, "ret.err_not_found");
  const SalesReturnRow r = *found;
  // Only "reversed" is refused as already voided.
  if (r.status == "reversed") throw refusal(400, "err.already_voided", {{"doc_no", r.doc_no}});
  assert_period_open(db, r.doc_date);

  const std::vector<RestockedLot> lots = restocked_lots(db, r.id);
  refuse_moved_stock(lots);
  refuse_revalued_lots(lots);

  {
    // Removes the refund's cash movement by its source tag. Nothing is deleted when there was no
    // refund.
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'sales_return' AND source_id = ?");
    q.bind(1, r.id);
    q.exec();
  }
  // Keeps the parties and dates whose ledger rows were removed, so their running balances can be
  // rebuilt afterwards.
  const std::vector<PartyDate> touched = delete_ledger_rows(db, "sales_return", r.id);
  clear_gl_for(db, "sales_return", r.id);
  {
    // The lines stay but lose their lot links before those lots are deleted, so no line still
    // points at a removed lot.
    SQLite::Statement q(db, "UPDATE sales_return_line SET new_lot_id = NULL WHERE return_id = ?");
    q.bind(1, r.id);
    q.exec();
  }
  {
    SQLite::Statement q(db, "DELETE FROM lot WHERE id = ?");
    for (const auto& l : lots) {
      q.bind(1, l.lot_id);
      q.exec();
      q.reset();
    }
  }
  {
    SQLite::Statement q(db, "UPDATE sales_return SET status = 'reversed' WHERE id = ?");
    q.bind(1, r.id);
    q.exec();
  }

  // The customer's later sales and receipts leaned on the debt this return paid down.
  const std::string from = parse_date(r.doc_date.substr(0, 10)).value_or("");
  rebuild_party_running_balance(db, scope, r.customer_id, from);
  // Other touched parties are rebuilt from their own dates. The return's customer was already
  // rebuilt above.
  for (const auto& p : touched)
    if (p.party_id != r.customer_id) rebuild_party_running_balance(db, scope, p.party_id, p.dated_at);

  // The label "replace" skips the void event. Every other label emits it as a voided credit note,
  // carrying the external ref.
  if (action_label != "replace")
    api_emit(db, FeedEvent::DocumentVoided, FeedDocument::CreditNote, r.id, r.customer_id, r.external_ref);
  write_audit(db, user_id, action_label, "sales_return", r.id, r.doc_no);
  return r;
}

}  // namespace qb
