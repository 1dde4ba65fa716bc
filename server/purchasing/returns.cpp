// Purchase returns as documents: posting one out of the supplier's own lots, and deleting it.
#include <cmath>
#include <map>
#include <set>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"

namespace qb {

namespace {

// A stocked item: a service has no lots to give back.
void require_stocked_item(Db& db, int64_t item_id) {
  // A missing item and a service item are both refused with 400, the first by its id and the
  // second by its code.
  auto q = db.cached("SELECT code, COALESCE(is_service, 0) FROM item WHERE id = ?");
  q->bind(1, item_id);
  if (!q->executeStep()) throw refusal(400, "pret.err_item_missing", {{"id", std::to_string(item_id)}});
  if (q->getColumn(1).getInt64() != 0) throw refusal(400, "pret.err_service", {{"code", text_or_empty(q->getColumn(0))}});
}

// Goods parked in transit belong to their transfer requests, not to the supplier.
void require_stock_warehouse(Db& db, int64_t wh) {
  // A missing warehouse and an in-transit warehouse are both refused with 400.
  auto q = db.cached("SELECT code, name, COALESCE(in_transit, 0) FROM warehouse WHERE id = ?");
  q->bind(1, wh);
  if (!q->executeStep()) throw refusal(400, "pret.err_wh_missing", {{"id", std::to_string(wh)}});
  if (q->getColumn(2).getInt64() != 0)
    throw refusal(400, "pret.err_in_transit",
                  {{"name", text_or_empty(q->getColumn(1))}, {"code", text_or_empty(q->getColumn(0))}});
}

// None when no return has this id; the caller decides the 404.
std::optional<PurchaseReturnRow> load_return(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT id, doc_no, supplier_id, doc_date, status FROM purchase_return WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  return PurchaseReturnRow{q.getColumn(0).getInt64(), text_or_empty(q.getColumn(1)), q.getColumn(2).getInt64(),
                           text_or_empty(q.getColumn(3)), text_or_empty(q.getColumn(4))};
}

// `qty` is summed over every allocation of the lot; `cost` is the unit cost recorded when the lot
// was taken. `exists` is false when the lot row is gone, and then `lot_cost` is 0. `item_code`
// falls back to "#" plus the item id when the item row is missing.
struct TakenLot {
  int64_t lot_id = 0;
  double qty = 0, cost = 0;
  bool exists = false;
  double lot_cost = 0;
  std::string item_code;
};

// What the return took, summed per lot, with each lot's cost now.
std::vector<TakenLot> taken_lots(Db& db, int64_t return_id) {
  std::vector<TakenLot> out;
  // Maps a lot id to its place in `out`, so that several allocations of one lot merge into one
  // entry: 2 taken by one line and 3 by another give a single entry with qty 5. The cost is kept
  // from the first allocation.
  std::map<int64_t, std::size_t> at;
  SQLite::Statement q(db,
                      "SELECT a.lot_id, a.qty, a.unit_cost_tmt, lot.id, COALESCE(lot.unit_cost_tmt, 0), "
                      "COALESCE(i.code, '#' || l.item_id) FROM purchase_return_lot_alloc a "
                      "JOIN purchase_return_line l ON l.id = a.return_line_id LEFT JOIN lot ON lot.id = a.lot_id "
                      "LEFT JOIN item i ON i.id = l.item_id WHERE l.return_id = ? ORDER BY a.id");
  q.bind(1, return_id);
  while (q.executeStep()) {
    const int64_t lot = q.getColumn(0).getInt64();
    auto it = at.find(lot);
    if (it == at.end()) {
      at.emplace(lot, out.size());
      // The entry starts at qty 0; every row, the first included, adds its quantity below.
      out.push_back({lot, 0, number_or_zero(q.getColumn(2)), !q.getColumn(3).isNull(), q.getColumn(4).getDouble(),
                     q.getColumn(5).getString()});
      it = at.find(lot);
    }
    out[it->second].qty += q.getColumn(1).getDouble();
  }
  return out;
}

}  // namespace

// Checks only what needs no stored data; the supplier, warehouses, items and stock are checked
// while posting.
void validate_purchase_return(const PurchaseReturnInput& in) {
  if (in.refund_method != "ap" && in.refund_method != "cash") throw refusal(400, "pret.err_method");
  if (in.refund_method == "cash" && (!in.refund_account_id || *in.refund_account_id == 0))
    throw refusal(400, "pret.err_cash_account");
  if (in.lines.empty()) throw refusal(400, "ret.err_empty");
  for (const auto& l : in.lines)
    if (!std::isfinite(l.qty) || l.qty <= 0) throw refusal(400, "pret.err_qty");
}

// Validation runs again here, so callers other than the page are held to the same rules. The
// return is dated today.
PurchaseCreated create_purchase_return_in_tx(Db& db, DbScope& scope, const PurchaseReturnInput& in) {
  require_transaction(db, "a purchase return");
  validate_purchase_return(in);
  const bool cash = in.refund_method == "cash";
  const std::string date = today_date();
  const std::string doc_no = next_doc_no(db, "purchase_return", "PR", date);
  purchasing::require_supplier(db, in.supplier_id);
  if (cash) purchasing::require_money_account(db, *in.refund_account_id);

  int64_t id = 0;
  {
    // The account is stored only for a cash refund; an "ap" return keeps it NULL even when one was
    // sent.
    std::optional<int64_t> account = cash ? in.refund_account_id : std::nullopt;
    auto q = db.cached(
        "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, refund_method, refund_account_id, status, notes, "
        "user_id) VALUES(?, ?, ?, ?, ?, 'draft', ?, ?)");
    q->bind(1, doc_no);
    q->bind(2, in.supplier_id);
    q->bind(3, date);
    q->bind(4, in.refund_method);
    if (account) q->bind(5, *account);
    else q->bind(5);
    if (in.notes.empty()) q->bind(6);
    else q->bind(6, in.notes);
    if (in.user_id) q->bind(7, *in.user_id);
    else q->bind(7);
    q->exec();
    id = last_insert_id(db);
  }

  double total = 0;
  // Lines are inserted with zero cost because the allocations need the line id before the cost is
  // known; `cost_line` fills it in afterwards.
  auto add_line = db.cached(
      "INSERT INTO purchase_return_line(return_id, item_id, warehouse_id, qty, unit_cost_tmt, line_total_tmt) "
      "VALUES(?, ?, ?, ?, 0, 0)");
  auto add_alloc = db.cached(
      "INSERT INTO purchase_return_lot_alloc(return_line_id, lot_id, qty, unit_cost_tmt) VALUES(?, ?, ?, ?)");
  auto cost_line = db.cached("UPDATE purchase_return_line SET unit_cost_tmt = ?, line_total_tmt = ? WHERE id = ?");
  for (const auto& l : in.lines) {
    // A line warehouse of none or 0 means the return's default warehouse.
    const int64_t wh = l.warehouse_id && *l.warehouse_id != 0 ? *l.warehouse_id : in.default_wh_id;
    require_stock_warehouse(db, wh);
    require_stocked_item(db, l.item_id);
    add_line->bind(1, id);
    add_line->bind(2, l.item_id);
    add_line->bind(3, wh);
    add_line->bind(4, l.qty);
    add_line->exec();
    add_line->reset();
    const int64_t line_id = last_insert_id(db);

    // FIFO takes from this supplier's own lots. A shortfall throws, and nothing here undoes the
    // rows already written: they go with the caller's transaction.
    const FifoResult taken = consume_fifo(db, l.item_id, wh, l.qty, in.supplier_id);
    if (taken.short_of_stock())
      throw refusal(400, "pret.err_short",
                    {{"item_id", std::to_string(l.item_id)}, {"short", fixed_text(taken.residual, 3)}});
    for (const auto& t : taken.takes) {
      add_alloc->bind(1, line_id);
      add_alloc->bind(2, t.lot_id);
      add_alloc->bind(3, t.qty);
      add_alloc->bind(4, t.unit_cost_tmt);
      add_alloc->exec();
      add_alloc->reset();
    }
    // The line's unit cost is the average of the lots taken: 3 at 10 plus 2 at 15 costs 60, giving
    // 12 per unit for 5. Validation guarantees qty is above 0, so this never divides by zero.
    cost_line->bind(1, taken.cost_tmt / l.qty);
    cost_line->bind(2, taken.cost_tmt);
    cost_line->bind(3, line_id);
    cost_line->exec();
    cost_line->reset();
    total += taken.cost_tmt;
  }

  // The value is the cost of the lots taken, to the last fraction: 1300 goes down by exactly
  // what the lots lost.
  const double ap_applied = cash ? 0.0 : total, cash_received = cash ? total : 0.0;
  {
    auto q = db.cached(
        "UPDATE purchase_return SET total_tmt = ?, ap_applied_tmt = ?, cash_received_tmt = ?, status = 'posted' "
        "WHERE id = ?");
    q->bind(1, total);
    q->bind(2, ap_applied);
    q->bind(3, cash_received);
    q->bind(4, id);
    q->exec();
  }
  // A total at or below `EPS_RESIDUAL` writes no money movement and no pair. Cash pairs debit the
  // refund account's own ledger code and credit inventory 1300.
  if (cash_received > EPS_RESIDUAL) {
    auto q = db.cached(
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, notes) "
        "VALUES(?, 'in', ?, 'purchase_return', ?, ?, ?)");
    q->bind(1, *in.refund_account_id);
    q->bind(2, cash_received);
    q->bind(3, id);
    q->bind(4, date);
    q->bind(5, doc_no + " cash refund from supplier");
    q->exec();
    post_gl(db, {.dated_at = date, .source_table = "purchase_return", .source_id = id,
                 .debit_coa = account_coa_for(db, *in.refund_account_id), .credit_coa = "1300",
                 .amount_tmt = cash_received, .memo = doc_no + " return — cash from supplier"});
  }
  // A supplier-ledger debit lowers the payable; the chain is rebuilt from the return's date so
  // later rows carry the new balance.
  if (ap_applied > EPS_RESIDUAL) {
    insert_ledger_row(db, {.party_id = in.supplier_id,
                           .dated_at = date,
                           .source_table = "purchase_return",
                           .source_id = id,
                           .debit_tmt = ap_applied,
                           .notes = doc_no + " return — applied to AP"});
    // A party that also buys: its later sales and receipts see the smaller payable.
    rebuild_party_running_balance(db, scope, in.supplier_id, date);
    post_gl(db, {.dated_at = date, .source_table = "purchase_return", .source_id = id, .debit_coa = "2000",
                 .credit_coa = "1300", .amount_tmt = ap_applied, .memo = doc_no + " return — AP applied"});
  }
  // The audit row is the last write of the posting.
  write_audit(db, in.user_id, "purchase_return", "purchase_return", id, doc_no);
  return {id, doc_no};
}

PurchaseReturnRow delete_purchase_return_in_tx(Db& db, DbScope& scope, int64_t return_id,
                                               std::optional<int64_t> user_id) {
  // The period lock is checked on the return's own date before anything changes.
  require_transaction(db, "deleting a purchase return");
  auto found = load_return(db, return_id);
  if (!found) throw refusal(404, "ret.err_not_found");
  const PurchaseReturnRow r = *found;
  assert_period_open(db, r.doc_date);

  // Stock goes back at the cost it left with: a lot revalued since would take it back at another
  // cost than the pairs that are removed, and 1300 would no longer match the lots.
  const std::vector<TakenLot> lots = taken_lots(db, r.id);
  std::string codes;
  std::set<std::string> named;
  for (const auto& l : lots) {
    // A lot that no longer exists cannot take its quantity back.
    if (!l.exists) throw refusal(400, "pret.err_lot_gone", {{"lot", std::to_string(l.lot_id)}});
    // Costs are compared per lot within `EPS_ZERO`. `named` keeps each item code once in the
    // message, even when several of its lots were revalued.
    if (std::fabs(l.lot_cost - l.cost) > EPS_ZERO && named.insert(l.item_code).second)
      codes += (codes.empty() ? "" : ", ") + l.item_code;
  }
  // Every lot is checked before any quantity goes back, so a refusal changes nothing.
  if (!codes.empty()) throw refusal(400, "pret.err_revalued", {{"codes", codes}});
  for (const auto& l : lots) return_to_lot(db, l.lot_id, l.qty);

  {
    // Allocations are deleted first: the subquery finds them through the lines, which must still
    // exist at that point.
    SQLite::Statement q(db,
                        "DELETE FROM purchase_return_lot_alloc WHERE return_line_id IN "
                        "(SELECT id FROM purchase_return_line WHERE return_id = ?)");
    q.bind(1, r.id);
    q.exec();
  }
  {
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'purchase_return' AND source_id = ?");
    q.bind(1, r.id);
    q.exec();
  }
  // Keeps the parties and dates whose rows were removed, so their chains can be rebuilt once every
  // row of the return is gone.
  const std::vector<PartyDate> touched = delete_ledger_rows(db, "purchase_return", r.id);
  clear_gl_for(db, "purchase_return", r.id);
  {
    SQLite::Statement q(db, "DELETE FROM purchase_return_line WHERE return_id = ?");
    q.bind(1, r.id);
    q.exec();
  }
  {
    SQLite::Statement q(db, "DELETE FROM purchase_return WHERE id = ?");
    q.bind(1, r.id);
    q.exec();
  }
  // Each touched party's running balance is rebuilt from the date of its removed row.
  for (const auto& p : touched) rebuild_party_running_balance(db, scope, p.party_id, p.dated_at);
  write_audit(db, user_id, "delete", "purchase_return", r.id, r.doc_no);
  // The row was loaded before the deletes, so the caller gets the return as it was.
  return r;
}

}  // namespace qb
