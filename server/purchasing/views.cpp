// What the purchase pages show: the list, the choices of the receive screen, a purchase to edit,
// and a purchase's header, lines and the supplier payments that followed it.
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "i18n/i18n.h"

namespace qb::purchasing {

namespace {

// These helpers map NULL, including LEFT JOIN misses, to empty text or zero, so view fields are
// always strings or numbers.
std::string text_or_empty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
double number_or_zero(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }
std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

}  // namespace

// Newest first, at most `limit` rows. Supplier fields are empty when the party row is missing. The
// subquery counts each purchase's lines. on_credit marks a gap between total and paid above
// EPS_MONEY. Ids and the line count are sent as decimal strings.
json purchase_list_view(Db& db, int limit) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.currency, p.total_tmt, p.paid_tmt, p.status, "
                      "p.supplier_id, pt.name, pt.code, (SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = "
                      "p.id) FROM purchase p LEFT JOIN party pt ON pt.id = p.supplier_id ORDER BY p.id DESC LIMIT ?");
  q.bind(1, limit);
  while (q.executeStep()) {
    const std::string status = text_or_empty(q.getColumn(6));
    const double total = number_or_zero(q.getColumn(4)), paid = number_or_zero(q.getColumn(5));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"currency", text_or_empty(q.getColumn(3))},
                    {"total_tmt", format_money(total)},
                    {"paid_tmt", format_money(paid)},
                    {"on_credit", total - paid > EPS_MONEY},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"supplier_id", id_text(q.getColumn(7))},
                    {"supplier_name", text_or_empty(q.getColumn(8))},
                    {"supplier_code", text_or_empty(q.getColumn(9))},
                    {"lines", std::to_string(q.getColumn(10).getInt64())}});
  }
  return rows;
}

// Refusals come in order: unknown id 404, reversed 400 naming the doc_no, then
// purchase_change_refusal. Stock already moved gets its own message; other refusals pass their
// message through. Quantities and costs stay JSON numbers, not formatted text, because this data
// refills the receive screen and is posted back to save. A missing item still yields a line,
// labelled " — " with empty code and name.
json purchase_edit_data(Db& db, int64_t purchase_id) {
  auto found = load_purchase(db, purchase_id);
  if (!found) throw HttpError(404, "Purchase not found");
  const PurchaseRow& p = *found;
  if (p.status == "reversed") throw refusal(400, "err.already_voided", {{"doc_no", p.doc_no}});
  if (auto refusal = purchase_change_refusal(db, p.id)) {
    if (refusal->stock_moved)
      throw HttpError(400, "Cannot edit this purchase — some of its stock has already been sold.");
    throw HttpError(400, refusal->message);
  }
  json lines = json::array();
  SQLite::Statement q(db,
                      "SELECT l.item_id, l.warehouse_id, l.qty, l.unit_cost_ccy, i.code, i.name, i.uom "
                      "FROM purchase_line l LEFT JOIN item i ON i.id = l.item_id WHERE l.purchase_id = ? ORDER BY l.id");
  q.bind(1, p.id);
  while (q.executeStep()) {
    const std::string code = text_or_empty(q.getColumn(4)), name = text_or_empty(q.getColumn(5));
    lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                     {"warehouse_id", q.getColumn(1).getInt64()},
                     {"qty", number_or_zero(q.getColumn(2))},
                     {"unit_cost", number_or_zero(q.getColumn(3))},
                     {"item_label", code + " — " + name},
                     {"item_code", code},
                     {"item_name", name},
                     {"uom", text_or_empty(q.getColumn(6))}});
  }
  // An empty currency reads as "TMT", the same default read_save_request applies.
  return {{"id", p.id},
          {"doc_no", p.doc_no},
          {"supplier_id", p.supplier_id},
          {"doc_date", p.doc_date},
          {"currency", p.currency.empty() ? "TMT" : p.currency},
          {"fx_rate", p.fx_rate},
          {"paid_tmt", p.paid_tmt},
          {"pay_account_id", p.pay_account_id ? json(*p.pay_account_id) : json(nullptr)},
          {"notes", p.notes},
          {"lines", lines}};
}

// Lists active parties of type 'S' or 'B', where NULL active counts as active, plus keep_supplier
// whatever its state. Ordering by name then id keeps suppliers with equal names in a stable order.
json supplier_choices(Db& db, int64_t keep_supplier) {
  json suppliers = json::array();
  // The supplier of the purchase being edited stays choosable even if it was deactivated since.
  SQLite::Statement q(db,
                      "SELECT id, code, name FROM party WHERE (type IN ('S', 'B') AND COALESCE(active, 1) = 1) "
                      "OR id = ? ORDER BY name, id");
  q.bind(1, keep_supplier);
  while (q.executeStep())
    suppliers.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                         {"code", text_or_empty(q.getColumn(1))},
                         {"name", text_or_empty(q.getColumn(2))}});
  return suppliers;
}

// Only active warehouses not marked in transit can receive stock. NULL flags count as active and
// not in transit.
json receiving_warehouses(Db& db) {
  json warehouses = json::array();
  SQLite::Statement q(db,
                      "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 "
                      "AND COALESCE(in_transit, 0) = 0 ORDER BY id");
  while (q.executeStep())
    warehouses.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                          {"code", text_or_empty(q.getColumn(1))},
                          {"name", text_or_empty(q.getColumn(2))}});
  return warehouses;
}

// Active units, in sort_order and then code.
json uom_choices(Db& db) {
  json uoms = json::array();
  SQLite::Statement q(db, "SELECT code, name, category FROM uom WHERE COALESCE(active, 1) = 1 ORDER BY sort_order, code");
  while (q.executeStep())
    uoms.push_back({{"code", text_or_empty(q.getColumn(0))},
                    {"name", text_or_empty(q.getColumn(1))},
                    {"category", text_or_empty(q.getColumn(2))}});
  return uoms;
}

// Throws 404 when the purchase is missing. Supplier id, date, paid, total and status are kept as
// raw values for the detail page's arithmetic and checks; view holds the formatted text.
PurchaseHeader purchase_header_view(Db& db, int64_t id) {
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.supplier_id, p.doc_date, p.currency, p.fx_rate, p.pay_account_id, "
                      "p.paid_tmt, p.total_tmt, p.total_usd, p.status, p.notes, p.created_at, p.external_ref, "
                      "s.name, s.code, a.name, a.code, u.username, u.full_name FROM purchase p "
                      "LEFT JOIN party s ON s.id = p.supplier_id LEFT JOIN account a ON a.id = p.pay_account_id "
                      "LEFT JOIN app_user u ON u.id = p.user_id WHERE p.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw HttpError(404, "Purchase not found");
  PurchaseHeader h;
  h.supplier_id = q.getColumn(2).getInt64();
  h.doc_date = text_or_empty(q.getColumn(3));
  h.paid = number_or_zero(q.getColumn(7));
  h.total = number_or_zero(q.getColumn(8));
  h.status = text_or_empty(q.getColumn(10));
  const std::string currency = text_or_empty(q.getColumn(4));
  const std::string full_name = text_or_empty(q.getColumn(19));
  h.view = {{"id", std::to_string(q.getColumn(0).getInt64())},
            {"doc_no", text_or_empty(q.getColumn(1))},
            {"supplier_id", std::to_string(h.supplier_id)},
            {"doc_date", h.doc_date},
            {"currency", currency},
            {"foreign", currency != "TMT" && !currency.empty()},
            {"fx_rate", number_text(q.getColumn(5).isNull() ? 1.0 : q.getColumn(5).getDouble())},
            {"pay_account_id", id_text(q.getColumn(6))},
            {"paid_tmt", format_money(h.paid)},
            {"paid_any", h.paid > EPS_ZERO},
            {"total_tmt", format_money(h.total)},
            {"total_usd", format_money(number_or_zero(q.getColumn(9)))},
            {"status", h.status},
            {"reversed", h.status == "reversed"},
            {"notes", text_or_empty(q.getColumn(11))},
            {"created_at", text_or_empty(q.getColumn(12))},
            {"external_ref", text_or_empty(q.getColumn(13))},
            {"supplier_name", text_or_empty(q.getColumn(14))},
            {"supplier_code", text_or_empty(q.getColumn(15))},
            {"pay_account_name", text_or_empty(q.getColumn(16))},
            {"pay_account_code", text_or_empty(q.getColumn(17))},
            {"user_name", full_name.empty() ? text_or_empty(q.getColumn(18)) : full_name}};
  return h;
}

// Resets `untouched` to true and clears it when a line's lot has less remaining than its quantity
// minus EPS_ZERO. Example: 10 received, 9.5 remaining clears it; 10 remaining leaves it. Lines
// without a lot never clear it. line_total_ccy is computed here as qty × unit_cost_ccy (3 × 2.50 =
// 7.50), while line_total_tmt is the stored value.
json purchase_lines_view(Db& db, int64_t id, bool& untouched) {
  json lines = json::array();
  untouched = true;
  SQLite::Statement q(db,
                      "SELECT l.id, l.item_id, i.code, i.name, i.uom, w.name, l.qty, l.unit_cost_ccy, "
                      "l.unit_cost_tmt, l.unit_cost_usd, l.line_total_tmt, lt.qty_remaining "
                      "FROM purchase_line l LEFT JOIN item i ON i.id = l.item_id "
                      "LEFT JOIN warehouse w ON w.id = l.warehouse_id LEFT JOIN lot lt ON lt.id = l.lot_id "
                      "WHERE l.purchase_id = ? ORDER BY l.id");
  q.bind(1, id);
  while (q.executeStep()) {
    const double qty = number_or_zero(q.getColumn(6)), cost_ccy = number_or_zero(q.getColumn(7));
    const bool has_lot = !q.getColumn(11).isNull();
    const double remaining = number_or_zero(q.getColumn(11));
    if (has_lot && remaining < qty - EPS_ZERO) untouched = false;
    lines.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                     {"item_id", std::to_string(q.getColumn(1).getInt64())},
                     {"item_code", text_or_empty(q.getColumn(2))},
                     {"item_name", text_or_empty(q.getColumn(3))},
                     {"uom", text_or_empty(q.getColumn(4))},
                     {"warehouse_name", text_or_empty(q.getColumn(5))},
                     {"qty", format_qty(qty)},
                     {"unit_cost_ccy", format_money(cost_ccy)},
                     {"line_total_ccy", format_money(qty * cost_ccy)},
                     {"unit_cost_tmt", format_money(number_or_zero(q.getColumn(8)))},
                     {"unit_cost_usd", format_money(number_or_zero(q.getColumn(9)))},
                     {"line_total_tmt", format_money(number_or_zero(q.getColumn(10)))},
                     {"has_lot", has_lot},
                     {"remaining", has_lot ? format_qty(remaining) : ""}});
  }
  return lines;
}

// Outgoing bill payments to the supplier dated on or after from_date, compared as stored text.
// These are not linked to this purchase, so payments toward other bills of the same supplier
// appear too. Reversed payments are listed and flagged. Each row links through DocRefs.
json supplier_payments_since(Db& db, const Context& ctx, int64_t supplier_id, const std::string& from_date) {
  DocRefs refs(db, ctx);
  json payments = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.amount_tmt, p.status, a.name FROM payment p "
                      "LEFT JOIN account a ON a.id = p.account_id WHERE p.party_id = ? AND p.kind = 'bill' "
                      "AND p.direction = 'out' AND p.doc_date >= ? ORDER BY p.doc_date, p.id");
  q.bind(1, supplier_id);
  q.bind(2, from_date);
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    const std::string st = text_or_empty(q.getColumn(4));
    payments.push_back({{"id", std::to_string(id)},
                        {"doc_no", text_or_empty(q.getColumn(1))},
                        {"href", refs.of("payment", id).href},
                        {"doc_date", text_or_empty(q.getColumn(2))},
                        {"amount_tmt", format_money(number_or_zero(q.getColumn(3)))},
                        {"status", st},
                        {"reversed", st == "reversed"},
                        {"account_name", text_or_empty(q.getColumn(5))}});
  }
  return payments;
}

}  // namespace qb::purchasing
