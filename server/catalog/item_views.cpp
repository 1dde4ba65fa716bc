// The item and unit pages' data and operations: every statement about items that a page needs, so the
// route handlers only read inputs, call one of these and render.
#include "catalog/items_internal.h"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb::catalog_detail {

namespace {

// Short local names for the shared money and quantity formatters used in every row below.
std::string money(double v) { return format_money(v); }
std::string qty(double v) { return format_qty(v); }

// Column order matters: item_view reads these by position 0 to 13, and item_list reads its sums
// starting at kItemColumnCount. Adding a column means updating this list, the count and item_view
// together.
const char* kItemColumns =
    "i.id, i.code, i.name, i.barcode, i.uom, i.brand, i.category, i.retail_tmt, i.wholesale_tmt, i.is_service, "
    "i.cover_days, i.active, i.mver, i.external_ref";
constexpr int kItemColumnCount = 14;

// The item's own fields, formatted for a page.
json item_view(SQLite::Statement& st) {
  // A NULL price reads as 0, so an unpriced item shows a formatted zero.
  auto num = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
  // Ids go out as text. Each price appears both formatted for display and as plain number text for
  // form inputs. NULL cover_days and mver become empty text, and a NULL active counts as active.
  return {{"id", std::to_string(st.getColumn(0).getInt64())},
          {"code", st.getColumn(1).getString()},
          {"name", st.getColumn(2).getString()},
          {"barcode", text_of(st.getColumn(3))},
          {"uom", text_of(st.getColumn(4))},
          {"brand", text_of(st.getColumn(5))},
          {"category", text_of(st.getColumn(6))},
          {"retail_tmt", money(num(7))},
          {"wholesale_tmt", money(num(8))},
          {"retail_value", number_text(num(7))},
          {"wholesale_value", number_text(num(8))},
          {"is_service", st.getColumn(9).getInt() == 1},
          {"cover_days", st.getColumn(10).isNull() ? "" : std::to_string(st.getColumn(10).getInt64())},
          {"active", st.getColumn(11).isNull() || st.getColumn(11).getInt() == 1},
          {"mver", st.getColumn(12).isNull() ? "" : std::to_string(st.getColumn(12).getInt64())},
          {"external_ref", text_of(st.getColumn(13))}};
}

// Serializes ids as a JSON array such as [3,7,12] for json_each(:ids); an empty vector gives []
// and so matches no rows.
std::string ids_text(const std::vector<int64_t>& ids) {
  json a = json::array();
  for (auto id : ids) a.push_back(id);
  return a.dump();
}

// Masks the extended result code down to its primary code, so every kind of constraint failure
// (unique, foreign key, check, not null) matches.
bool is_constraint(const SQLite::Exception& e) { return (e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT; }

// The uniqueness refusals name the value the user typed; other integrity failures keep SQLite's text.
[[noreturn]] void refuse_item_conflict(const Context& ctx, const SQLite::Exception& e, const std::string& code,
                                       const std::optional<std::string>& barcode) {
  // Which unique index failed is read from SQLite's message text. A barcode clash is named only
  // when a barcode was actually set.
  const std::string what = e.what();
  if (what.find("item.code") != std::string::npos) throw ctx.refusal(400, "err.item_code_taken", {{"code", code}});
  if (what.find("item.barcode") != std::string::npos && barcode && !barcode->empty())
    throw ctx.refusal(400, "err.barcode_taken", {{"barcode", *barcode}});
  throw HttpError(400, what);
}

}  // namespace

// Active units for pickers, in list order.
json unit_options(Db& db, const std::string& selected) {
  json out = json::array();
  // An empty selection starts as already seen, so no extra entry is appended for it.
  bool seen = selected.empty();
  SQLite::Statement st(db, "SELECT code, name FROM uom WHERE active = 1 ORDER BY sort_order, code");
  while (st.executeStep()) {
    std::string code = st.getColumn(0).getString();
    seen = seen || code == selected;
    out.push_back({{"code", code}, {"name", st.getColumn(1).getString()}, {"selected", code == selected}});
  }
  // An item keeps a unit that was retired (or came from an import): saving the form must not change it.
  if (!seen) out.push_back({{"code", selected}, {"name", selected}, {"selected", true}});
  return out;
}

// An empty q lists every active item with no limit. Otherwise match_items picks up to limit ids,
// barcode equality included, and both queries below keep only those through the same where clause
// and :ids binding.
json item_list(Db& db, const std::string& q, int limit) {
  std::vector<int64_t> ids;
  if (!q.empty()) ids = match_items(db, q, limit, true);

  std::string where = "i.active = 1";
  if (!q.empty()) where += " AND i.id IN (SELECT value FROM json_each(:ids))";
  // Only lots with positive remaining quantity are joined, so on-hand quantity and stock value
  // leave out negative lots. An item with no such lot still appears, with zeros from COALESCE.
  SQLite::Statement st(db, std::string("SELECT ") + kItemColumns +
                               ", COALESCE(SUM(l.qty_remaining), 0), "
                               "COALESCE(SUM(l.qty_remaining * l.unit_cost_tmt), 0),"
                               " COALESCE(SUM(l.qty_remaining * l.unit_cost_usd), 0)"
                               " FROM item i LEFT JOIN lot l ON l.item_id = i.id AND l.qty_remaining > 0 WHERE " +
                               where + " GROUP BY i.id ORDER BY i.name, i.id");
  if (!q.empty()) st.bind(":ids", ids_text(ids));
  json rows = json::array();
  std::map<int64_t, std::size_t> index;
  while (st.executeStep()) {
    json row = item_view(st);
    const double on_hand = st.getColumn(kItemColumnCount).getDouble();
    const double value_tmt = st.getColumn(kItemColumnCount + 1).getDouble();
    const double value_usd = st.getColumn(kItemColumnCount + 2).getDouble();
    // Average cost is value over quantity: 10 units worth 250 give 25. With no stock above
    // EPS_ZERO it shows 0 instead of dividing.
    const bool any = on_hand > EPS_ZERO;
    row["qty"] = qty(on_hand);
    row["has_stock"] = any;
    row["avg_cost_tmt"] = money(any ? value_tmt / on_hand : 0.0);
    row["avg_cost_usd"] = money(any ? value_usd / on_hand : 0.0);
    row["wh_break"] = json::array();
    // Maps each item id to its row position, so the warehouse pass can append to the right row.
    index[st.getColumn(0).getInt64()] = rows.size();
    rows.push_back(std::move(row));
  }

  // Stock per warehouse over all lots, placeholders below zero included.
  json wh_break = json::object();
  std::set<int64_t> warehouses;
  // Here lots of every sign count, so each warehouse shows its net quantity. HAVING drops nets
  // within 1e-9 of zero, for example +5 and -5 in one warehouse.
  SQLite::Statement wb(db, std::string("SELECT l.item_id, w.id, w.code, w.name, SUM(l.qty_remaining) AS q "
                                       "FROM lot l JOIN warehouse w ON w.id = l.warehouse_id "
                                       "JOIN item i ON i.id = l.item_id WHERE ") +
                               where + " GROUP BY l.item_id, w.id HAVING ABS(q) > 1e-9 ORDER BY l.item_id, w.id");
  if (!q.empty()) wb.bind(":ids", ids_text(ids));
  while (wb.executeStep()) {
    const int64_t item_id = wb.getColumn(0).getInt64();
    auto it = index.find(item_id);
    // Items absent from the first result are skipped rather than given a row.
    if (it == index.end()) continue;
    const int64_t wh_id = wb.getColumn(1).getInt64();
    json entry = {{"wh_id", std::to_string(wh_id)},
                  {"code", wb.getColumn(2).getString()},
                  {"name", wb.getColumn(3).getString()},
                  {"qty", qty(wb.getColumn(4).getDouble())}};
    rows[it->second]["wh_break"].push_back(entry);
    // Each entry is stored twice: in the row itself, and in wh_break keyed by the item id as text.
    wh_break[std::to_string(item_id)].push_back(std::move(entry));
    warehouses.insert(wh_id);
  }

  // multi_wh is true when the listed items' stock spans more than one distinct warehouse in total;
  // the count goes out as text.
  return {{"rows", rows},
          {"wh_break", wh_break},
          {"n_wh_with_stock", std::to_string(warehouses.size())},
          {"multi_wh", warehouses.size() > 1}};
}

// Returns nullopt for an unknown id; otherwise only the item's own fields, with no stock figures.
std::optional<json> item_record(Db& db, int64_t item_id) {
  SQLite::Statement st(db, std::string("SELECT ") + kItemColumns + " FROM item i WHERE i.id = ?");
  st.bind(1, item_id);
  if (!st.executeStep()) return std::nullopt;
  return item_view(st);
}

json item_lots(Db& db, int64_t item_id) {
  json lots = json::array();
  {
    // Lists every lot of the item, empty and negative ones included, oldest first. A missing
    // warehouse gives empty text and a missing supplier gives null.
    SQLite::Statement st(db,
                         "SELECT l.id, l.received_at, w.name, p.name, l.qty_received, "
                         "l.qty_remaining, l.unit_cost_tmt, l.unit_cost_usd, l.is_seed, l.purchase_id, l.supplier_id "
                         "FROM lot l LEFT JOIN warehouse w ON w.id = l.warehouse_id "
                         "LEFT JOIN party p ON p.id = l.supplier_id WHERE l.item_id = ? ORDER BY l.received_at, l.id");
    st.bind(1, item_id);
    while (st.executeStep()) {
      const double remaining = st.getColumn(5).isNull() ? 0 : st.getColumn(5).getDouble();
      lots.push_back({{"id", std::to_string(st.getColumn(0).getInt64())},
                      {"received_at", text_of(st.getColumn(1))},
                      {"warehouse_name", text_of(st.getColumn(2))},
                      {"supplier_name", text_or_null(st.getColumn(3))},
                      {"supplier_id",
                       st.getColumn(10).isNull() ? json(nullptr) : json(std::to_string(st.getColumn(10).getInt64()))},
                      {"qty_received", qty(st.getColumn(4).isNull() ? 0 : st.getColumn(4).getDouble())},
                      {"qty_remaining", qty(remaining)},
                      {"open", remaining > EPS_ZERO},
                      {"negative", remaining < -EPS_ZERO},
                      {"unit_cost_tmt", money(st.getColumn(6).isNull() ? 0 : st.getColumn(6).getDouble())},
                      {"unit_cost_value", number_text(st.getColumn(6).isNull() ? 0 : st.getColumn(6).getDouble())},
                      {"unit_cost_usd", money(st.getColumn(7).isNull() ? 0 : st.getColumn(7).getDouble())},
                      {"is_seed", st.getColumn(8).getInt() == 1}});
    }
  }

  return lots;
}

// Covers purchase lines of every status, newest first; reversed ones are flagged but still added
// into both totals.
PurchaseHistory item_purchases(Db& db, int64_t item_id) {
  json purchases = json::array();
  double total_received = 0, total_purchase_value = 0;
  json cost_stats = {{"last_cost_tmt", nullptr},   {"last_cost_usd", nullptr},    {"last_cost_date", nullptr},
                     {"last_supplier", nullptr},   {"last_supplier_id", nullptr}, {"last_purchase_doc", nullptr},
                     {"last_purchase_id", nullptr}};
  // Stays -1 when no line with positive quantity exists; cost_stats then stays all null.
  double last_cost = -1;
  {
    SQLite::Statement st(db,
                         "SELECT p.id, p.doc_no, p.doc_date, p.currency, p.supplier_id, s.name, s.code, w.name, "
                         "pl.qty, pl.unit_cost_ccy, pl.unit_cost_tmt, pl.unit_cost_usd, pl.line_total_tmt, p.status "
                         "FROM purchase_line pl JOIN purchase p ON p.id = pl.purchase_id "
                         "LEFT JOIN party s ON s.id = p.supplier_id LEFT JOIN warehouse w ON w.id = pl.warehouse_id "
                         "WHERE pl.item_id = ? ORDER BY p.doc_date DESC, p.id DESC, pl.id DESC");
    st.bind(1, item_id);
    while (st.executeStep()) {
      auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
      const double line_qty = d(8);
      total_received += line_qty;
      total_purchase_value += d(12);
      json row = {{"purchase_id", std::to_string(st.getColumn(0).getInt64())},
                  {"doc_no", st.getColumn(1).getString()},
                  {"doc_date", text_of(st.getColumn(2))},
                  {"currency", text_of(st.getColumn(3))},
                  {"supplier_id", std::to_string(st.getColumn(4).getInt64())},
                  {"supplier_name", text_of(st.getColumn(5))},
                  {"supplier_code", text_of(st.getColumn(6))},
                  {"warehouse_name", text_of(st.getColumn(7))},
                  {"qty", qty(line_qty)},
                  {"unit_cost_ccy", money(d(9))},
                  {"unit_cost_tmt", money(d(10))},
                  {"unit_cost_usd", money(d(11))},
                  {"line_total_tmt", money(d(12))},
                  {"status", text_of(st.getColumn(13))},
                  {"reversed", text_of(st.getColumn(13)) == "reversed"}};
      // Because rows come newest first, the first line with positive quantity is the latest
      // purchase. Setting last_purchase_id here stops later, older rows from overwriting it.
      if (cost_stats["last_purchase_id"].is_null() && line_qty > 0) {
        last_cost = d(10);
        cost_stats = {{"last_cost_tmt", money(d(10))},          {"last_cost_usd", money(d(11))},
                      {"last_cost_date", row["doc_date"]},      {"last_supplier", row["supplier_name"]},
                      {"last_supplier_id", row["supplier_id"]}, {"last_purchase_doc", row["doc_no"]},
                      {"last_purchase_id", row["purchase_id"]}};
      }
      purchases.push_back(std::move(row));
    }
  }

  return {purchases, cost_stats, total_received, total_purchase_value, last_cost};
}

// Only posted sales count, newest first; the totals add each such line's quantity, line total and
// cost of goods.
SalesHistory item_sales(Db& db, int64_t item_id) {
  json sales = json::array();
  double total_sold = 0, total_sale_value = 0, total_cogs = 0;
  {
    SQLite::Statement st(db,
                         "SELECT s.id, s.doc_no, s.doc_date, s.customer_id, c.name, c.code, w.name, "
                         "sl.qty, sl.unit_price_tmt, sl.discount_tmt, sl.line_total_tmt, sl.line_cogs_tmt "
                         "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
                         "LEFT JOIN party c ON c.id = s.customer_id LEFT JOIN warehouse w ON w.id = sl.warehouse_id "
                         "WHERE sl.item_id = ? AND s.status = 'posted' ORDER "
                         "BY s.doc_date DESC, s.id DESC, sl.id DESC");
    st.bind(1, item_id);
    while (st.executeStep()) {
      auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
      total_sold += d(7);
      total_sale_value += d(10);
      total_cogs += d(11);
      // Gross profit per line is total minus cost: a line of 120 with a cost of 90 gives 30.
      sales.push_back({{"sale_id", std::to_string(st.getColumn(0).getInt64())},
                       {"doc_no", st.getColumn(1).getString()},
                       {"doc_date", text_of(st.getColumn(2))},
                       {"customer_id", std::to_string(st.getColumn(3).getInt64())},
                       {"customer_name", text_of(st.getColumn(4))},
                       {"customer_code", text_of(st.getColumn(5))},
                       {"warehouse_name", text_of(st.getColumn(6))},
                       {"qty", qty(d(7))},
                       {"unit_price_tmt", money(d(8))},
                       {"discount_tmt", money(d(9))},
                       {"line_total_tmt", money(d(10))},
                       {"line_cogs_tmt", money(d(11))},
                       {"line_gp_tmt", money(d(10) - d(11))}});
    }
  }

  return {sales, total_sold, total_sale_value, total_cogs};
}

OnHand item_on_hand(Db& db, int64_t item_id) {
  double on_hand = 0, on_hand_value = 0;
  {
    // On-hand quantity and value at cost count positive lots only, matching item_list's figures.
    SQLite::Statement st(db,
                         "SELECT COALESCE(SUM(qty_remaining), 0), COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) "
                         "FROM lot WHERE item_id = ? AND qty_remaining > 0");
    st.bind(1, item_id);
    st.executeStep();
    on_hand = st.getColumn(0).getDouble();
    on_hand_value = st.getColumn(1).getDouble();
  }
  return {on_hand, on_hand_value};
}

// Returns 0 when the item is missing or its retail price is NULL.
double item_retail(Db& db, int64_t item_id) {
  double retail = 0;
  {
    SQLite::Statement st(db, "SELECT COALESCE(retail_tmt, 0) FROM item WHERE id = ?");
    st.bind(1, item_id);
    if (st.executeStep()) retail = st.getColumn(0).getDouble();
  }
  return retail;
}

// Returns the saved id. With an id it updates that item and keeps its code; without one it inserts
// under next_item_code. An unknown id answers 404 and rolls the transaction back.
int64_t save_item(Db& db, const Context& ctx, const ItemFields& f, std::optional<int64_t> id) {
  // Code, insert and audit row in one write transaction: two saves at the same
  // moment cannot compute the same code, and the audit row exists exactly when the change does.
  return run_posting(db, [&]() -> int64_t {
    std::string code;
    if (id) {
      SQLite::Statement st(db, "SELECT code FROM item WHERE id = ?");
      st.bind(1, *id);
      if (!st.executeStep()) throw ctx.refusal(404, "err.item_not_found");
      code = st.getColumn(0).getString();
    } else {
      code = next_item_code(db);
    }
    // With no barcode given, the item's code doubles as its barcode, so the stored barcode equals
    // the code.
    const std::optional<std::string> barcode = f.barcode ? f.barcode : std::optional<std::string>(code);
    try {
      // The code is bound only on insert, as ?10; on update ?10 is the id, so this never changes
      // an item's code.
      SQLite::Statement st(db, id ? "UPDATE item SET name = ?1, barcode = ?2, uom = ?3, brand = ?4, category = ?5, "
                                    "retail_tmt = ?6, wholesale_tmt = ?7, is_service = ?8, "
                                    "cover_days = ?9 WHERE id = ?10"
                                  : "INSERT INTO item(name, barcode, uom, brand, category, retail_tmt, wholesale_tmt, "
                                    "is_service, cover_days, code) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      st.bind(1, f.name);
      bind_text_or_null(st, 2, barcode);
      st.bind(3, f.uom);
      bind_text_or_null(st, 4, f.brand);
      bind_text_or_null(st, 5, f.category);
      st.bind(6, f.retail);
      st.bind(7, f.wholesale);
      st.bind(8, f.is_service ? 1 : 0);
      if (f.cover_days)
        st.bind(9, *f.cover_days);
      else
        st.bind(9);
      if (id)
        st.bind(10, *id);
      else
        st.bind(10, code);
      st.exec();
    } catch (const SQLite::Exception& e) {
      // Non-constraint errors propagate unchanged; constraint failures become a 400 refusal.
      if (!is_constraint(e)) throw;
      refuse_item_conflict(ctx, e, code, barcode);
    }
    // last_insert_id is read before audit_action writes its own row.
    const int64_t row_id = id ? *id : last_insert_id(db);
    audit_action(db, ctx, id ? "update" : "insert", "item", row_id, "");
    return row_id;
  });
}

// Both prices start at 0, the item is active and not a service, and the barcode defaults to the
// code. Returns the new id, code, name and unit.
json quick_create_item(Db& db, const Context& ctx, const QuickItem& in) {
  return run_posting(db, [&] {
    const std::string code = next_item_code(db);
    const std::string barcode = in.barcode.value_or(code);
    try {
      SQLite::Statement st(db,
                           "INSERT INTO item(code, name, barcode, uom, brand, category, retail_tmt, wholesale_tmt, "
                           "is_service, active) VALUES(?, ?, ?, ?, ?, ?, 0, 0, 0, 1)");
      st.bind(1, code);
      st.bind(2, in.name);
      st.bind(3, barcode);
      st.bind(4, in.uom);
      bind_text_or_null(st, 5, in.brand);
      bind_text_or_null(st, 6, in.category);
      st.exec();
    } catch (const SQLite::Exception& e) {
      if (!is_constraint(e)) throw;
      // Any constraint failure here answers 400 with SQLite's own text, not the named refusals
      // save_item gives.
      throw HttpError(400, std::string("Could not save: ") + e.what());
    }
    const int64_t id = last_insert_id(db);
    audit_action(db, ctx, "item_create_api", "item", id, code);
    return json{{"id", id}, {"code", code}, {"name", in.name}, {"uom", in.uom}};
  });
}

void delete_item(Db& db, const Context& ctx, int64_t iid) {
  run_posting(db, [&] {
    std::string code, name;
    {
      SQLite::Statement st(db, "SELECT code, name FROM item WHERE id = ?");
      st.bind(1, iid);
      if (!st.executeStep()) throw ctx.refusal(404, "err.item_not_found");
      code = st.getColumn(0).getString();
      name = st.getColumn(1).getString();
    }
    // Counts each kind of reference, giving text like "3 lot(s), 1 sale line(s)"; any nonzero
    // count stops the delete.
    const std::string list = reference_list(db, iid,
                                            {{"SELECT COUNT(*) FROM lot WHERE item_id = ?", "lot(s)"},
                                             {"SELECT COUNT(*) FROM sale_line WHERE item_id = ?", "sale line(s)"},
                                             {"SELECT COUNT(*) FROM purchase_line WHERE item_id = ?", "purchase line(s)"},
                                             {"SELECT COUNT(*) FROM customer_order_line WHERE item_id = ?", "order line(s)"}});
    if (!list.empty())
      throw HttpError(400, "Can't delete \xE2\x80\x94 references exist: " + list +
                               ". Deactivate the item instead (it stays in history but won't appear in POS).");
    // Transfer, count and return lines are left to the foreign keys:
    // their refusal rolls this transaction back and answers 400 with the database's text.
    SQLite::Statement del(db, "DELETE FROM item WHERE id = ?");
    del.bind(1, iid);
    del.exec();
    // The audit note keeps the code and name, because the row itself is gone.
    audit_action(db, ctx, "delete", "item", iid, code + " " + name);
  });
}

// Sets active to 0 and leaves all history rows as they are; item_list then omits the item.
void deactivate_item(Db& db, const Context& ctx, int64_t iid) {
  run_posting(db, [&] {
    SQLite::Statement st(db, "UPDATE item SET active = 0 WHERE id = ?");
    st.bind(1, iid);
    st.exec();
    audit_action(db, ctx, "deactivate", "item", iid, "");
  });
}

void reset_all_prices(Db& db, const Context& ctx) {
  run_posting(db, [&] {
    // n is the number of rows the update changed and goes into the audit note; the audit row uses
    // id 0 because it covers every item.
    const int n = db.exec("UPDATE item SET retail_tmt = 0, wholesale_tmt = 0");
    audit_action(db, ctx, "bulk_reset_prices", "item", 0, std::to_string(n) + " items");
  });
}

json unit_rows(Db& db) {
  json rows = json::array();
  SQLite::Statement st(db, "SELECT code, name, category, sort_order, active FROM uom ORDER BY sort_order, code");
  while (st.executeStep()) {
    // form_id comes from the row's position (uom-row-0, uom-row-1, …), tying each row to its own
    // form on the page.
    rows.push_back({{"form_id", "uom-row-" + std::to_string(rows.size())},
                    {"code", st.getColumn(0).getString()},
                    {"name", st.getColumn(1).getString()},
                    {"category", text_of(st.getColumn(2))},
                    {"sort_order", st.getColumn(3).isNull() ? "0" : std::to_string(st.getColumn(3).getInt64())},
                    {"active", st.getColumn(4).getInt() == 1}});
  }
  return rows;
}

// Inserts or updates keyed on code: saving an existing code rewrites its name, category, order and
// active flag.
void save_unit(Db& db, const UnitFields& u) {
  SQLite::Statement st(db,
                       "INSERT INTO uom(code, name, category, sort_order, active) VALUES(?, ?, ?, ?, ?) "
                       "ON CONFLICT(code) DO UPDATE SET name = excluded.name, category = excluded.category, "
                       "sort_order = excluded.sort_order, active = excluded.active");
  st.bind(1, u.code);
  st.bind(2, u.name);
  bind_text_or_null(st, 3, u.category);
  st.bind(4, u.sort_order);
  st.bind(5, u.active ? 1 : 0);
  st.exec();
}

}  // namespace qb::catalog_detail

namespace qb {

// ---- Selling prices --------------------------------------------------------------------------

int apply_item_price_updates(Db& db, const std::vector<PriceUpdate>& updates, std::optional<int64_t> user_id,
                             std::string_view source) {
  // A set, so an item listed twice counts once in the result, although each of its moving updates
  // is written and audited.
  std::set<int64_t> changed;
  SQLite::Statement read(db, "SELECT retail_tmt, wholesale_tmt FROM item WHERE id = ?");
  SQLite::Statement write(db, "UPDATE item SET retail_tmt = ?, wholesale_tmt = ? WHERE id = ?");
  for (const auto& u : updates) {
    read.reset();
    read.bind(1, u.item_id);
    if (!read.executeStep()) continue;
    // NULL stored prices read as 0. Both prices are written back together, so a NULL one becomes 0
    // when the other moves.
    double retail = read.getColumn(0).isNull() ? 0 : read.getColumn(0).getDouble();
    double wholesale = read.getColumn(1).isNull() ? 0 : read.getColumn(1).getDouble();
    bool moved = false;
    // A price moves only when it is given, finite and differs from the stored one by more than
    // EPS_ZERO; NaN and infinity are ignored.
    if (u.retail && std::isfinite(*u.retail) && std::fabs(*u.retail - retail) > EPS_ZERO) {
      retail = *u.retail;
      moved = true;
    }
    if (u.wholesale && std::isfinite(*u.wholesale) && std::fabs(*u.wholesale - wholesale) > EPS_ZERO) {
      wholesale = *u.wholesale;
      moved = true;
    }
    if (!moved) continue;
    write.reset();
    write.bind(1, retail);
    write.bind(2, wholesale);
    write.bind(3, u.item_id);
    write.exec();
    // One audit row per written update, noting the source and the user id, which may be absent.
    write_audit(db, user_id, "price_update", "item", u.item_id, "via " + std::string(source));
    changed.insert(u.item_id);
  }
  return static_cast<int>(changed.size());
}

}  // namespace qb
