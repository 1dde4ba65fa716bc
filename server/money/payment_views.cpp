// What the payment pages show: the list, the parties and accounts of the new-payment form, one
// payment with its money movements, party-ledger rows, settled documents and order.
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// Builds the JSON that the payment pages render: the bill-payment list, the party and account
// pickers, one payment's full view, its settled documents, its money movements, its party-ledger
// rows and the order behind a deposit. Each function runs its own queries on the given connection
// and turns every column into display text; NULL columns become empty strings or zero through
// text_or_empty, number_or_zero and id_text. Ids are sent as strings so templates can compare them
// with form values. For the form, account_choices marks one account, and method_choices falls back
// to that account's method when the user typed none.
std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

}  // namespace

// cash, bank and card have their own translated labels, and credit shares the general credit
// label. Any other method is shown exactly as stored.
std::string method_label(const Context& ctx, const std::string& method) {
  if (method == "cash" || method == "bank" || method == "card") return ctx.t("pay.method." + method);
  if (method == "credit") return ctx.t("lbl.credit");
  return method;
}

// SQL keeps bill payments only and applies direction and dates. Dates compare on the first ten
// characters, so a stored time of day does not push a payment out of its day's range. The text
// search runs afterwards in C++ on the folded needle. The limit counts matching rows only, so a
// search with few hits may read every payment.
json payment_list_view(Db& db, const Context& ctx, const PaymentFilter& f, int limit) {
  const std::string needle = fold_case(f.q);
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.direction, p.kind, p.method, p.amount_tmt, p.ref, "
                      "p.notes, p.status, p.party_id, pt.name, pt.code, a.name, e.full_name, s.name "
                      "FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
                      "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN employee e ON e.id = p.employee_id "
                      "LEFT JOIN shareholder s ON s.code = p.shareholder_code "
                      "WHERE p.kind = 'bill' AND (?1 = '' OR p.direction = ?1) "
                      "AND (?2 = '' OR substr(p.doc_date, 1, 10) >= ?2) AND (?3 = '' OR substr(p.doc_date, 1, 10) <= ?3) "
                      "ORDER BY p.id DESC");
  // An empty direction, start or end makes its `?n = ''` test true, which switches that filter
  // off.
  q.bind(1, f.direction);
  q.bind(2, f.start);
  q.bind(3, f.end);
  // The limit is checked before executeStep, so no extra row is read once the list is full.
  while (rows.size() < static_cast<std::size_t>(limit) && q.executeStep()) {
    const std::string doc_no = text_or_empty(q.getColumn(1)), party = text_or_empty(q.getColumn(11));
    const std::string ref = text_or_empty(q.getColumn(7)), notes = text_or_empty(q.getColumn(8));
    // The search covers the document number, party name, notes and ref, not the amount or the
    // account.
    if (!needle.empty() && !matches(needle, {doc_no, party, notes, ref})) continue;
    const std::string status = text_or_empty(q.getColumn(9)), dir = text_or_empty(q.getColumn(3));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", doc_no},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"direction", dir},
                    {"is_in", dir == "in"},
                    {"kind", text_or_empty(q.getColumn(4))},
                    {"method", text_or_empty(q.getColumn(5))},
                    {"method_label", method_label(ctx, text_or_empty(q.getColumn(5)))},
                    {"amount_tmt", money_text(number_or_zero(q.getColumn(6)))},
                    {"ref", ref},
                    {"notes", notes},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"party_id", id_text(q.getColumn(10))},
                    {"party_name", party},
                    {"party_code", text_or_empty(q.getColumn(12))},
                    {"account_name", text_or_empty(q.getColumn(13))},
                    {"employee_name", text_or_empty(q.getColumn(14))},
                    {"shareholder_name", text_or_empty(q.getColumn(15))}});
  }
  return rows;
}

// For in, the list holds parties with a positive balance or of type C. For out, it holds parties
// with a negative balance or of type S. A supplier with a balance of 120 therefore appears in both
// lists. The selected party is always included, whatever its balance or type.
json payment_party_choices(Db& db, const std::string& direction, std::optional<int64_t> selected) {
  json parties = json::array();
  SQLite::Statement q(db,
                      "SELECT id, code, name, type, balance_tmt FROM v_party_balance "
                      "WHERE (?1 = 'in' AND (balance_tmt > 0 OR type = 'C')) "
                      "OR (?1 = 'out' AND (balance_tmt < 0 OR type = 'S')) OR id IS ?2 ORDER BY name, id");
  q.bind(1, direction);
  // With nothing selected, ?2 is bound to NULL. `id IS NULL` never matches a stored id, so no
  // extra party is added.
  if (selected) q.bind(2, *selected);
  else q.bind(2);
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    const double balance = number_or_zero(q.getColumn(4));
    // owes and owed use EPS_MONEY, so a residue of a fraction of a cent shows as neither.
    parties.push_back({{"id", std::to_string(id)},
                       {"code", text_or_empty(q.getColumn(1))},
                       {"name", text_or_empty(q.getColumn(2))},
                       {"type", text_or_empty(q.getColumn(3))},
                       {"balance_tmt", money_text(balance)},
                       {"owes", balance > EPS_MONEY},
                       {"owed", balance < -EPS_MONEY},
                       {"selected", selected && *selected == id}});
  }
  return parties;
}

// Only the payment row itself must exist, or the result is a 404. Every joined table is a LEFT
// JOIN, so a missing party, employee, account, shareholder, chart code or user leaves its fields
// empty.
json payment_view(Db& db, const Context& ctx, int64_t id) {
  const std::string& lang = ctx.lang;
  SQLite::Statement q(
      db,
      "SELECT p.id, p.doc_no, p.party_id, p.employee_id, p.shareholder_code, p.account_id, p.direction, p.kind, "
      "p.coa_code, p.doc_date, p.amount_tmt, p.method, p.ref, p.notes, p.user_id, p.status, p.created_at, "
      "p.settled_advance_tmt, p.order_id, p.external_ref, "
      "pt.name, pt.code, pt.type, a.name, a.code, a.kind, e.full_name, e.code, s.name, c.name, u.username, "
      "u.full_name FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
      "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN employee e ON e.id = p.employee_id "
      "LEFT JOIN shareholder s ON s.code = p.shareholder_code LEFT JOIN coa c ON c.code = p.coa_code "
      "LEFT JOIN app_user u ON u.id = p.user_id WHERE p.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw HttpError(404, "Payment not found");
  const std::string status = text_or_empty(q.getColumn(15)), direction = text_or_empty(q.getColumn(6));
  const std::string kind = text_or_empty(q.getColumn(7));
  // For a salary, this is the part withheld against advances. Values at or below EPS_ZERO are
  // shown as blank rather than 0.00.
  const double settled = number_or_zero(q.getColumn(17));
  DocRefs refs(db, ctx);
  // amount stays a raw number because the voucher divides it by the rate; amount_tmt is the same
  // value formatted. is_expense also covers salaries and bonuses. coa_name is looked up only when
  // the payment has a chart code.
  return {{"id", std::to_string(q.getColumn(0).getInt64())},
          {"doc_no", text_or_empty(q.getColumn(1))},
          {"party_id", id_text(q.getColumn(2))},
          {"employee_id", id_text(q.getColumn(3))},
          {"shareholder_code", text_or_empty(q.getColumn(4))},
          {"account_id", id_text(q.getColumn(5))},
          {"direction", direction},
          {"is_in", direction == "in"},
          {"kind", kind},
          {"kind_label", refs.of("payment", id).kind},
          {"is_bill", kind == "bill"},
          {"is_expense", kind == "expense" || kind == "salary" || kind == "bonus"},
          {"coa_code", text_or_empty(q.getColumn(8))},
          {"doc_date", text_or_empty(q.getColumn(9))},
          {"amount", number_or_zero(q.getColumn(10))},
          {"amount_tmt", money_text(number_or_zero(q.getColumn(10)))},
          {"method", text_or_empty(q.getColumn(11))},
          {"method_label", method_label(ctx, text_or_empty(q.getColumn(11)))},
          {"ref", text_or_empty(q.getColumn(12))},
          {"notes", text_or_empty(q.getColumn(13))},
          {"user_id", id_text(q.getColumn(14))},
          {"status", status},
          {"reversed", status == "reversed"},
          {"created_at", text_or_empty(q.getColumn(16))},
          {"settled_advance_tmt", settled > EPS_ZERO ? money_text(settled) : ""},
          {"order_id", id_text(q.getColumn(18))},
          {"external_ref", text_or_empty(q.getColumn(19))},
          {"party_name", text_or_empty(q.getColumn(20))},
          {"party_code", text_or_empty(q.getColumn(21))},
          {"party_type", text_or_empty(q.getColumn(22))},
          {"account_name", text_or_empty(q.getColumn(23))},
          {"account_code", text_or_empty(q.getColumn(24))},
          {"account_kind", text_or_empty(q.getColumn(25))},
          {"employee_name", text_or_empty(q.getColumn(26))},
          {"employee_code", text_or_empty(q.getColumn(27))},
          {"shareholder_name", text_or_empty(q.getColumn(28))},
          {"coa_name", text_or_empty(q.getColumn(8)).empty()
                           ? std::string()
                           : coa_name(text_or_empty(q.getColumn(8)), text_or_empty(q.getColumn(29)), lang)},
          {"created_by_username", text_or_empty(q.getColumn(30))},
          {"created_by_name", text_or_empty(q.getColumn(31))}};
}

// A row whose DocRef has no number gets an empty kind and is read by its notes. is_opening is set
// only for opening-balance rows that carry no notes.
json settled_documents_view(Db& db, const Context& ctx, int64_t payment_id) {
  DocRefs refs(db, ctx);
  json out = json::array();
  for (const auto& d : settled_documents(db, payment_id)) {
    const bool opening = d.kind == "open_bal" && d.notes.empty();
    const DocRef ref = refs.of(d.kind, d.src_id);
    // Numbered documents say what they are; other rows (opening balances) read by their notes.
    out.push_back({{"kind", ref.number.empty() ? std::string() : ref.kind},
                   {"src_id", std::to_string(d.src_id)},
                   {"doc_no", d.doc_no},
                   {"is_opening", opening},
                   {"href", ref.href},
                   {"doc_date", d.doc_date},
                   {"applied", money_text(d.applied)},
                   {"outstanding", money_text(d.outstanding)},
                   {"notes", d.notes}});
  }
  return out;
}

// Lists every money movement recorded against the given source table and id, oldest id first. Any
// direction other than in is labelled out.
json document_cash_moves(Db& db, const Context& ctx, std::string_view source_table, int64_t source_id) {
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT m.id, m.account_id, a.name, m.direction, m.amount_tmt, m.dated_at, m.notes "
                      "FROM cash_move m LEFT JOIN account a ON a.id = m.account_id "
                      "WHERE m.source_table = ? AND m.source_id = ? ORDER BY m.id");
  q.bind(1, std::string(source_table));
  q.bind(2, source_id);
  while (q.executeStep()) {
    const std::string dir = text_or_empty(q.getColumn(3));
    out.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                   {"account_id", std::to_string(q.getColumn(1).getInt64())},
                   {"account_name", text_or_empty(q.getColumn(2))},
                   {"direction", dir},
                   {"is_in", dir == "in"},
                   {"direction_label", ctx.t(dir == "in" ? "lbl.in" : "lbl.out")},
                   {"amount_tmt", money_text(number_or_zero(q.getColumn(4)))},
                   {"dated_at", text_or_empty(q.getColumn(5))},
                   {"notes", text_or_empty(q.getColumn(6))}});
  }
  return out;
}

// Debit and credit are blank unless positive, so each row shows only its moving side. The running
// balance is always shown, including zero.
json document_party_rows(Db& db, std::string_view source_table, int64_t source_id) {
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT l.id, l.dated_at, l.debit_tmt, l.credit_tmt, l.balance_tmt, l.notes, pt.name, l.party_id "
                      "FROM ledger l LEFT JOIN party pt ON pt.id = l.party_id "
                      "WHERE l.source_table = ? AND l.source_id = ? ORDER BY l.id");
  q.bind(1, std::string(source_table));
  q.bind(2, source_id);
  while (q.executeStep()) {
    const double debit = number_or_zero(q.getColumn(2)), credit = number_or_zero(q.getColumn(3));
    out.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                   {"dated_at", text_or_empty(q.getColumn(1))},
                   {"debit_tmt", debit > 0 ? money_text(debit) : ""},
                   {"credit_tmt", credit > 0 ? money_text(credit) : ""},
                   {"balance_tmt", money_text(number_or_zero(q.getColumn(4)))},
                   {"notes", text_or_empty(q.getColumn(5))},
                   {"party_name", text_or_empty(q.getColumn(6))},
                   {"party_id", id_text(q.getColumn(7))}});
  }
  return out;
}

// Returns null when the order does not exist. The value sums quantity times agreed price over the
// lines: 2 × 15.50 plus 1 × 4 gives 35.00. The deposit held nets posted advances, in minus out, so
// a voided advance no longer counts.
json deposit_order_view(Db& db, int64_t order_id) {
  json order;
  {
    SQLite::Statement q(db, "SELECT doc_no, doc_date, status FROM customer_order WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) return nullptr;
    order = {{"id", std::to_string(order_id)},
             {"doc_no", text_or_empty(q.getColumn(0))},
             {"doc_date", text_or_empty(q.getColumn(1))},
             {"status", text_or_empty(q.getColumn(2))},
             {"lines", json::array()}};
  }
  double value = 0;
  {
    SQLite::Statement q(db,
                        "SELECT l.qty, l.agreed_price_tmt, i.code, i.name, i.uom FROM customer_order_line l "
                        "LEFT JOIN item i ON i.id = l.item_id WHERE l.order_id = ? ORDER BY l.id");
    q.bind(1, order_id);
    while (q.executeStep()) {
      const double qty = number_or_zero(q.getColumn(0)), price = number_or_zero(q.getColumn(1));
      value += qty * price;
      order["lines"].push_back({{"qty", format_qty(qty)},
                                {"agreed_price_tmt", money_text(price)},
                                {"line_total_tmt", money_text(qty * price)},
                                {"item_code", text_or_empty(q.getColumn(2))},
                                {"item_name", text_or_empty(q.getColumn(3))},
                                {"uom", text_or_empty(q.getColumn(4))}});
    }
  }
  double held = 0;
  {
    SQLite::Statement q(db,
                        "SELECT COALESCE(SUM(CASE direction WHEN 'in' THEN amount_tmt ELSE -amount_tmt END), 0) "
                        "FROM payment WHERE order_id = ? AND kind = 'advance' AND status = 'posted'");
    q.bind(1, order_id);
    // COALESCE makes an order with no posted advances hold 0 instead of NULL.
    if (q.executeStep()) held = q.getColumn(0).getDouble();
  }
  order["value_tmt"] = money_text(value);
  order["deposit_held_tmt"] = money_text(held);
  return order;
}

}  // namespace qb::money

namespace qb {

using namespace money;

std::string method_for_kind(std::string_view kind) {
  // The kind is trimmed and lowercased, so " Bank " gives bank. Any kind other than bank or card,
  // including an empty one, maps to cash.
  const std::string k = lower(trim(kind));
  if (k == "bank" || k == "card") return k;
  return "cash";
}

// A selected id that matches no account leaves every account unmarked. With no selection, the
// first account is marked.
json account_choices(Db& db, std::optional<int64_t> selected) {
  json accounts = json::array();
  for (const auto& a : accounts_for_picker(db)) {
    // The first account stands selected when none was asked for, as a browser shows it.
    const bool chosen = selected ? *selected == a.id : accounts.empty();
    accounts.push_back({{"id", std::to_string(a.id)},
                        {"code", a.code},
                        {"name", a.name},
                        {"kind", a.kind},
                        {"method", method_for_kind(a.kind)},
                        {"currency", a.currency},
                        {"balance_tmt", money_text(a.balance_tmt)},
                        {"balance", number_text(a.balance_tmt)},
                        {"negative", a.balance_tmt < -EPS_MONEY},
                        {"selected", chosen}});
  }
  return accounts;
}

json method_choices(const Context& ctx, const json& accounts, const std::string& typed) {
  // Typed text wins even when it names no listed method. For example, credit marks none of the
  // three. If the user typed nothing, the marked account's method is used, and cash is the final
  // fallback.
  std::string chosen = typed;
  if (chosen.empty())
    for (const auto& a : accounts)
      if (a.value("selected", false)) chosen = a.value("method", "cash");
  if (chosen.empty()) chosen = "cash";
  json out = json::array();
  for (const char* m : {"cash", "bank", "card"})
    out.push_back({{"method", m}, {"label", method_label(ctx, m)}, {"selected", chosen == m}});
  return out;
}

}  // namespace qb
