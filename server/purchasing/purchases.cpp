// Purchases as documents: posting one with its lots, payment, payable and ledger pairs, and voiding it.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "i18n/i18n.h"

namespace qb {

namespace purchasing {

// Money moves only through an account in use: an inactive one is left out of every list.
void require_money_account(Db& db, int64_t account_id) {
  // A missing account is a 400 naming its id; only an explicit active of 0 refuses, so an account
  // whose active column is NULL counts as in use.
  SQLite::Statement q(db, "SELECT active, name, code FROM account WHERE id = ?");
  q.bind(1, account_id);
  if (!q.executeStep())
    throw HttpError(400, "Hasap tapylmady / money account #" + std::to_string(account_id) + " not found.");
  if (!q.getColumn(0).isNull() && q.getColumn(0).getInt64() == 0)
    throw refusal(400, "acc.err_inactive",
                  {{"name", text_or_empty(q.getColumn(1))}, {"code", text_or_empty(q.getColumn(2))}});
}

// Checks only that the party row exists; its type and active state are not looked at.
void require_supplier(Db& db, int64_t supplier_id) {
  SQLite::Statement q(db, "SELECT 1 FROM party WHERE id = ?");
  q.bind(1, supplier_id);
  if (!q.executeStep()) throw refusal(400, "purch.err_supplier_missing");
}

}  // namespace purchasing

namespace {

using purchasing::require_money_account;
using purchasing::require_supplier;


// A stocked item and a warehouse stock can be received into; lots refuse services anyway, and
// goods parked in transit belong to transfer requests.
void require_line_targets(Db& db, const PurchaseLineInput& line) {
  {
    // The item must exist and not be a service, a NULL is_service counting as stocked; the
    // warehouse must exist and not be in transit, NULL counting as not in transit.
    SQLite::Statement q(db, "SELECT code, COALESCE(is_service, 0) FROM item WHERE id = ?");
    q.bind(1, line.item_id);
    if (!q.executeStep())
      throw HttpError(400, "Haryt tapylmady / item #" + std::to_string(line.item_id) + " not found.");
    if (q.getColumn(1).getInt64() != 0) {
      const std::string code = text_or_empty(q.getColumn(0));
      throw refusal(400, "purch.err_service", {{"code", code}});
    }
  }
  SQLite::Statement q(db, "SELECT COALESCE(in_transit, 0) FROM warehouse WHERE id = ?");
  q.bind(1, line.warehouse_id);
  if (!q.executeStep())
    throw HttpError(400, "Ammar tapylmady / warehouse #" + std::to_string(line.warehouse_id) + " not found.");
  if (q.getColumn(0).getInt64() != 0)
    throw refusal(400, "purch.err_in_transit");
}

// Checks run in a fixed order and the first failure decides the message: paid amount, its account,
// the rate, then each line. A zero unit cost passes; a paid amount of 0 needs no account.
void validate(const PurchaseInput& in) {
  if (!std::isfinite(in.paid_tmt)) throw refusal(400, "purch.err_paid_number");
  if (in.paid_tmt < 0)
    throw refusal(400, "purch.err_paid_negative");
  if (in.paid_tmt > 0 && !in.pay_account_id)
    throw refusal(400, "purch.err_pay_account");
  // A zero or negative rate would give zero or negative lot costs.
  if (!std::isfinite(in.fx_rate) || in.fx_rate <= 0)
    throw refusal(400, "purch.err_rate");
  if (in.lines.empty()) throw HttpError(400, "No lines");
  for (const auto& line : in.lines) {
    if (!std::isfinite(line.qty) || line.qty <= 0)
      throw refusal(400, "purch.err_qty");
    if (!std::isfinite(line.unit_cost))
      throw refusal(400, "purch.err_cost_number");
    if (line.unit_cost < 0)
      throw refusal(400, "purch.err_cost_negative");
  }
}

}  // namespace

// Returns a TMT and a USD unit cost; s falls back to 1 unless the secondary rate is positive and
// finite. TMT converts only through s; USD with a secondary currency keeps the entered figure and
// multiplies by the purchase rate for TMT; anything else goes through the purchase rate, then s:
// EUR 10 at rate 4 with s 3.5 gives 40 and about 11.43.
LineCost purchase_unit_cost(std::string_view currency, bool has_secondary, double entered, double rate,
                            double secondary_rate) {
  const double s = secondary_rate > 0 && std::isfinite(secondary_rate) ? secondary_rate : 1.0;
  if (currency == "TMT") return {entered, entered / s};
  if (currency == "USD" && has_secondary) return {entered * rate, entered};
  const double tmt = entered * rate;
  return {tmt, tmt / s};
}

PurchaseCreated create_purchase_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                      const PurchaseInput& in) {
  // Every check precedes the first insert: input, date, currency, supplier, each line's item and
  // warehouse, the pay account, and, only when something is paid, whether it can cover the
  // payment.
  validate(in);
  auto day = parse_date(in.doc_date);
  if (!day) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  // A blank currency means TMT; the code clean_currency_code returns replaces the entered spelling
  // in everything stored below.
  std::string currency = trim(in.currency).empty() ? "TMT" : std::string(trim(in.currency));
  auto code = clean_currency_code(currency);
  if (!code) throw HttpError(400, "currency must be a currency code such as TMT or USD");
  currency = *code;
  require_supplier(db, in.supplier_id);
  for (const auto& line : in.lines) require_line_targets(db, line);
  // Paying needs both an account and an amount above EPS_ZERO; an account sent with a zero amount
  // is still checked to exist and be active but moves no money.
  const bool pays = in.pay_account_id && in.paid_tmt > EPS_ZERO;
  if (in.pay_account_id) require_money_account(db, *in.pay_account_id);
  if (pays) ensure_can_pay(db, *in.pay_account_id, in.paid_tmt);

  const std::string doc_no = next_doc_no(db, "purchase", "P", *day);
  const std::string notes = trim(in.notes);
  int64_t id = 0;
  {
    // Totals start at 0 and are set once the lines are summed, since each line and lot needs this
    // row's id first.
    SQLite::Statement q(db,
                        "INSERT INTO purchase(doc_no, supplier_id, doc_date, currency, fx_rate, pay_account_id, "
                        "paid_tmt, total_tmt, total_usd, status, notes, user_id) "
                        "VALUES(?, ?, ?, ?, ?, ?, ?, 0, 0, 'posted', ?, ?)");
    q.bind(1, doc_no);
    q.bind(2, in.supplier_id);
    q.bind(3, *day);
    q.bind(4, currency);
    q.bind(5, in.fx_rate);
    if (in.pay_account_id) q.bind(6, *in.pay_account_id);
    else q.bind(6);
    q.bind(7, in.paid_tmt);
    q.bind(8, notes);
    if (user_id) q.bind(9, *user_id);
    else q.bind(9);
    q.exec();
    id = last_insert_id(db);
  }

  const CurrencyConfig cfg = currency_config(db);
  const double s = secondary_rate(db, *day);
  double total_tmt = 0, total_usd = 0;
  // Both statements are prepared once and reset after each line, so one pair serves every line.
  SQLite::Statement add_line(db,
                             "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, unit_cost_ccy, "
                             "unit_cost_tmt, unit_cost_usd, line_total_tmt) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  SQLite::Statement tie_lot(db, "UPDATE purchase_line SET lot_id = ? WHERE id = ?");
  for (const auto& line : in.lines) {
    // The USD figure uses the secondary rate of the document's day, not the purchase's own rate,
    // unless the purchase is itself in USD.
    const LineCost cost = purchase_unit_cost(currency, cfg.secondary.has_value(), line.unit_cost, in.fx_rate, s);
    add_line.bind(1, id);
    add_line.bind(2, line.item_id);
    add_line.bind(3, line.warehouse_id);
    add_line.bind(4, line.qty);
    add_line.bind(5, line.unit_cost);
    add_line.bind(6, cost.tmt);
    add_line.bind(7, cost.usd);
    add_line.bind(8, line.qty * cost.tmt);
    add_line.exec();
    add_line.reset();
    // Read right after the line insert, before any later insert can move the last insert id.
    const int64_t line_id = last_insert_id(db);
    const int64_t lot_id = create_lot(db, {.item_id = line.item_id,
                                           .warehouse_id = line.warehouse_id,
                                           .qty = line.qty,
                                           .unit_cost_tmt = cost.tmt,
                                           .unit_cost_usd = cost.usd,
                                           .fx_rate = in.fx_rate,
                                           .supplier_id = in.supplier_id,
                                           .purchase_id = id,
                                           .purchase_line_id = line_id,
                                           .received_at = *day});
    // The lot already names its line; this writes the lot onto the line so each points at the
    // other.
    tie_lot.bind(1, lot_id);
    tie_lot.bind(2, line_id);
    tie_lot.exec();
    tie_lot.reset();
    absorb_backorders(db, lot_id, user_id);
    total_tmt += line.qty * cost.tmt;
    total_usd += line.qty * cost.usd;
  }

  // Overpayment can only be judged once every line is summed, so a payment more than EPS_MONEY
  // above the total is refused here, after lines and lots are written, with both figures as fixed
  // text.
  if (in.paid_tmt > total_tmt + EPS_MONEY) {
    const std::string paid = fixed_text(in.paid_tmt), total = fixed_text(total_tmt);
    throw refusal(400, "purch.err_overpaid", {{"paid", paid}, {"total", total}});
  }
  {
    SQLite::Statement q(db, "UPDATE purchase SET total_tmt = ?, total_usd = ? WHERE id = ?");
    q.bind(1, total_tmt);
    q.bind(2, total_usd);
    q.bind(3, id);
    q.exec();
  }

  // The pay account's chart code is the credit side of the cash pairs below.
  std::string cash_code;
  if (pays) {
    cash_code = account_coa_for(db, *in.pay_account_id);
    SQLite::Statement q(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, 'out', ?, 'purchase', ?, ?, ?)");
    q.bind(1, *in.pay_account_id);
    q.bind(2, in.paid_tmt);
    q.bind(3, id);
    q.bind(4, *day);
    q.bind(5, doc_no);
    q.exec();
  }

  // What is not paid is owed to the supplier. A payment up to a cent above the total is accepted;
  // that sliver is a prepayment the supplier now owes back, so inventory still carries exactly the
  // lots' value and the supplier's ledger agrees with 2000.
  const double unpaid = total_tmt - (pays ? in.paid_tmt : 0.0);
  // Only a residue beyond EPS_RESIDUAL reaches the supplier's ledger: total 100 and paid 60 give
  // unpaid 40, a credit of 40, while a payment slightly above the total gives a negative unpaid,
  // posted as a debit. The running balance is then rebuilt from the document's day.
  if (std::fabs(unpaid) > EPS_RESIDUAL) {
    insert_ledger_row(db, {.party_id = in.supplier_id,
                           .dated_at = *day,
                           .source_table = "purchase",
                           .source_id = id,
                           .debit_tmt = unpaid < 0 ? -unpaid : 0.0,
                           .credit_tmt = unpaid > 0 ? unpaid : 0.0,
                           .notes = doc_no});
    rebuild_party_running_balance(db, scope, in.supplier_id, *day);
  }

  if (pays) {
    // Stock always receives the full total: cash is capped at the total and 2000 covers the rest.
    // Total 100, paid 60: 1300 against cash for 60, then 1300 against 2000 for 40. Paid a sliver
    // above 100: 1300 against cash for 100, 2000 against cash for the sliver.
    const double to_stock = std::min(in.paid_tmt, total_tmt);
    post_gl(db, {.dated_at = *day,
                 .source_table = "purchase",
                 .source_id = id,
                 .debit_coa = "1300",
                 .credit_coa = cash_code,
                 .amount_tmt = to_stock,
                 .memo = doc_no + " cash"});
    if (unpaid < -EPS_RESIDUAL)
      post_gl(db, {.dated_at = *day,
                   .source_table = "purchase",
                   .source_id = id,
                   .debit_coa = "2000",
                   .credit_coa = cash_code,
                   .amount_tmt = -unpaid,
                   .memo = doc_no + " overpaid"});
  }
  // Posted whether or not anything was paid, for the part of the total still owed.
  if (unpaid > EPS_RESIDUAL)
    post_gl(db, {.dated_at = *day,
                 .source_table = "purchase",
                 .source_id = id,
                 .debit_coa = "1300",
                 .credit_coa = "2000",
                 .amount_tmt = unpaid,
                 .memo = doc_no + " AP"});

  write_audit(db, user_id, "purchase", "purchase", id, doc_no);
  return {id, doc_no};
}

// A bill without lines or lots: one amount in the primary currency at rate 1 with nothing paid,
// its USD figure the amount over the day's secondary rate. The whole amount is credited to the
// supplier and posted from in.cost_coa against 2000.
PurchaseCreated create_financial_bill_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                            const FinancialBillInput& in) {
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw HttpError(400, "amount must be above 0");
  auto day = parse_date(in.doc_date);
  if (!day) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  const std::string doc_no = next_doc_no(db, "purchase", in.prefix, *day);
  const double s = secondary_rate(db, *day);
  int64_t id = 0;
  {
    SQLite::Statement q(db,
                        "INSERT INTO purchase(doc_no, supplier_id, doc_date, currency, fx_rate, total_tmt, total_usd, "
                        "paid_tmt, status, notes, user_id, cost_coa, external_ref) "
                        "VALUES(?, ?, ?, ?, 1, ?, ?, 0, 'posted', ?, ?, ?, ?)");
    q.bind(1, doc_no);
    q.bind(2, in.supplier_id);
    q.bind(3, *day);
    q.bind(4, currency_config(db).primary);
    q.bind(5, in.amount_tmt);
    // A secondary rate of 0 divides by 1 instead.
    q.bind(6, in.amount_tmt / (s != 0 ? s : 1.0));
    if (in.notes) q.bind(7, *in.notes);
    else q.bind(7);
    if (user_id) q.bind(8, *user_id);
    else q.bind(8);
    q.bind(9, in.cost_coa);
    // An empty external reference is stored as NULL, the same as none.
    if (in.external_ref && !in.external_ref->empty()) q.bind(10, *in.external_ref);
    else q.bind(10);
    q.exec();
    id = last_insert_id(db);
  }
  insert_ledger_row(db, {.party_id = in.supplier_id,
                         .dated_at = *day,
                         .source_table = "purchase",
                         .source_id = id,
                         .debit_tmt = 0.0,
                         .credit_tmt = in.amount_tmt,
                         .notes = doc_no});
  rebuild_party_running_balance(db, scope, in.supplier_id, *day);
  post_gl(db, {.dated_at = *day,
               .source_table = "purchase",
               .source_id = id,
               .debit_coa = in.cost_coa,
               .credit_coa = "2000",
               .amount_tmt = in.amount_tmt,
               .memo = doc_no + " AP"});
  write_audit(db, user_id, in.audit_action, "purchase", id, doc_no);
  return {id, doc_no};
}

// nullopt for a missing id; a NULL rate reads as 1 and a NULL external reference leaves
// external_ref unset.
std::optional<PurchaseRow> load_purchase(Db& db, int64_t purchase_id) {
  SQLite::Statement q(db,
                      "SELECT id, doc_no, supplier_id, doc_date, currency, fx_rate, pay_account_id, paid_tmt, "
                      "total_tmt, total_usd, status, notes, user_id, external_ref FROM purchase WHERE id = ?");
  q.bind(1, purchase_id);
  if (!q.executeStep()) return std::nullopt;
  PurchaseRow p;
  p.id = q.getColumn(0).getInt64();
  p.doc_no = text_or_empty(q.getColumn(1));
  p.supplier_id = q.getColumn(2).getInt64();
  p.doc_date = text_or_empty(q.getColumn(3));
  p.currency = text_or_empty(q.getColumn(4));
  p.fx_rate = q.getColumn(5).isNull() ? 1.0 : q.getColumn(5).getDouble();
  p.pay_account_id = id_or_none(q.getColumn(6));
  p.paid_tmt = number_or_zero(q.getColumn(7));
  p.total_tmt = number_or_zero(q.getColumn(8));
  p.total_usd = number_or_zero(q.getColumn(9));
  p.status = text_or_empty(q.getColumn(10));
  p.notes = text_or_empty(q.getColumn(11));
  p.user_id = id_or_none(q.getColumn(12));
  if (!q.getColumn(13).isNull()) p.external_ref = q.getColumn(13).getString();
  return p;
}

// Two checks, the first hit winning. Lots whose remaining quantity is below the received quantity
// by more than EPS_ZERO are listed by item code, or #id when the item row is missing, with the
// quantity gone: received 10 and remaining 7 give ABC (3 sold). The flag is true in this case and
// false in the revaluation case.
std::optional<ChangeRefusal> purchase_change_refusal(Db& db, int64_t purchase_id) {
  std::string details;
  {
    SQLite::Statement q(db,
                        "SELECT COALESCE(i.code, '#' || l.item_id), COALESCE(l.qty_received, 0) - "
                        "COALESCE(l.qty_remaining, 0) FROM lot l LEFT JOIN item i ON i.id = l.item_id "
                        "WHERE l.purchase_id = ? AND COALESCE(l.qty_remaining, 0) < COALESCE(l.qty_received, 0) - ? "
                        "ORDER BY l.id");
    q.bind(1, purchase_id);
    q.bind(2, EPS_ZERO);
    while (q.executeStep()) {
      if (!details.empty()) details += "; ";
      details += q.getColumn(0).getString() + " (" + format_qty(q.getColumn(1).getDouble()) + " sold)";
    }
  }
  if (!details.empty())
    return ChangeRefusal{true, "Can't modify — stock from this purchase has already been sold: " + details +
                                   ". Create a reverse document or unsell first."};
  // A revalued lot carries a ledger pair of its own that the void would leave behind.
  if (table_exists(db, "lot_adjust")) {
    // Only looked at when the lot_adjust table exists, so a database without it is not refused
    // here.
    SQLite::Statement q(db,
                        "SELECT DISTINCT COALESCE(i.code, '#' || l.item_id) FROM lot_adjust a JOIN lot l ON l.id = "
                        "a.lot_id LEFT JOIN item i ON i.id = l.item_id WHERE l.purchase_id = ? ORDER BY 1");
    q.bind(1, purchase_id);
    std::string codes;
    while (q.executeStep()) codes += (codes.empty() ? "" : ", ") + q.getColumn(0).getString();
    if (!codes.empty())
      return ChangeRefusal{false, "Can't modify — the cost of stock from this purchase was corrected since: " + codes +
                                      ". Create a reverse document instead."};
  }
  return std::nullopt;
}

PurchaseRow delete_purchase_in_tx(Db& db, DbScope& scope, int64_t purchase_id, std::optional<int64_t> user_id,
                                  std::string_view action_label) {
  // The purchase must exist, pass purchase_change_refusal, not be reversed already and lie in an
  // open period; the undo then runs cash, supplier ledger, GL, lots and status, in that order.
  auto found = load_purchase(db, purchase_id);
  if (!found) throw HttpError(404, "Purchase not found");
  const PurchaseRow p = *found;
  if (auto refusal = purchase_change_refusal(db, p.id)) throw HttpError(400, refusal->message);
  if (p.status == "reversed") throw refusal(400, "err.already_voided", {{"doc_no", p.doc_no}});
  assert_period_open(db, p.doc_date);

  {
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'purchase' AND source_id = ?");
    q.bind(1, p.id);
    q.exec();
  }
  // The parties and dates of the removed ledger rows are kept so their running balances are
  // rebuilt after everything else is undone.
  const auto touched = delete_ledger_rows(db, "purchase", p.id);
  clear_gl_for(db, "purchase", p.id);
  {
    // Lines let go of their lots before the lots are deleted, so no line still names a removed
    // lot.
    SQLite::Statement q(db, "UPDATE purchase_line SET lot_id = NULL WHERE purchase_id = ?");
    q.bind(1, p.id);
    q.exec();
  }
  // Only a foreign key failure becomes a 400 carrying the database's message; any other SQLite
  // error is rethrown unchanged.
  try {
    SQLite::Statement q(db, "DELETE FROM lot WHERE purchase_id = ?");
    q.bind(1, p.id);
    q.exec();
  } catch (const SQLite::Exception& e) {
    // Stock that went out and came back leaves its lot named by the documents it passed through.
    if (e.getExtendedErrorCode() != SQLITE_CONSTRAINT_FOREIGNKEY) throw;
    throw HttpError(400, "Can't modify — stock from this purchase is named by other documents (" +
                             std::string(e.what()) + "). Create a reverse document instead.");
  }
  {
    SQLite::Statement q(db, "UPDATE purchase SET status = 'reversed' WHERE id = ?");
    q.bind(1, p.id);
    q.exec();
  }
  for (const auto& t : touched) rebuild_party_running_balance(db, scope, t.party_id, t.dated_at);
  // Every action except replace sends the voided event to the feed.
  if (action_label != "replace")
    api_emit(db, FeedEvent::DocumentVoided, FeedDocument::Purchase, p.id, p.supplier_id, p.external_ref);
  write_audit(db, user_id, action_label, "purchase", p.id, std::string(action_label) + " " + p.doc_no);
  return p;
}

}  // namespace qb
