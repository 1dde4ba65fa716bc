// Customer orders as documents: saving one with its deposit, cancelling, deleting (which backs the
// deposit out), the order's figures and which orders the stock on hand could serve now.
#include "sales/orders.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

// Accepts only a party whose trimmed type is C or B. A missing party and a party of any other type
// get the same refusal. A NULL type becomes empty through COALESCE and is refused too.
void require_customer(Db& db, int64_t customer_id) {
  SQLite::Statement q(db, "SELECT TRIM(COALESCE(type, '')) FROM party WHERE id = ?");
  q.bind(1, customer_id);
  if (!q.executeStep()) throw refusal(400, "ord.err_not_customer");
  const std::string type = q.getColumn(0).getString();
  if (type != "C" && type != "B") throw refusal(400, "ord.err_not_customer");
}

// The item is checked before the warehouse, so a line naming neither reports the item. These
// refusals are plain bilingual messages and carry the id that was not found.
void require_line_targets(Db& db, const OrderLineInput& line) {
  {
    SQLite::Statement q(db, "SELECT 1 FROM item WHERE id = ?");
    q.bind(1, line.item_id);
    if (!q.executeStep())
      throw HttpError(400, "Haryt tapylmady / item #" + std::to_string(line.item_id) + " not found.");
  }
  SQLite::Statement q(db, "SELECT 1 FROM warehouse WHERE id = ?");
  q.bind(1, line.warehouse_id);
  if (!q.executeStep())
    throw HttpError(400, "Ammar tapylmady / warehouse #" + std::to_string(line.warehouse_id) + " not found.");
}

// Money comes in only through an account in use.
void require_deposit_account(Db& db, int64_t account_id) {
  SQLite::Statement q(db, "SELECT active, name, code FROM account WHERE id = ?");
  q.bind(1, account_id);
  if (!q.executeStep()) throw refusal(400, "ord.err_pick_account");
  // A NULL active flag counts as in use; only an explicit 0 refuses. That refusal names the
  // account by its name and code.
  if (!q.getColumn(0).isNull() && q.getColumn(0).getInt64() == 0)
    throw refusal(400, "acc.err_inactive",
                  {{"name", text_or_empty(q.getColumn(1))}, {"code", text_or_empty(q.getColumn(2))}});
}

// One advance payment tied to an order, holding enough to check its period and back it out.
struct DepositRow {
  int64_t id = 0;
  std::string doc_no, doc_date, status;
};

// Returns every advance payment of the order, whatever its status, in id order. delete_order_in_tx
// reverses all of them but checks the period only for the posted ones.
std::vector<DepositRow> order_deposits(Db& db, int64_t order_id) {
  std::vector<DepositRow> out;
  SQLite::Statement q(db,
                      "SELECT id, doc_no, doc_date, status FROM payment WHERE order_id = ? AND kind = 'advance' "
                      "ORDER BY id");
  q.bind(1, order_id);
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), text_or_empty(q.getColumn(1)), text_or_empty(q.getColumn(2)),
                   text_or_empty(q.getColumn(3))});
  return out;
}

bool partly_delivered(Db& db, int64_t order_id) {
  // The EPS_ZERO tolerance keeps floating residue in qty_fulfilled from counting as a delivery.
  SQLite::Statement q(db, "SELECT 1 FROM customer_order_line WHERE order_id = ? AND qty_fulfilled > ? LIMIT 1");
  q.bind(1, order_id);
  q.bind(2, EPS_ZERO);
  return q.executeStep();
}

// Only these two statuses are terminal; 'open' and 'partial' orders can still be edited or
// cancelled.
bool closed(const std::string& status) { return status == "fulfilled" || status == "cancelled"; }

}  // namespace

void check_order_input(const OrderInput& in) {
  if (in.lines.empty()) throw refusal(400, "ord.err_no_lines");
  // The finiteness test must come first: NaN compares false with everything, so it would pass the
  // `< 0` test below.
  if (!std::isfinite(in.deposit_tmt)) throw HttpError(400, "deposit_tmt must be a number");
  if (in.deposit_tmt < 0) throw refusal(400, "ord.err_deposit_negative");
  // A deposit at or below EPS_ZERO counts as none and needs no account.
  if (in.deposit_tmt > EPS_ZERO && !in.pay_account_id) throw refusal(400, "ord.err_pick_account");
  if (in.deposit_method != "cash" && in.deposit_method != "bank" && in.deposit_method != "card")
    throw refusal(400, "ord.err_bad_method");
}

std::optional<OrderRow> load_order(Db& db, int64_t order_id) {
  SQLite::Statement q(db, "SELECT id, doc_no, customer_id, doc_date, status FROM customer_order WHERE id = ?");
  q.bind(1, order_id);
  if (!q.executeStep()) return std::nullopt;
  return OrderRow{q.getColumn(0).getInt64(), text_or_empty(q.getColumn(1)), q.getColumn(2).getInt64(),
                  text_or_empty(q.getColumn(3)), text_or_empty(q.getColumn(4))};
}

// Checks run before any write, except the line, price, target and deposit-account checks inside
// the loops. A refusal there leaves rows that only the caller's transaction rollback removes.
OrderCreated create_order_in_tx(Db& db, std::optional<int64_t> user_id, const OrderInput& in) {
  check_order_input(in);
  auto day = parse_date(in.doc_date);
  if (!day) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  require_customer(db, in.customer_id);
  std::optional<OrderRow> old;
  if (in.replace_order_id) {
    old = load_order(db, *in.replace_order_id);
    if (!old) throw refusal(404, "ord.err_not_found");
    if (closed(old->status)) throw refusal(400, "ord.err_edit_closed");
  }
  // Numbers are drawn while the edited order and its deposit still hold theirs: the replacement
  // never takes over a number a customer may already hold on paper.
  const bool takes_deposit = in.deposit_tmt > EPS_ZERO;
  const std::string doc_no = next_doc_no(db, "customer_order", "SO", *day);
  const std::string pay_no = takes_deposit ? next_doc_no(db, "payment", "PAY", *day) : "";
  // Deleting the edited order backs out its deposits and removes its lines. It also refuses, so an
  // order with a sale or a partial delivery cannot be edited.
  if (old) delete_order_in_tx(db, old->id, user_id, "order_edit");
  const std::string notes = trim(in.notes);
  int64_t id = 0;
  {
    SQLite::Statement q(db,
                        "INSERT INTO customer_order(doc_no, customer_id, doc_date, status, notes, user_id) "
                        "VALUES(?, ?, ?, 'open', ?, ?)");
    q.bind(1, doc_no);
    q.bind(2, in.customer_id);
    q.bind(3, *day);
    // Empty notes are stored as NULL.
    if (notes.empty()) q.bind(4);
    else q.bind(4, notes);
    if (user_id) q.bind(5, *user_id);
    else q.bind(5);
    q.exec();
    id = db.getLastInsertRowid();
  }
  SQLite::Statement add_line(db,
                             "INSERT INTO customer_order_line(order_id, item_id, warehouse_id, qty, agreed_price_tmt) "
                             "VALUES(?, ?, ?, ?, ?)");
  for (const auto& line : in.lines) {
    if (!std::isfinite(line.qty) || line.qty <= 0) throw refusal(400, "ord.err_qty");
    if (!std::isfinite(line.agreed_price) || line.agreed_price < 0) throw refusal(400, "ord.err_price");
    require_line_targets(db, line);
    add_line.bind(1, id);
    add_line.bind(2, line.item_id);
    add_line.bind(3, line.warehouse_id);
    add_line.bind(4, line.qty);
    add_line.bind(5, line.agreed_price);
    add_line.exec();
    // reset lets the same prepared insert run again with the next line's values.
    add_line.reset();
  }

  if (takes_deposit) {
    require_deposit_account(db, *in.pay_account_id);
    int64_t pay_id = 0;
    {
      SQLite::Statement q(db,
                          "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, "
                          "method, ref, notes, user_id, status, order_id) "
                          "VALUES(?, ?, ?, 'in', 'advance', ?, ?, ?, ?, ?, ?, 'posted', ?)");
      q.bind(1, pay_no);
      q.bind(2, in.customer_id);
      q.bind(3, *in.pay_account_id);
      q.bind(4, *day);
      q.bind(5, in.deposit_tmt);
      q.bind(6, in.deposit_method);
      // The payment's ref carries the order's number, and its notes name it too.
      q.bind(7, doc_no);
      q.bind(8, "Deposit for " + doc_no);
      if (user_id) q.bind(9, *user_id);
      else q.bind(9);
      q.bind(10, id);
      q.exec();
      // pay_id is the source_id of the cash movement and the ledger pair. delete_order_in_tx finds
      // and clears both by ('payment', id).
      pay_id = db.getLastInsertRowid();
    }
    {
      SQLite::Statement q(db,
                          "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                          "notes) VALUES(?, 'in', ?, 'payment', ?, ?, ?)");
      q.bind(1, *in.pay_account_id);
      q.bind(2, in.deposit_tmt);
      q.bind(3, pay_id);
      q.bind(4, *day);
      q.bind(5, pay_no);
      q.exec();
    }
    // Held for the order, not the customer's balance: no party-ledger row.
    post_gl(db, {.dated_at = *day,
                 .source_table = "payment",
                 .source_id = pay_id,
                 .debit_coa = account_coa_for(db, *in.pay_account_id),
                 .credit_coa = "2100",
                 .amount_tmt = in.deposit_tmt,
                 .memo = pay_no + " order deposit " + doc_no});
    write_audit(db, user_id, "order_deposit", "payment", pay_id, pay_no + " \xE2\x86\x92 " + doc_no);
  }
  write_audit(db, user_id, "order_create", "customer_order", id, doc_no);
  return {id, doc_no};
}

// Every refusal is checked before anything is deleted: missing order, a sale, partial delivery,
// then the period of each posted deposit. Only then are the rows removed.
OrderRow delete_order_in_tx(Db& db, int64_t order_id, std::optional<int64_t> user_id, std::string_view action_label) {
  auto found = load_order(db, order_id);
  if (!found) throw refusal(404, "ord.err_not_found");
  const OrderRow o = *found;
  {
    // Only the first sale by id is named in the refusal.
    SQLite::Statement q(db, "SELECT doc_no FROM sale WHERE order_id = ? ORDER BY id LIMIT 1");
    q.bind(1, o.id);
    if (q.executeStep()) throw refusal(400, "ord.err_has_sale", {{"doc_no", text_or_empty(q.getColumn(0))}});
  }
  if (partly_delivered(db, o.id)) throw refusal(400, "ord.err_partial");
  const std::vector<DepositRow> deposits = order_deposits(db, o.id);
  // Backing out a deposit rewrites the books of its day: a closed period keeps it.
  for (const auto& d : deposits)
    if (d.status == "posted") assert_period_open(db, d.doc_date);

  // For each deposit, the ledger pair, cash movement and payment row are removed, then audited.
  // Unposted deposits are removed too, without a period check.
  for (const auto& d : deposits) {
    clear_gl_for(db, "payment", d.id);
    {
      SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'payment' AND source_id = ?");
      q.bind(1, d.id);
      q.exec();
    }
    {
      SQLite::Statement q(db, "DELETE FROM payment WHERE id = ?");
      q.bind(1, d.id);
      q.exec();
    }
    write_audit(db, user_id, "order_deposit_reverse", "payment", d.id,
                d.doc_no + " (order " + o.doc_no + " " + std::string(action_label) + ")");
  }
  {
    SQLite::Statement q(db, "DELETE FROM customer_order_line WHERE order_id = ?");
    q.bind(1, o.id);
    q.exec();
  }
  {
    SQLite::Statement q(db, "DELETE FROM customer_order WHERE id = ?");
    q.bind(1, o.id);
    q.exec();
  }
  // The audit action is the caller's label: "order_delete" by default, "order_edit" when
  // create_order_in_tx replaces an order.
  write_audit(db, user_id, action_label, "customer_order", o.id, o.doc_no);
  // Returns the row as it was loaded before the deletes.
  return o;
}

// Only the status changes; lines, payments and ledger rows stay. A 'partial' order can be
// cancelled, because closed() excludes only fulfilled and cancelled.
OrderRow cancel_order_in_tx(Db& db, int64_t order_id, std::optional<int64_t> user_id) {
  auto found = load_order(db, order_id);
  if (!found) throw refusal(404, "ord.err_not_found");
  if (closed(found->status)) throw refusal(400, "ord.err_closed");
  SQLite::Statement q(db, "UPDATE customer_order SET status = 'cancelled' WHERE id = ?");
  q.bind(1, found->id);
  q.exec();
  write_audit(db, user_id, "order_cancel", "customer_order", found->id, found->doc_no);
  return *found;
}

double order_value(Db& db, int64_t order_id) {
  SQLite::Statement q(db, "SELECT COALESCE(SUM(qty * agreed_price_tmt), 0) FROM customer_order_line WHERE order_id = ?");
  q.bind(1, order_id);
  q.executeStep();
  return q.getColumn(0).getDouble();
}

double order_deposit_held(Db& db, int64_t order_id) {
  // Signed sum over posted advances only: 100 in and 30 out give 70. Drafts and other kinds are
  // ignored.
  SQLite::Statement q(db,
                      "SELECT COALESCE(SUM(CASE direction WHEN 'in' THEN amount_tmt ELSE -amount_tmt END), 0) "
                      "FROM payment WHERE order_id = ? AND kind = 'advance' AND status = 'posted'");
  q.bind(1, order_id);
  q.executeStep();
  return q.getColumn(0).getDouble();
}

std::map<int64_t, bool> orders_readiness(Db& db, const std::optional<std::vector<int64_t>>& order_ids) {
  struct Line {
    int64_t order_id, item_id, wh_id;
    double need;
  };
  // Rows arrive sorted by date and then id, so each order's rows are contiguous and each id is
  // pushed once. This vector fixes the oldest-first order in which stock is handed out.
  std::vector<int64_t> order;  // open orders, oldest first
  std::map<int64_t, std::vector<Line>> lines;
  {
    SQLite::Statement q(db,
                        "SELECT o.id, l.item_id, l.warehouse_id, l.qty - l.qty_fulfilled FROM customer_order o "
                        "LEFT JOIN customer_order_line l ON l.order_id = o.id "
                        "WHERE o.status IN ('open', 'partial') ORDER BY o.doc_date, o.id, l.id");
    while (q.executeStep()) {
      const int64_t oid = q.getColumn(0).getInt64();
      if (order.empty() || order.back() != oid) order.push_back(oid);
      // The LEFT JOIN yields one NULL-item row for an order without lines. Such an order is listed
      // but has no lines, so it ends up not ready.
      if (q.getColumn(1).isNull()) continue;
      lines[oid].push_back({oid, q.getColumn(1).getInt64(), q.getColumn(2).getInt64(), q.getColumn(3).getDouble()});
    }
  }
  // Book quantity: backorder placeholders below zero lower what is there.
  std::map<std::pair<int64_t, int64_t>, double> available;
  {
    // Stock is summed per item and warehouse, only for items on open or partial order lines. Pairs
    // with no lots are absent; the map lookup below creates them at 0.
    SQLite::Statement q(db,
                        "SELECT item_id, warehouse_id, COALESCE(SUM(qty_remaining), 0) FROM lot "
                        "WHERE item_id IN (SELECT l.item_id FROM customer_order_line l JOIN customer_order o "
                        "ON o.id = l.order_id WHERE o.status IN ('open', 'partial')) GROUP BY item_id, warehouse_id");
    while (q.executeStep())
      available[{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()}] = q.getColumn(2).getDouble();
  }
  std::map<int64_t, bool> ready;
  for (int64_t oid : order) {
    bool short_any = false, open_any = false;
    for (const Line& l : lines[oid]) {
      if (l.need <= EPS_ZERO) continue;
      open_any = true;
      // `have` is a reference, so what one order takes is gone for later orders. Example: stock 5,
      // older order A needs 3 and newer B needs 4. A takes 3 and is ready; B takes the remaining
      // 2, is short and is not ready. A short order still keeps what it took.
      double& have = available[{l.item_id, l.wh_id}];
      // A negative book quantity is treated as nothing available.
      const double take = std::min(l.need, std::max(0.0, have));
      have -= take;
      if (take + EPS_ZERO < l.need) short_any = true;
    }
    // An order is ready only if some line still needs goods and no line was short. An order whose
    // lines are all delivered is therefore false.
    ready[oid] = open_any && !short_any;
  }
  if (!order_ids) return ready;
  std::map<int64_t, bool> out;
  // Each requested id appears in the result. An id that is not open, or does not exist, maps to
  // false.
  for (int64_t id : *order_ids) {
    auto it = ready.find(id);
    out[id] = it != ready.end() && it->second;
  }
  return out;
}

}  // namespace qb
