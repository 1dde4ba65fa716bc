// Customer and supplier payments: saving, voiding any kind of payment, and the matching of a
// payment to the documents it settled.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "money/internal.h"
#include "money/money.h"
#include "i18n/i18n.h"

namespace qb {

using namespace money;

namespace {

// Records bill payments between the business and a party, voids any posted payment, and works out
// which earlier documents a bill payment paid off. Saving writes the payment row first, then the
// cash movement, the party ledger row and the GL posting, all keyed by the new payment id. Voiding
// removes those records, marks the row reversed and re-derives the party's running balance.
// void_payment_in_tx adds the dividend and advance checks before it hands over to
// delete_payment_in_tx. settled_documents reads only the party ledger and replays the rows older
// than the payment, oldest first.
std::string date_part(const std::string& stored) {
  if (auto d = parse_date(stored)) return *d;
  return stored.substr(0, std::min<std::size_t>(10, stored.size()));
}

// Where a party's chain is re-derived from: the date, or its whole history when the stored date
// does not read as one.
std::string repair_from(const std::string& stored) {
  // A stored value that does not parse whole can still give a date, because date_part cuts it to
  // its first ten characters before this second parse.
  if (auto d = parse_date(date_part(stored))) return *d;
  return "";
}

// An employee advance that a salary run has already drawn on cannot go while that salary stands.
void refuse_settled_advance(Db& db, const PaymentRow& p) {
  // Only an advance tied to an employee is checked. The first sum is every other posted advance of
  // that employee, and the second is all advance already withheld by posted salaries. With this
  // advance at 300, another at 200 and 250 withheld, 250 exceeds 200, so the void is refused.
  if (p.kind != "advance" || !p.employee_id) return;
  SQLite::Statement q(db,
                      "SELECT "
                      "COALESCE((SELECT SUM(amount_tmt) FROM payment WHERE employee_id = ?1 AND kind = 'advance' "
                      "AND status = 'posted' AND id <> ?2), 0), "
                      "COALESCE((SELECT SUM(settled_advance_tmt) FROM payment WHERE employee_id = ?1 "
                      "AND status = 'posted'), 0)");
  q.bind(1, *p.employee_id);
  q.bind(2, p.id);
  q.executeStep();
  const double other = q.getColumn(0).getDouble(), settled = q.getColumn(1).getDouble();
  if (settled > other + EPS_RESIDUAL)
    throw refusal(400, "pay.err_advance_settled");
}

}  // namespace

// Returns nothing when no payment has this id; external_ref stays unset when its column is NULL.
std::optional<PaymentRow> load_payment(Db& db, int64_t payment_id) {
  SQLite::Statement q(db,
                      "SELECT id, doc_no, kind, direction, doc_date, amount_tmt, party_id, employee_id, external_ref, "
                      "status FROM payment WHERE id = ?");
  q.bind(1, payment_id);
  if (!q.executeStep()) return std::nullopt;
  PaymentRow p;
  p.id = q.getColumn(0).getInt64();
  p.doc_no = text_or_empty(q.getColumn(1));
  p.kind = text_or_empty(q.getColumn(2));
  p.direction = text_or_empty(q.getColumn(3));
  p.doc_date = text_or_empty(q.getColumn(4));
  p.amount_tmt = number_or_zero(q.getColumn(5));
  p.party_id = id_or_none(q.getColumn(6));
  p.employee_id = id_or_none(q.getColumn(7));
  if (!q.getColumn(8).isNull()) p.external_ref = q.getColumn(8).getString();
  p.status = text_or_empty(q.getColumn(9));
  return p;
}

PaymentCreated create_bill_payment_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                         const BillPaymentInput& in, std::string_view audit_action) {
  // All of these checks run before any write, so a bad request leaves no rows behind.
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  // This must come before the sign test: NaN fails every comparison, so NaN <= 0 is false and NaN
  // would otherwise pass.
  if (!std::isfinite(in.amount_tmt)) throw HttpError(400, "amount must be a number");
  if (in.amount_tmt <= 0) throw refusal(400, "pay.err_amount_positive");
  if (!in.method.empty()) require_method(in.method);
  auto day = parse_date(in.doc_date);
  if (!day) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  {
    SQLite::Statement q(db, "SELECT 1 FROM party WHERE id = ?");
    q.bind(1, in.party_id);
    if (!q.executeStep()) throw refusal(400, "pay.err_pick_party");
  }
  // Without a method given, the money moved the way its account takes it.
  const std::string method = payment_method(in.method, require_active_account(db, in.account_id));

  // Only money leaving an account is checked against what that account can pay.
  if (in.direction == "out") ensure_can_pay(db, in.account_id, in.amount_tmt);
  const std::string doc_no = next_doc_no(db, "payment", "PAY", *day);
  const std::string ref = trim(in.ref), notes = trim(in.notes);
  int64_t id = 0;
  {
    // The payment row goes in first because its rowid becomes the source_id that the cash
    // movement, the ledger row and the GL posting all point back to. A blank ref, notes or
    // external_ref is stored as NULL.
    SQLite::Statement q(db,
                        "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, "
                        "method, ref, notes, user_id, external_ref, status) "
                        "VALUES(?, ?, ?, ?, 'bill', ?, ?, ?, ?, ?, ?, ?, 'posted')");
    q.bind(1, doc_no);
    q.bind(2, in.party_id);
    q.bind(3, in.account_id);
    q.bind(4, in.direction);
    q.bind(5, *day);
    q.bind(6, in.amount_tmt);
    q.bind(7, method);
    if (ref.empty()) q.bind(8);
    else q.bind(8, ref);
    if (notes.empty()) q.bind(9);
    else q.bind(9, notes);
    if (user_id) q.bind(10, *user_id);
    else q.bind(10);
    if (in.external_ref && !in.external_ref->empty()) q.bind(11, *in.external_ref);
    else q.bind(11);
    q.exec();
    id = db.getLastInsertRowid();
  }
  {
    // The cash movement has the same direction as the payment. On a void it is found again by
    // source_table and source_id.
    SQLite::Statement q(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, ?, ?, 'payment', ?, ?, ?)");
    q.bind(1, in.account_id);
    q.bind(2, in.direction);
    q.bind(3, in.amount_tmt);
    q.bind(4, id);
    q.bind(5, *day);
    q.bind(6, doc_no);
    q.exec();
  }
  const bool incoming = in.direction == "in";
  // On the party's ledger a receipt is a credit and money paid out is a debit: receiving 500 gives
  // a debit of 0 and a credit of 500.
  insert_ledger_row(db, {.party_id = in.party_id,
                         .dated_at = *day,
                         .source_table = "payment",
                         .source_id = id,
                         .debit_tmt = incoming ? 0.0 : in.amount_tmt,
                         .credit_tmt = incoming ? in.amount_tmt : 0.0,
                         .notes = doc_no});
  // Repairs the chain; a receipt re-derives the party's later sales and receipts from its date.
  post_bill_payment_gl(db, scope, id);
  write_audit(db, user_id, audit_action, "payment", id, doc_no);
  return {id, doc_no};
}

PaymentRow delete_payment_in_tx(Db& db, DbScope& scope, int64_t payment_id, std::optional<int64_t> user_id,
                                std::string_view action_label) {
  // Nothing is written until the payment has been found, is known not to be reversed, and its
  // period is open.
  auto found = load_payment(db, payment_id);
  if (!found) throw HttpError(404, "Payment not found");
  const PaymentRow p = *found;
  if (p.status == "reversed") throw refusal(400, "err.already_voided", {{"doc_no", p.doc_no}});
  assert_period_open(db, p.doc_date);
  {
    // This removes the cash movement, ledger rows and GL entries of the payment. The payment row
    // itself is kept and only marked reversed.
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'payment' AND source_id = ?");
    q.bind(1, p.id);
    q.exec();
  }
  delete_ledger_rows(db, "payment", p.id);
  clear_gl_for(db, "payment", p.id);
  {
    SQLite::Statement q(db, "UPDATE payment SET status = 'reversed' WHERE id = ?");
    q.bind(1, p.id);
    q.exec();
  }
  // The payment's ledger rows are already gone, so the rebuild leaves them out. Payments without a
  // party, such as staff payments, skip this step.
  if (p.party_id) rebuild_party_running_balance(db, scope, *p.party_id, repair_from(p.doc_date));
  // A replacement emits no voided event.
  if (action_label != "replace")
    api_emit(db, FeedEvent::DocumentVoided, FeedDocument::Payment, p.id, p.party_id, p.external_ref);
  write_audit(db, user_id, action_label, "payment", p.id, p.kind + " " + p.doc_no + " " + fixed_text(p.amount_tmt));
  return p;
}

PaymentRow void_payment_in_tx(Db& db, DbScope& scope, int64_t payment_id, std::optional<int64_t> user_id,
                              bool by_admin) {
  auto found = load_payment(db, payment_id);
  if (!found) throw HttpError(404, "Payment not found");
  // Both the admin check for dividends and the advance check run before anything is removed.
  if (found->kind == "dividend" && !by_admin) throw HttpError(403, "Only admin can delete dividend payments");
  refuse_settled_advance(db, *found);
  return delete_payment_in_tx(db, scope, payment_id, user_id, "delete");
}

std::vector<SettledDoc> settled_documents(Db& db, int64_t payment_id) {
  std::vector<SettledDoc> out;
  std::string kind, direction, doc_date, party_type;
  std::optional<int64_t> party_id;
  double amount = 0;
  {
    SQLite::Statement q(db,
                        "SELECT p.kind, p.direction, p.doc_date, p.party_id, p.amount_tmt, pt.type FROM payment p "
                        "LEFT JOIN party pt ON pt.id = p.party_id WHERE p.id = ?");
    q.bind(1, payment_id);
    // An unknown payment, a payment of any kind other than bill, or one without a party settles
    // nothing and returns an empty list.
    if (!q.executeStep()) return out;
    kind = text_or_empty(q.getColumn(0));
    direction = text_or_empty(q.getColumn(1));
    doc_date = text_or_empty(q.getColumn(2));
    party_id = id_or_none(q.getColumn(3));
    amount = number_or_zero(q.getColumn(4));
    party_type = trim(text_or_empty(q.getColumn(5)));
  }
  if (kind != "bill" || !party_id) return out;
  // A party of type C or B is read from the customer side, and so is any party on an incoming
  // payment, whatever its type.
  const bool customer = party_type == "C" || party_type == "B" || direction == "in";

  // The payment's first ledger row id marks where same-day history stops. If there is no such row,
  // the large default lets every same-day row count as earlier.
  int64_t anchor = 1000000000;
  {
    SQLite::Statement q(db,
                        "SELECT MIN(id) FROM ledger WHERE party_id = ? AND source_table = 'payment' AND source_id = ?");
    q.bind(1, *party_id);
    q.bind(2, payment_id);
    if (q.executeStep() && !q.getColumn(0).isNull()) anchor = q.getColumn(0).getInt64();
  }

  struct Charge {
    SettledDoc doc;
    double open = 0;
  };
  std::vector<Charge> charges;
  double earlier_credits = 0;
  {
    const std::string day = date_part(doc_date);
    // Selects rows from earlier days, plus same-day rows written before the payment's own, in date
    // order and then id order.
    SQLite::Statement q(db,
                        "SELECT id, dated_at, source_table, source_id, debit_tmt, credit_tmt, notes FROM ledger "
                        "WHERE party_id = ?1 AND (substr(dated_at, 1, 10) < ?2 "
                        "OR (substr(dated_at, 1, 10) = ?2 AND id < ?3)) ORDER BY dated_at, id");
    q.bind(1, *party_id);
    q.bind(2, day);
    q.bind(3, anchor);
    while (q.executeStep()) {
      const double debit = number_or_zero(q.getColumn(4)), credit = number_or_zero(q.getColumn(5));
      // For a customer, debits are what it owed and credits are what it paid; for a supplier the
      // two sides swap. A row with neither side above EPS_PARTY is skipped.
      const double charge = customer ? debit : credit, credit_side = customer ? credit : debit;
      if (charge > EPS_PARTY) {
        Charge c;
        c.doc.kind = text_or_empty(q.getColumn(2));
        c.doc.src_id = q.getColumn(3).isNull() ? 0 : q.getColumn(3).getInt64();
        c.doc.doc_date = text_or_empty(q.getColumn(1));
        c.doc.notes = text_or_empty(q.getColumn(6));
        c.open = charge;
        charges.push_back(std::move(c));
      } else if (credit_side > EPS_PARTY) {
        earlier_credits += credit_side;
      }
    }
  }
  // Earlier payments and credits settled the oldest charges first.
  for (auto& c : charges) {
    // Example: charges of 100 and then 200, with 150 of earlier credits, leave the first charge
    // fully paid and the second open at 150.
    if (earlier_credits <= EPS_PARTY) break;
    const double take = std::min(c.open, earlier_credits);
    c.open -= take;
    earlier_credits -= take;
  }
  // The payment is spread the same way over what is still open. A payment of 120 after the example
  // above gives one entry with outstanding 150 and applied 120. Charges that are already paid are
  // skipped, and the loop stops once the amount is used up.
  double left = amount;
  for (auto& c : charges) {
    if (left <= EPS_PARTY) break;
    if (c.open <= EPS_PARTY) continue;
    SettledDoc d = c.doc;
    d.outstanding = c.open;
    d.applied = std::min(c.open, left);
    left -= d.applied;
    // The document's own number where it has one; otherwise what the ledger row says.
    std::string number;
    if (d.kind == "sale" || d.kind == "purchase") {
      SQLite::Statement q(db, d.kind == "sale" ? "SELECT doc_no FROM sale WHERE id = ?"
                                               : "SELECT doc_no FROM purchase WHERE id = ?");
      q.bind(1, d.src_id);
      if (q.executeStep()) number = text_or_empty(q.getColumn(0));
    }
    if (number.empty()) number = !d.notes.empty() ? d.notes : d.kind + " #" + std::to_string(d.src_id);
    d.doc_no = number;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace qb
