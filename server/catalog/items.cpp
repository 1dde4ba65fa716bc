// Items: the list, the item form and its history, save, quick-create, delete, deactivate, the bulk
// price reset, the JSON search and the selling-price update purchases call.
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>

#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/common.h"
#include "catalog/routes.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

using namespace catalog_detail;

namespace {

constexpr int kListLimit = 1000;

std::string money(double v) { return format_money(v); }
std::string qty(double v) { return format_qty(v); }

const char* kItemColumns =
    "i.id, i.code, i.name, i.barcode, i.uom, i.brand, i.category, i.retail_tmt, i.wholesale_tmt, i.is_service, "
    "i.cover_days, i.active, i.mver, i.external_ref";
constexpr int kItemColumnCount = 14;

// The item's own fields, formatted for a page.
json item_view(SQLite::Statement& st) {
  auto num = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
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

std::string ids_text(const std::vector<int64_t>& ids) {
  json a = json::array();
  for (auto id : ids) a.push_back(id);
  return a.dump();
}

// Active units for pickers, in list order.
json unit_options(Db& db, const std::string& selected) {
  json out = json::array();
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

// ---- GET /items ------------------------------------------------------------------------------

Response items_page(Context& ctx) {
  const std::string q = trim(ctx.query_or("q"));
  Db db = ctx.connect();

  std::vector<int64_t> ids;
  if (!q.empty()) ids = match_items(db, q, kListLimit, true);

  std::string where = "i.active = 1";
  if (!q.empty()) where += " AND i.id IN (SELECT value FROM json_each(:ids))";
  SQLite::Statement st(db, std::string("SELECT ") + kItemColumns +
                               ", COALESCE(SUM(l.qty_remaining), 0), COALESCE(SUM(l.qty_remaining * l.unit_cost_tmt), 0),"
                               " COALESCE(SUM(l.qty_remaining * l.unit_cost_usd), 0)"
                               " FROM item i LEFT JOIN lot l ON l.item_id = i.id AND l.qty_remaining > 0"
                               " WHERE " + where + " GROUP BY i.id ORDER BY i.name, i.id");
  if (!q.empty()) st.bind(":ids", ids_text(ids));
  json rows = json::array();
  std::map<int64_t, std::size_t> index;
  while (st.executeStep()) {
    json row = item_view(st);
    const double on_hand = st.getColumn(kItemColumnCount).getDouble();
    const double value_tmt = st.getColumn(kItemColumnCount + 1).getDouble();
    const double value_usd = st.getColumn(kItemColumnCount + 2).getDouble();
    const bool any = on_hand > EPS_ZERO;
    row["qty"] = qty(on_hand);
    row["has_stock"] = any;
    row["avg_cost_tmt"] = money(any ? value_tmt / on_hand : 0.0);
    row["avg_cost_usd"] = money(any ? value_usd / on_hand : 0.0);
    row["wh_break"] = json::array();
    index[st.getColumn(0).getInt64()] = rows.size();
    rows.push_back(std::move(row));
  }

  // Stock per warehouse over all lots, placeholders below zero included.
  json wh_break = json::object();
  std::set<int64_t> warehouses;
  SQLite::Statement wb(db, std::string("SELECT l.item_id, w.id, w.code, w.name, SUM(l.qty_remaining) AS q "
                                       "FROM lot l JOIN warehouse w ON w.id = l.warehouse_id "
                                       "JOIN item i ON i.id = l.item_id WHERE ") +
                               where + " GROUP BY l.item_id, w.id HAVING ABS(q) > 1e-9 ORDER BY l.item_id, w.id");
  if (!q.empty()) wb.bind(":ids", ids_text(ids));
  while (wb.executeStep()) {
    const int64_t item_id = wb.getColumn(0).getInt64();
    auto it = index.find(item_id);
    if (it == index.end()) continue;
    const int64_t wh_id = wb.getColumn(1).getInt64();
    json entry = {{"wh_id", std::to_string(wh_id)},
                  {"code", wb.getColumn(2).getString()},
                  {"name", wb.getColumn(3).getString()},
                  {"qty", qty(wb.getColumn(4).getDouble())}};
    rows[it->second]["wh_break"].push_back(entry);
    wh_break[std::to_string(item_id)].push_back(std::move(entry));
    warehouses.insert(wh_id);
  }

  return ctx.render("items.html", {{"title", ctx.t("items.title")},
                                   {"rows", rows},
                                   {"wh_break", wh_break},
                                   {"n_wh_with_stock", std::to_string(warehouses.size())},
                                   {"multi_wh", warehouses.size() > 1},
                                   {"q", q},
                                   {"can_edit", is_manager(ctx)}});
}

// ---- POST /items/reset-prices ----------------------------------------------------------------

Response reset_prices(Context& ctx) {
  Db db = ctx.connect();
  run_posting(db, [&] {
    const int n = db.exec("UPDATE item SET retail_tmt = 0, wholesale_tmt = 0");
    audit_action(db, ctx, "bulk_reset_prices", "item", 0, std::to_string(n) + " items");
  });
  return Response::redirect("/items");
}

// ---- GET /items/new, GET /items/{item_id} ----------------------------------------------------

Response item_new(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("item_edit.html", {{"title", ctx.t("ie.new_title")},
                                       {"item", nullptr},
                                       {"uoms", unit_options(db, "pcs")},
                                       {"lots", json::array()},
                                       {"purchases", json::array()},
                                       {"sales", json::array()},
                                       {"stats", nullptr},
                                       {"cost_stats", nullptr}});
}

Response item_edit(Context& ctx) {
  const int64_t item_id = ctx.path_int("item_id");
  Db db = ctx.connect();
  json item;
  {
    SQLite::Statement st(db, std::string("SELECT ") + kItemColumns + " FROM item i WHERE i.id = ?");
    st.bind(1, item_id);
    if (!st.executeStep()) throw HttpError(404, "Item not found");
    item = item_view(st);
  }

  json lots = json::array();
  {
    SQLite::Statement st(db,
                         "SELECT l.id, l.received_at, w.name, p.name, l.qty_received, l.qty_remaining, l.unit_cost_tmt, "
                         "l.unit_cost_usd, l.is_seed, l.purchase_id, l.supplier_id "
                         "FROM lot l LEFT JOIN warehouse w ON w.id = l.warehouse_id "
                         "LEFT JOIN party p ON p.id = l.supplier_id "
                         "WHERE l.item_id = ? ORDER BY l.received_at, l.id");
    st.bind(1, item_id);
    while (st.executeStep()) {
      const double remaining = st.getColumn(5).isNull() ? 0 : st.getColumn(5).getDouble();
      lots.push_back({{"id", std::to_string(st.getColumn(0).getInt64())},
                      {"received_at", text_of(st.getColumn(1))},
                      {"warehouse_name", text_of(st.getColumn(2))},
                      {"supplier_name", text_or_null(st.getColumn(3))},
                      {"supplier_id", st.getColumn(10).isNull() ? json(nullptr) : json(std::to_string(st.getColumn(10).getInt64()))},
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

  json purchases = json::array();
  double total_received = 0, total_purchase_value = 0;
  json cost_stats = {{"last_cost_tmt", nullptr},   {"last_cost_usd", nullptr},   {"last_cost_date", nullptr},
                     {"last_supplier", nullptr},   {"last_supplier_id", nullptr}, {"last_purchase_doc", nullptr},
                     {"last_purchase_id", nullptr}};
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
      if (cost_stats["last_purchase_id"].is_null() && line_qty > 0) {
        last_cost = d(10);
        cost_stats = {{"last_cost_tmt", money(d(10))},
                      {"last_cost_usd", money(d(11))},
                      {"last_cost_date", row["doc_date"]},
                      {"last_supplier", row["supplier_name"]},
                      {"last_supplier_id", row["supplier_id"]},
                      {"last_purchase_doc", row["doc_no"]},
                      {"last_purchase_id", row["purchase_id"]}};
      }
      purchases.push_back(std::move(row));
    }
  }

  json sales = json::array();
  double total_sold = 0, total_sale_value = 0, total_cogs = 0;
  {
    SQLite::Statement st(db,
                         "SELECT s.id, s.doc_no, s.doc_date, s.customer_id, c.name, c.code, w.name, "
                         "sl.qty, sl.unit_price_tmt, sl.discount_tmt, sl.line_total_tmt, sl.line_cogs_tmt "
                         "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
                         "LEFT JOIN party c ON c.id = s.customer_id LEFT JOIN warehouse w ON w.id = sl.warehouse_id "
                         "WHERE sl.item_id = ? AND s.status = 'posted' ORDER BY s.doc_date DESC, s.id DESC, sl.id DESC");
    st.bind(1, item_id);
    while (st.executeStep()) {
      auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
      total_sold += d(7);
      total_sale_value += d(10);
      total_cogs += d(11);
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

  double on_hand = 0, on_hand_value = 0;
  {
    SQLite::Statement st(db,
                         "SELECT COALESCE(SUM(qty_remaining), 0), COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) "
                         "FROM lot WHERE item_id = ? AND qty_remaining > 0");
    st.bind(1, item_id);
    st.executeStep();
    on_hand = st.getColumn(0).getDouble();
    on_hand_value = st.getColumn(1).getDouble();
  }
  cost_stats["on_hand_qty"] = qty(on_hand);
  cost_stats["on_hand_value_tmt"] = money(on_hand_value);
  cost_stats["avg_cost_on_hand_tmt"] = on_hand > EPS_ZERO ? json(money(on_hand_value / on_hand)) : json(nullptr);

  json stats = {{"total_received", qty(total_received)},
                {"total_sold", qty(total_sold)},
                {"total_purchase_value_tmt", money(total_purchase_value)},
                {"total_sale_value_tmt", money(total_sale_value)},
                {"total_cogs_tmt", money(total_cogs)},
                {"gross_profit_tmt", money(total_sale_value - total_cogs)},
                {"gross_profit_negative", total_sale_value - total_cogs < -EPS_MONEY / 2}};

  double retail = 0;
  {
    SQLite::Statement st(db, "SELECT COALESCE(retail_tmt, 0) FROM item WHERE id = ?");
    st.bind(1, item_id);
    if (st.executeStep()) retail = st.getColumn(0).getDouble();
  }
  const bool below_cost = last_cost >= 0 && retail > 0 && retail + EPS_ZERO < last_cost;

  const std::string uom = item["uom"].get<std::string>();
  return ctx.render("item_edit.html", {{"title", ctx.t("ie.edit_title")},
                                       {"item", item},
                                       {"uoms", unit_options(db, uom)},
                                       {"lots", lots},
                                       {"purchases", purchases},
                                       {"sales", sales},
                                       {"stats", stats},
                                       {"cost_stats", cost_stats},
                                       {"below_cost", below_cost}});
}

// ---- POST /items/save ------------------------------------------------------------------------

struct ItemFields {
  std::string name;
  std::optional<std::string> barcode, brand, category;
  std::string uom;
  double retail = 0, wholesale = 0;
  bool is_service = false;
  std::optional<int64_t> cover_days;
};

// The uniqueness refusals name the value the user typed; other integrity failures keep SQLite's text.
[[noreturn]] void refuse_item_conflict(const SQLite::Exception& e, const std::string& code,
                                       const std::optional<std::string>& barcode) {
  const std::string what = e.what();
  if (what.find("item.code") != std::string::npos)
    throw HttpError(400, "Item code '" + code + "' is already used by another item. Pick a unique code.");
  if (what.find("item.barcode") != std::string::npos && barcode && !barcode->empty())
    throw HttpError(400, "Barcode '" + *barcode +
                             "' is already used by another item. Pick a unique barcode, or clear the field to leave it empty.");
  throw HttpError(400, what);
}

bool is_constraint(const SQLite::Exception& e) { return (e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT; }

Response item_save(Context& ctx) {
  ItemFields f;
  f.name = trim(ctx.form_or("name"));
  if (f.name.empty()) throw HttpError(400, "Name required");
  f.barcode = blank_null(ctx.form_or("barcode"));
  f.brand = blank_null(ctx.form_or("brand"));
  f.category = blank_null(ctx.form_or("category"));
  f.uom = trim(ctx.form_or("uom", "pcs"));
  if (f.uom.empty()) f.uom = "pcs";
  f.retail = form_number(ctx, "retail_tmt", 0);
  f.wholesale = form_number(ctx, "wholesale_tmt", 0);
  f.is_service = truthy(ctx.form_or("is_service"));
  if (auto days = parse_int(ctx.form_or("cover_days"))) f.cover_days = *days;
  const std::string id_text = trim(ctx.form_or("id"));
  std::optional<int64_t> id;
  if (!id_text.empty()) {
    auto v = parse_int(id_text);
    if (!v) throw HttpError(422, "id must be an integer");
    id = *v;
  }

  Db db = ctx.connect();
  // Code, insert and audit row in one write transaction: two saves at the same moment cannot
  // compute the same code, and the audit row exists exactly when the change does.
  const int64_t saved_id = run_posting(db, [&]() -> int64_t {
    std::string code;
    if (id) {
      SQLite::Statement st(db, "SELECT code FROM item WHERE id = ?");
      st.bind(1, *id);
      if (!st.executeStep()) throw HttpError(404, "Item not found");
      code = st.getColumn(0).getString();
    } else {
      code = next_item_code(db);
    }
    const std::optional<std::string> barcode = f.barcode ? f.barcode : std::optional<std::string>(code);
    try {
      SQLite::Statement st(db, id ? "UPDATE item SET name = ?1, barcode = ?2, uom = ?3, brand = ?4, category = ?5, "
                                    "retail_tmt = ?6, wholesale_tmt = ?7, is_service = ?8, cover_days = ?9 WHERE id = ?10"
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
      if (f.cover_days) st.bind(9, *f.cover_days);
      else st.bind(9);
      if (id) st.bind(10, *id);
      else st.bind(10, code);
      st.exec();
    } catch (const SQLite::Exception& e) {
      if (!is_constraint(e)) throw;
      refuse_item_conflict(e, code, barcode);
    }
    const int64_t row_id = id ? *id : last_insert_id(db);
    audit_action(db, ctx, id ? "update" : "insert", "item", row_id, "");
    return row_id;
  });
  ctx.flash(ctx.t("flash.item_saved"));
  return Response::redirect("/items/" + std::to_string(saved_id));
}

// ---- POST /api/items/create ------------------------------------------------------------------

Response item_quick_create(Context& ctx) {
  const json& body = ctx.body_json();
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  const std::string name = trim(json_text(body, "name"));
  if (name.empty()) throw HttpError(400, "name required");
  std::string uom = lower(trim(json_text(body, "uom")));
  if (uom.empty()) uom = "pcs";
  const auto barcode_in = blank_null(json_text(body, "barcode"));
  const auto brand = blank_null(json_text(body, "brand"));
  const auto category = blank_null(json_text(body, "category"));

  Db db = ctx.connect();
  return run_posting(db, [&] {
    const std::string code = next_item_code(db);
    const std::string barcode = barcode_in.value_or(code);
    try {
      SQLite::Statement st(db,
                           "INSERT INTO item(code, name, barcode, uom, brand, category, retail_tmt, wholesale_tmt, "
                           "is_service, active) VALUES(?, ?, ?, ?, ?, ?, 0, 0, 0, 1)");
      st.bind(1, code);
      st.bind(2, name);
      st.bind(3, barcode);
      st.bind(4, uom);
      bind_text_or_null(st, 5, brand);
      bind_text_or_null(st, 6, category);
      st.exec();
    } catch (const SQLite::Exception& e) {
      if (!is_constraint(e)) throw;
      throw HttpError(400, std::string("Could not save: ") + e.what());
    }
    const int64_t id = last_insert_id(db);
    audit_action(db, ctx, "item_create_api", "item", id, code);
    return Response::json_body({{"id", id}, {"code", code}, {"name", name}, {"uom", uom}});
  });
}

// ---- POST /items/{iid}/delete, /items/{iid}/deactivate ----------------------------------------

Response item_delete(Context& ctx) {
  const int64_t iid = ctx.path_int("iid");
  Db db = ctx.connect();
  run_posting(db, [&] {
    std::string code, name;
    {
      SQLite::Statement st(db, "SELECT code, name FROM item WHERE id = ?");
      st.bind(1, iid);
      if (!st.executeStep()) throw HttpError(404, "Item not found");
      code = st.getColumn(0).getString();
      name = st.getColumn(1).getString();
    }
    struct Ref {
      const char* sql;
      const char* label;
    };
    static const Ref refs[] = {{"SELECT COUNT(*) FROM lot WHERE item_id = ?", "lot(s)"},
                               {"SELECT COUNT(*) FROM sale_line WHERE item_id = ?", "sale line(s)"},
                               {"SELECT COUNT(*) FROM purchase_line WHERE item_id = ?", "purchase line(s)"}};
    std::string list;
    for (const auto& r : refs) {
      SQLite::Statement st(db, r.sql);
      st.bind(1, iid);
      st.executeStep();
      const int64_t n = st.getColumn(0).getInt64();
      if (n == 0) continue;
      if (!list.empty()) list += ", ";
      list += std::to_string(n) + " " + r.label;
    }
    if (!list.empty())
      throw HttpError(400, "Can't delete \xE2\x80\x94 references exist: " + list +
                               ". Deactivate the item instead (it stays in history but won't appear in POS).");
    // Order, transfer, count and return lines are left to the foreign keys: their refusal rolls
    // this transaction back and answers 400 with the database's text.
    SQLite::Statement del(db, "DELETE FROM item WHERE id = ?");
    del.bind(1, iid);
    del.exec();
    audit_action(db, ctx, "delete", "item", iid, code + " " + name);
  });
  ctx.flash(ctx.t("flash.item_deleted"));
  return Response::redirect("/items");
}

Response item_deactivate(Context& ctx) {
  const int64_t iid = ctx.path_int("iid");
  Db db = ctx.connect();
  run_posting(db, [&] {
    SQLite::Statement st(db, "UPDATE item SET active = 0 WHERE id = ?");
    st.bind(1, iid);
    st.exec();
    audit_action(db, ctx, "deactivate", "item", iid, "");
  });
  ctx.flash(ctx.t("flash.deactivated"));
  return Response::redirect("/items/" + std::to_string(iid));
}

// ---- GET /api/items/search -------------------------------------------------------------------

Response item_search(Context& ctx) {
  const std::string q = trim(ctx.query_or("q"));
  const std::string barcode = trim(ctx.query_or("barcode"));
  const int64_t wh = query_integer(ctx, "wh", 0);
  Db db = ctx.connect();
  return Response::json_body(search_items(db, q, barcode, wh));
}

}  // namespace

// ---- Selling prices --------------------------------------------------------------------------

int apply_item_price_updates(Db& db, const std::vector<PriceUpdate>& updates, std::optional<int64_t> user_id,
                             std::string_view source) {
  std::set<int64_t> changed;
  SQLite::Statement read(db, "SELECT retail_tmt, wholesale_tmt FROM item WHERE id = ?");
  SQLite::Statement write(db, "UPDATE item SET retail_tmt = ?, wholesale_tmt = ? WHERE id = ?");
  for (const auto& u : updates) {
    read.reset();
    read.bind(1, u.item_id);
    if (!read.executeStep()) continue;
    double retail = read.getColumn(0).isNull() ? 0 : read.getColumn(0).getDouble();
    double wholesale = read.getColumn(1).isNull() ? 0 : read.getColumn(1).getDouble();
    bool moved = false;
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
    write_audit(db, user_id, "price_update", "item", u.item_id, "via " + std::string(source));
    changed.insert(u.item_id);
  }
  return static_cast<int>(changed.size());
}

void install_item_routes(Router& r) {
  r.get("/items", items_page, {signed_in()});
  r.post("/items/reset-prices", reset_prices, {role(MANAGEMENT)});
  r.get("/items/new", item_new, {role(MANAGEMENT)});
  r.get("/items/{item_id:int}", item_edit, {role(MANAGEMENT)});
  r.post("/items/save", item_save, {role(MANAGEMENT)});
  r.post("/items/{iid:int}/delete", item_delete, {role(MANAGEMENT)});
  r.post("/items/{iid:int}/deactivate", item_deactivate, {role(MANAGEMENT)});
  r.get("/api/items/search", item_search, {signed_in(), sections({"sales", "warehouse"})});
  r.post("/api/items/create", item_quick_create, {role(MANAGEMENT), sections({"warehouse"})});
}

}  // namespace qb
