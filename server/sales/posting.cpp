// Posting a sale: one immediate transaction from the number to the audit row.
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "sales/internal.h"
#include "sales/sales.h"
#include "store/store.h"
#include "i18n/i18n.h"

namespace qb {

using namespace sales_detail;

namespace {

const std::set<std::string> kMethods = {"cash", "bank", "card", "credit"};

std::string line_label(std::size_t i) { return "Line " + std::to_string(i + 1) + ": "; }
json line_no(std::size_t i) { return {{"line", std::to_string(i + 1)}}; }

// Input faults refused before any connection is opened. Returns the sale date.
std::string validate(const SaleInput& in) {
  if (in.lines.empty()) throw refusal(400, "pos.err_sale_empty");
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& l = in.lines[i];
    if (!std::isfinite(l.qty) || l.qty <= 0) throw refusal(400, "pos.err_sale_line_qty", line_no(i));
    if (!std::isfinite(l.unit_price) || l.unit_price < 0)
      throw refusal(400, "pos.err_sale_line_price", line_no(i));
    if (!std::isfinite(l.discount) || l.discount < 0)
      throw refusal(400, "pos.err_sale_line_discount", line_no(i));
  }
  // Each figure finite is not enough: quantity times price can still overflow.
  double subtotal = 0;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    subtotal += in.lines[i].qty * in.lines[i].unit_price;
    if (!std::isfinite(subtotal)) throw refusal(400, "pos.err_sale_line_too_large", line_no(i));
  }
  if (!std::isfinite(in.discount_total) || in.discount_total < 0)
    throw refusal(400, "pos.err_sale_discount");
  for (std::size_t i = 0; i < in.payments.size(); ++i) {
    const auto& p = in.payments[i];
    const json which = {{"n", std::to_string(i + 1)}};
    if (!kMethods.count(lower(trim(p.method))))
      throw refusal(400, "pos.err_sale_tender_method", which);
    if (!std::isfinite(p.amount)) throw refusal(400, "pos.err_sale_tender_number", which);
    // A negative tender would move money out of the till with no ledger pair behind it.
    if (p.amount < 0) throw refusal(400, "pos.err_sale_tender_negative", which);
  }
  if (in.doc_date && !trim(*in.doc_date).empty()) {
    auto d = parse_date(*in.doc_date);
    if (!d) throw HttpError(400, "doc_date must be YYYY-MM-DD");
    return *d;
  }
  return today_date();
}

struct ItemInfo {
  std::string code, name;
  bool service = false;
};

struct WarehouseInfo {
  std::string code, name;
  bool active = true, in_transit = false;
};

ItemInfo load_item(Db& db, int64_t id) {
  auto q = db.cached("SELECT code, name, COALESCE(is_service, 0) FROM item WHERE id = ?");
  q->bind(1, id);
  if (!q->executeStep()) throw HttpError(400, "Item #" + std::to_string(id) + " not found");
  return {text_or_empty(q->getColumn(0)), text_or_empty(q->getColumn(1)), q->getColumn(2).getInt64() == 1};
}

WarehouseInfo load_warehouse(Db& db, int64_t id) {
  auto q = db.cached("SELECT code, name, COALESCE(active, 1), COALESCE(in_transit, 0) FROM warehouse WHERE id = ?");
  q->bind(1, id);
  if (!q->executeStep()) throw HttpError(400, "Warehouse #" + std::to_string(id) + " not found");
  return {text_or_empty(q->getColumn(0)), text_or_empty(q->getColumn(1)), q->getColumn(2).getInt64() != 0,
          q->getColumn(3).getInt64() != 0};
}

bool row_exists(Db& db, const char* sql, int64_t id) {
  auto q = db.cached(sql);
  q->bind(1, id);
  return q->executeStep();
}

// The till sells only from its store's warehouses; an edit may keep the warehouses the sale had.
void check_till(Db& db, const TillRule& rule, const std::vector<int64_t>& warehouses,
                const std::map<int64_t, WarehouseInfo>& info, const std::set<int64_t>& replaced) {
  std::set<int64_t> allowed = replaced;
  for (const auto& w : store_warehouses(db, rule.store_id)) allowed.insert(w.id);
  for (int64_t id : warehouses) {
    if (allowed.count(id)) continue;
    const WarehouseInfo& w = info.at(id);
    const std::string who = w.name + " (" + w.code + ")";
    if (w.in_transit) throw HttpError(400, "Warehouse " + who + " holds goods in transit and cannot be sold from");
    if (!w.active) throw HttpError(400, "Warehouse " + who + " is inactive and cannot be sold from");
    throw HttpError(400, "Warehouse " + who + " is not one your store sells from");
  }
}

// What the sale is about, resolved and checked before anything is written.
struct SaleScope {
  std::vector<int64_t> line_wh;                   // each line's warehouse
  std::map<int64_t, WarehouseInfo> warehouses;    // every warehouse named
  std::map<int64_t, ItemInfo> items;              // every item sold
};

// An edit voids the sale it replaces first, so its stock is back in its lots before the new sale
// checks and takes any. Returns the warehouses the replaced sale sold from.
std::set<int64_t> void_replaced_sale(Db& db, DbScope& scope, const SaleInput& in) {
  std::set<int64_t> out;
  if (!in.replace_sale_id) return out;
  delete_sale_in_tx(db, scope, *in.replace_sale_id, in.user_id, "replace");
  SQLite::Statement q(db, "SELECT DISTINCT warehouse_id FROM sale_line WHERE sale_id = ?");
  q.bind(1, *in.replace_sale_id);
  while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
  return out;
}

SaleScope resolve_sale(Db& db, const SaleInput& in, const std::set<int64_t>& replaced_warehouses) {
  SaleScope out;
  // Every warehouse the sale names, in order of first appearance.
  std::vector<int64_t> named;
  auto note_warehouse = [&](int64_t id) {
    if (out.warehouses.count(id)) return;
    out.warehouses.emplace(id, load_warehouse(db, id));
    named.push_back(id);
  };
  if (in.default_wh_id != 0) note_warehouse(in.default_wh_id);
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& l = in.lines[i];
    const int64_t wh = l.warehouse_id && *l.warehouse_id != 0 ? *l.warehouse_id : in.default_wh_id;
    if (wh == 0) throw HttpError(400, line_label(i) + "no warehouse given");
    note_warehouse(wh);
    out.line_wh.push_back(wh);
  }
  if (in.till) check_till(db, *in.till, named, out.warehouses, replaced_warehouses);

  if (!row_exists(db, "SELECT 1 FROM party WHERE id = ?", in.customer_id))
    throw HttpError(400, "Customer #" + std::to_string(in.customer_id) + " not found");
  for (const auto& l : in.lines)
    if (!out.items.count(l.item_id)) out.items.emplace(l.item_id, load_item(db, l.item_id));
  return out;
}

int64_t insert_draft_sale(Db& db, const SaleInput& in, const std::string& doc_no, const std::string& date,
                          double rate) {
  std::optional<std::string> notes, ref;
  if (!in.notes.empty()) notes = in.notes;
  if (in.external_ref && !in.external_ref->empty()) ref = in.external_ref;
  auto q = db.cached(
      "INSERT INTO sale(doc_no, customer_id, doc_date, fx_rate, status, cashier_id, notes, "
      "external_ref) VALUES(?, ?, ?, ?, 'draft', ?, ?, ?)");
  q->bind(1, doc_no);
  q->bind(2, in.customer_id);
  q->bind(3, date);
  q->bind(4, rate);
  bind_opt(*q, 5, in.user_id);
  bind_opt(*q, 6, notes);
  bind_opt(*q, 7, ref);
  q->exec();
  return last_insert_id(db);
}

// The whole cart is checked before anything is taken, so a refusal names every shortage at once.
void check_stock(Db& db, const SaleInput& in, const SaleScope& sc) {
  std::vector<std::pair<int64_t, int64_t>> order;
  std::map<std::pair<int64_t, int64_t>, double> need;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    if (sc.items.at(in.lines[i].item_id).service) continue;
    const auto key = std::make_pair(in.lines[i].item_id, sc.line_wh[i]);
    if (!need.count(key)) order.push_back(key);
    need[key] += in.lines[i].qty;
  }
  json shortages = json::array();
  for (const auto& key : order) {
    const double have = open_qty_covering(db, key.first, key.second, need[key]);
    if (need[key] > have + EPS_ZERO) {
      const ItemInfo& item = sc.items.at(key.first);
      shortages.push_back({{"item_code", item.code},
                           {"item_name", item.name},
                           {"warehouse", sc.warehouses.at(key.second).name},
                           {"need", round_to(need[key], 3)},
                           {"have", round_to(have, 3)}});
    }
  }
  if (!shortages.empty()) throw HttpError(400, json{{"code", "stock_short"}, {"shortages", shortages}});
}

struct LineTotals {
  double subtotal = 0, cogs_tmt = 0, cogs_usd = 0;
};

// Writes the lines and takes their stock first in, first out, costing each line.
LineTotals write_lines(Db& db, int64_t sale_id, const SaleInput& in, const SaleScope& sc) {
  LineTotals out;
  auto ins_line = db.cached(
      "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, discount_tmt, "
      "line_total_tmt) VALUES(?, ?, ?, ?, ?, ?, ?)");
  auto ins_alloc = db.cached(
      "INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, unit_cost_usd) VALUES(?, ?, ?, ?, ?)");
  auto set_cost = db.cached("UPDATE sale_line SET line_cogs_tmt = ?, line_cogs_usd = ? WHERE id = ?");
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const auto& l = in.lines[i];
    // in cents, as the till showed it
    const double line_total = round2(l.qty * l.unit_price - l.discount);
    // a tolerance, so that 3 x 0.1 - 0.3 is not refused for its last binary digit
    if (line_total < -EPS_ZERO) throw HttpError(400, "Negative line total");
    ins_line->bind(1, sale_id);
    ins_line->bind(2, l.item_id);
    ins_line->bind(3, sc.line_wh[i]);
    ins_line->bind(4, l.qty);
    ins_line->bind(5, l.unit_price);
    ins_line->bind(6, l.discount);
    ins_line->bind(7, line_total);
    ins_line->exec();
    ins_line->reset();
    const int64_t line_id = last_insert_id(db);
    out.subtotal += line_total;

    const ItemInfo& item = sc.items.at(l.item_id);
    if (item.service) continue;
    const FifoResult taken = consume_fifo(db, l.item_id, sc.line_wh[i], l.qty);
    for (const auto& t : taken.takes) {
      ins_alloc->bind(1, line_id);
      ins_alloc->bind(2, t.lot_id);
      ins_alloc->bind(3, t.qty);
      ins_alloc->bind(4, t.unit_cost_tmt);
      ins_alloc->bind(5, t.unit_cost_usd);
      ins_alloc->exec();
      ins_alloc->reset();
    }
    if (taken.short_of_stock())
      throw refusal(400, "pos.err_sale_out_of_stock",
                    {{"code", item.code}, {"name", item.name}, {"need", fixed_text(l.qty, 3)},
                     {"short", fixed_text(taken.residual, 3)}});
    set_cost->bind(1, taken.cost_tmt);
    set_cost->bind(2, taken.cost_usd);
    set_cost->bind(3, line_id);
    set_cost->exec();
    set_cost->reset();
    out.cogs_tmt += taken.cost_tmt;
    out.cogs_usd += taken.cost_usd;
  }
  return out;
}

// Records the tenders and the money they bring into each account. Returns the amount paid.
double write_tenders(Db& db, int64_t sale_id, const SaleInput& in, const std::string& date) {
  double paid = 0;
  auto ins_tender = db.cached("INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, ?, ?)");
  auto ins_move = db.cached(
      "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) "
      "VALUES(?, 'in', ?, 'sale_payment', ?, ?)");
  for (const auto& p : in.payments) {
    const std::string method = lower(trim(p.method));
    // On account: the unpaid part is what the customer owes, whatever amount came with it.
    if (method == "credit") continue;
    // 0 is how an empty account picker arrives
    if (!p.account_id || *p.account_id == 0) throw refusal(400, "pos.err_sale_tender_account");
    if (!row_exists(db, "SELECT 1 FROM account WHERE id = ?", *p.account_id))
      throw HttpError(400, "Account #" + std::to_string(*p.account_id) + " not found");
    const double amount = round2(p.amount);  // the drawer holds cents
    ins_tender->bind(1, sale_id);
    ins_tender->bind(2, *p.account_id);
    ins_tender->bind(3, method);
    ins_tender->bind(4, amount);
    ins_tender->exec();
    ins_tender->reset();
    paid = round2(paid + amount);
    ins_move->bind(1, *p.account_id);
    ins_move->bind(2, amount);
    ins_move->bind(3, sale_id);
    ins_move->bind(4, date);
    ins_move->exec();
    ins_move->reset();
  }
  return paid;
}

void mark_posted(Db& db, int64_t sale_id, const SaleInput& in, const LineTotals& lines, double total, double paid,
                 double rate) {
  auto q = db.cached(
      "UPDATE sale SET subtotal_tmt = ?, discount_tmt = ?, total_tmt = ?, total_usd = ?, cogs_tmt = ?, "
      "cogs_usd = ?, paid_tmt = ?, status = 'posted' WHERE id = ?");
  q->bind(1, round2(lines.subtotal));
  q->bind(2, round2(in.discount_total));
  q->bind(3, total);
  q->bind(4, rate != 0 ? total / rate : 0.0);
  q->bind(5, lines.cogs_tmt);
  q->bind(6, lines.cogs_usd);
  q->bind(7, paid);
  q->bind(8, sale_id);
  q->exec();
}

// The unpaid (or overpaid) part goes on the customer's ledger; then the sale's ledger pairs.
void post_to_ledgers(Db& db, DbScope& scope, int64_t sale_id, const SaleInput& in, const std::string& doc_no,
                     const std::string& date, double unpaid) {
  if (std::fabs(unpaid) > EPS_RESIDUAL)
    insert_ledger_row(db, {.party_id = in.customer_id,
                           .dated_at = date,
                           .source_table = "sale",
                           .source_id = sale_id,
                           .debit_tmt = unpaid > 0 ? unpaid : 0.0,
                           .credit_tmt = unpaid < 0 ? -unpaid : 0.0,
                           .notes = doc_no});
  post_sale_gl(db, scope, sale_id);
}

// Tenders that do not add up (a negative amount, a discount above the subtotal) leave revenue
// different from the total: such a sale would corrupt the books.
void check_revenue_is_total(Db& db, int64_t sale_id, double total) {
  auto q = db.cached(
      "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry "
      "WHERE source_table = 'sale' AND source_id = ? AND coa_code IN ('4000', '4500')");
  q->bind(1, sale_id);
  q->executeStep();
  const double revenue = q->getColumn(0).getDouble();
  if (!(std::fabs(revenue - total) <= EPS_MONEY))
    throw HttpError(400, "Revenue posting " + fixed_text(revenue) + " != sale total " + fixed_text(total) +
                             " — payment lines don't reconcile (check for a 'credit' tender amount).");
}

SaleCreated post_sale(Db& db, DbScope& scope, const SaleInput& in, const std::string& date, double rate) {
  const std::set<int64_t> replaced_warehouses = void_replaced_sale(db, scope, in);
  const SaleScope sc = resolve_sale(db, in, replaced_warehouses);
  const std::string doc_no = next_doc_no(db, "sale", "S", date);
  const int64_t sale_id = insert_draft_sale(db, in, doc_no, date, rate);
  check_stock(db, in, sc);
  const LineTotals lines = write_lines(db, sale_id, in, sc);
  const double total = round2(lines.subtotal - round2(in.discount_total));
  const double paid = write_tenders(db, sale_id, in, date);
  mark_posted(db, sale_id, in, lines, total, paid, rate);
  post_to_ledgers(db, scope, sale_id, in, doc_no, date, round2(total - paid));
  check_revenue_is_total(db, sale_id, total);
  write_audit(db, in.user_id, "sale", "sale", sale_id, doc_no);
  if (in.feed_event) {
    std::optional<std::string> ref;
    if (in.external_ref && !in.external_ref->empty()) ref = in.external_ref;
    api_emit(db, *in.feed_event, FeedDocument::Sale, sale_id, in.customer_id, ref);
  }
  return {sale_id, doc_no};
}

}  // namespace

SaleCreated create_sale_tx(const Config& cfg, DbScope& scope, const SaleInput& in) {
  const std::string date = validate(in);
  try {
    // The integration tables are made sure of once per file, when its first connection is leased.
    Db db = active_connection(cfg, scope);
    const double rate = secondary_rate(db);
    return run_posting(db, [&] { return post_sale(db, scope, in, date, rate); });
  } catch (const SQLite::Exception&) {
    rethrow_constraint_as_refusal();
  }
}

}  // namespace qb
