// Purchase pages: the list, the receive/edit screen, saving (JSON), the detail page and voiding.
#include <algorithm>
#include <cmath>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "store/store.h"

namespace qb::purchasing {

namespace {

constexpr int kListLimit = 200;

std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

bool can_post(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return false;
  const std::string role = u->value("role", "");
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), role) != MANAGEMENT.end();
}

Db connect_purchasing(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// ---- JSON body fields ------------------------------------------------------------------------

bool blank(const json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

// A number sent as a JSON number or as text; none when absent or blank.
std::optional<double> number_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || blank(*it)) return std::nullopt;
  if (it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v)) return v;
  } else if (it->is_string()) {
    if (auto v = parse_number(trim(it->get<std::string>()))) return v;
  }
  throw HttpError(400, std::string(key) + " must be a number");
}

// A row id sent as a whole JSON number or as text; none when absent, blank or 0.
std::optional<int64_t> id_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || blank(*it)) return std::nullopt;
  std::optional<int64_t> v;
  if (it->is_number_integer()) {
    v = it->get<int64_t>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) v = static_cast<int64_t>(d);
  } else if (it->is_string()) {
    if (auto n = parse_int(trim(it->get<std::string>()))) v = *n;
  }
  if (!v) throw HttpError(400, std::string(key) + " must be a whole number");
  if (*v == 0) return std::nullopt;
  return v;
}

std::string text_field(const json& obj, const char* key, std::string fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw HttpError(400, std::string(key) + " must be text");
  return it->get<std::string>();
}

// ---- GET /purchases --------------------------------------------------------------------------

Response purchases_page(Context& ctx) {
  Db db = connect_purchasing(ctx);
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.currency, p.total_tmt, p.paid_tmt, p.status, "
                      "p.supplier_id, pt.name, pt.code, (SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = "
                      "p.id) FROM purchase p LEFT JOIN party pt ON pt.id = p.supplier_id ORDER BY p.id DESC LIMIT ?");
  q.bind(1, kListLimit);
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
  return ctx.render("purchases.html", {{"title", ctx.t("purch.title")},
                                       {"rows", rows},
                                       {"can_post", can_post(ctx)},
                                       {"primary", currency_config(db).primary}});
}

// ---- GET /purchases/new ----------------------------------------------------------------------

json edit_data_for(Db& db, int64_t purchase_id) {
  auto found = load_purchase(db, purchase_id);
  if (!found) throw HttpError(404, "Purchase not found");
  const PurchaseRow& p = *found;
  if (p.status == "reversed") throw HttpError(400, p.doc_no + " is already voided.");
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

Response purchase_new(Context& ctx) {
  const std::string edit_text = trim(ctx.query_or("edit_purchase", "0"));
  auto edit_id = parse_int(edit_text.empty() ? "0" : edit_text);
  if (!edit_id) throw HttpError(400, "edit_purchase must be a whole number");

  Db db = connect_purchasing(ctx);
  json edit_data = nullptr;
  int64_t keep_supplier = 0;
  if (*edit_id != 0) {
    edit_data = edit_data_for(db, *edit_id);
    keep_supplier = edit_data["supplier_id"].get<int64_t>();
  }

  json suppliers = json::array();
  {
    // The supplier of the purchase being edited stays choosable even if it was deactivated since.
    SQLite::Statement q(db,
                        "SELECT id, code, name FROM party WHERE (type IN ('S', 'B') AND COALESCE(active, 1) = 1) "
                        "OR id = ? ORDER BY name, id");
    q.bind(1, keep_supplier);
    while (q.executeStep())
      suppliers.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                           {"code", text_or_empty(q.getColumn(1))},
                           {"name", text_or_empty(q.getColumn(2))}});
  }
  json warehouses = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 "
                        "AND COALESCE(in_transit, 0) = 0 ORDER BY id");
    while (q.executeStep())
      warehouses.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                            {"code", text_or_empty(q.getColumn(1))},
                            {"name", text_or_empty(q.getColumn(2))}});
  }
  json accounts = json::array();
  for (const auto& a : accounts_for_picker(db))
    accounts.push_back({{"id", std::to_string(a.id)},
                        {"code", a.code},
                        {"name", a.name},
                        {"kind", a.kind},
                        {"currency", a.currency},
                        {"balance_tmt", format_money(a.balance_tmt)},
                        {"balance", number_text(a.balance_tmt)}});
  json uoms = json::array();
  {
    SQLite::Statement q(db, "SELECT code, name, category FROM uom WHERE COALESCE(active, 1) = 1 ORDER BY sort_order, code");
    while (q.executeStep())
      uoms.push_back({{"code", text_or_empty(q.getColumn(0))},
                      {"name", text_or_empty(q.getColumn(1))},
                      {"category", text_or_empty(q.getColumn(2))}});
  }
  const CurrencyConfig cfg = currency_config(db);
  const bool editing = !edit_data.is_null();
  return ctx.render("purchase_new.html",
                    {{"title", editing ? edit_data["doc_no"].get<std::string>() : ctx.t("purch.new")},
                     {"suppliers", suppliers},
                     {"warehouses", warehouses},
                     {"accounts", accounts},
                     {"uoms", uoms},
                     {"edit_data", edit_data},
                     {"editing", editing},
                     {"edit_json", editing ? edit_data.dump(-1, ' ', false, json::error_handler_t::replace) : ""},
                     {"can_post", can_post(ctx)},
                     {"primary", cfg.primary},
                     {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)},
                     {"fx_today", number_text(secondary_rate(db))},
                     {"today", today_date()}});
}

// ---- POST /purchases/save --------------------------------------------------------------------

struct SaveRequest {
  PurchaseInput purchase;
  std::vector<PriceUpdate> prices;
  std::optional<int64_t> replace_id;
};

SaveRequest read_save_request(const json& body) {
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  auto lines_it = body.find("lines");
  if (lines_it == body.end() || !lines_it->is_array() || lines_it->empty()) throw HttpError(400, "No lines");

  SaveRequest out;
  PurchaseInput& in = out.purchase;
  auto supplier = id_field(body, "supplier_id");
  if (!supplier) throw HttpError(400, "Üpjün edijini saýlaň / pick a supplier.");
  in.supplier_id = *supplier;
  const std::string date = trim(text_field(body, "doc_date"));
  if (date.empty()) {
    in.doc_date = today_date();
  } else {
    auto d = parse_date(date);
    if (!d) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
    in.doc_date = *d;
  }
  in.currency = trim(text_field(body, "currency", "TMT"));
  if (in.currency.empty()) in.currency = "TMT";
  in.fx_rate = number_field(body, "fx_rate").value_or(1.0);
  in.paid_tmt = number_field(body, "paid_tmt").value_or(0.0);
  in.pay_account_id = id_field(body, "pay_account_id");
  in.notes = text_field(body, "notes");
  for (const auto& line : *lines_it) {
    if (!line.is_object()) throw HttpError(400, "Each line must be an object");
    auto item = id_field(line, "item_id");
    if (!item) throw HttpError(400, "Each line needs an item_id");
    auto wh = id_field(line, "warehouse_id");
    if (!wh) throw HttpError(400, "Each line needs a warehouse_id");
    auto qty = number_field(line, "qty");
    if (!qty) throw HttpError(400, "Mukdar 0-dan uly bolmaly / quantity must be > 0.");
    in.lines.push_back({.item_id = *item, .warehouse_id = *wh, .qty = *qty,
                        .unit_cost = number_field(line, "unit_cost").value_or(0.0)});
    PriceUpdate price{.item_id = *item, .retail = number_field(line, "retail"),
                      .wholesale = number_field(line, "wholesale")};
    if (price.retail || price.wholesale) out.prices.push_back(price);
  }
  out.replace_id = id_field(body, "replace_purchase_id");
  return out;
}

Response purchase_save(Context& ctx) {
  const SaveRequest req = read_save_request(ctx.body_json());
  const auto user = acting_user_id(ctx);
  Db db = connect_purchasing(ctx);
  const PurchaseCreated made = run_posting(db, [&] {
    // The old purchase goes first, so its payment no longer weighs on the account.
    if (req.replace_id) delete_purchase_in_tx(db, ctx.db, *req.replace_id, user, "replace");
    PurchaseCreated created = create_purchase_in_tx(db, ctx.db, user, req.purchase);
    for (const auto& p : req.prices)
      if ((p.retail && *p.retail < 0) || (p.wholesale && *p.wholesale < 0))
        throw HttpError(400, "Sell price cannot be negative");
    apply_item_price_updates(db, req.prices, user, "purchase");
    return created;
  });
  ctx.flash(ctx.t("flash.purchase_saved"));
  return Response::json_body({{"purchase_id", made.id}, {"doc_no", made.doc_no}});
}

// ---- GET /purchases/{pid} --------------------------------------------------------------------

// What the printed header shows of the company; the settings table also holds keys and tokens that
// have no business in a page.
json shop_identity(Db& db) {
  json shop = json::object();
  SQLite::Statement q(db,
                      "SELECT key, value FROM app_setting WHERE key IN ('shop_name', 'shop_city', 'shop_phone1', "
                      "'shop_phone2', 'logo_etag')");
  while (q.executeStep()) shop[text_or_empty(q.getColumn(0))] = text_or_empty(q.getColumn(1));
  return shop;
}

Response purchase_detail(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  json p;
  double total = 0, paid = 0;
  std::string doc_date, status, currency;
  int64_t supplier_id = 0;
  {
    SQLite::Statement q(db,
                        "SELECT p.id, p.doc_no, p.supplier_id, p.doc_date, p.currency, p.fx_rate, p.pay_account_id, "
                        "p.paid_tmt, p.total_tmt, p.total_usd, p.status, p.notes, p.created_at, p.external_ref, "
                        "s.name, s.code, a.name, a.code, u.username, u.full_name FROM purchase p "
                        "LEFT JOIN party s ON s.id = p.supplier_id LEFT JOIN account a ON a.id = p.pay_account_id "
                        "LEFT JOIN app_user u ON u.id = p.user_id WHERE p.id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw HttpError(404, "Purchase not found");
    supplier_id = q.getColumn(2).getInt64();
    doc_date = text_or_empty(q.getColumn(3));
    currency = text_or_empty(q.getColumn(4));
    paid = number_or_zero(q.getColumn(7));
    total = number_or_zero(q.getColumn(8));
    status = text_or_empty(q.getColumn(10));
    const std::string full_name = text_or_empty(q.getColumn(19));
    p = {{"id", std::to_string(q.getColumn(0).getInt64())},
         {"doc_no", text_or_empty(q.getColumn(1))},
         {"supplier_id", std::to_string(supplier_id)},
         {"doc_date", doc_date},
         {"currency", currency},
         {"foreign", currency != "TMT" && !currency.empty()},
         {"fx_rate", number_text(q.getColumn(5).isNull() ? 1.0 : q.getColumn(5).getDouble())},
         {"pay_account_id", id_text(q.getColumn(6))},
         {"paid_tmt", format_money(paid)},
         {"paid_any", paid > EPS_ZERO},
         {"total_tmt", format_money(total)},
         {"total_usd", format_money(number_or_zero(q.getColumn(9)))},
         {"status", status},
         {"reversed", status == "reversed"},
         {"notes", text_or_empty(q.getColumn(11))},
         {"created_at", text_or_empty(q.getColumn(12))},
         {"external_ref", text_or_empty(q.getColumn(13))},
         {"supplier_name", text_or_empty(q.getColumn(14))},
         {"supplier_code", text_or_empty(q.getColumn(15))},
         {"pay_account_name", text_or_empty(q.getColumn(16))},
         {"pay_account_code", text_or_empty(q.getColumn(17))},
         {"user_name", full_name.empty() ? text_or_empty(q.getColumn(18)) : full_name}};
  }
  json lines = json::array();
  bool untouched = true;
  {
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
  }
  json payments = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT p.id, p.doc_no, p.doc_date, p.amount_tmt, p.status, a.name FROM payment p "
                        "LEFT JOIN account a ON a.id = p.account_id WHERE p.party_id = ? AND p.kind = 'bill' "
                        "AND p.direction = 'out' AND p.doc_date >= ? ORDER BY p.doc_date, p.id");
    q.bind(1, supplier_id);
    q.bind(2, doc_date);
    while (q.executeStep()) {
      const std::string st = text_or_empty(q.getColumn(4));
      payments.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                          {"doc_no", text_or_empty(q.getColumn(1))},
                          {"doc_date", text_or_empty(q.getColumn(2))},
                          {"amount_tmt", format_money(number_or_zero(q.getColumn(3)))},
                          {"status", st},
                          {"reversed", st == "reversed"},
                          {"account_name", text_or_empty(q.getColumn(5))}});
    }
  }
  json gl_entries = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT g.coa_code, c.name, g.debit_tmt, g.credit_tmt, g.memo FROM gl_entry g "
                        "LEFT JOIN coa c ON c.code = g.coa_code WHERE g.source_table = 'purchase' AND g.source_id = ? "
                        "ORDER BY g.id");
    q.bind(1, id);
    while (q.executeStep()) {
      const double debit = number_or_zero(q.getColumn(2)), credit = number_or_zero(q.getColumn(3));
      const std::string code = text_or_empty(q.getColumn(0));
      gl_entries.push_back({{"coa_code", code},
                            {"coa_name", coa_name(code, text_or_empty(q.getColumn(1)), ctx.lang)},
                            {"debit_tmt", debit > 0 ? format_money(debit) : ""},
                            {"credit_tmt", credit > 0 ? format_money(credit) : ""},
                            {"memo", text_or_empty(q.getColumn(4))}});
    }
  }
  const CurrencyConfig cfg = currency_config(db);
  const bool posted = status == "posted";
  return ctx.render("purchase_detail.html",
                    {{"title", p["doc_no"]},
                     {"p", p},
                     {"lines", lines},
                     {"payments", payments},
                     {"gl_entries", gl_entries},
                     {"has_gl", !gl_entries.empty()},
                     {"outstanding", format_money(total - paid)},
                     {"has_outstanding", total - paid > EPS_MONEY},
                     {"shop", shop_identity(db)},
                     {"can_change", posted && untouched && can_post(ctx)},
                     {"primary", cfg.primary},
                     {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

// ---- POST /purchases/{pid}/delete ------------------------------------------------------------

Response purchase_delete(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  run_posting(db, [&] { delete_purchase_in_tx(db, ctx.db, id, acting_user_id(ctx), "delete"); });
  ctx.flash(ctx.t("flash.purchase_deleted"));
  return Response::redirect("/purchases");
}

}  // namespace

void install_purchase_routes(Router& r) {
  r.get("/purchases", purchases_page, {role(OPERATIONS)});
  r.get("/purchases/new", purchase_new, {role(OPERATIONS)});
  r.post("/purchases/save", purchase_save, {role(MANAGEMENT)});
  r.get("/purchases/{pid:int}", purchase_detail, {signed_in(), sections({"warehouse"})});
  r.post("/purchases/{pid:int}/delete", purchase_delete, {role(MANAGEMENT)});
}

}  // namespace qb::purchasing
