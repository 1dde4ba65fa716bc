// Customer order pages: the list by status, the new/edit screen, saving (JSON), the detail page,
// the printable sheet, cancelling and deleting.
#include <algorithm>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "sales/orders.h"
#include "store/store.h"

namespace qb {

namespace {

// The statuses that filters and labels accept; this order is also the order of the filter buttons
// after "all".
const std::vector<std::string> kStatuses = {"open", "partial", "fulfilled", "cancelled"};

// Decides whether the cancel and delete buttons show on the detail page. With no signed-in user
// the role is empty.
bool may_manage(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), r) != MANAGEMENT.end();
}

// Decides the list and edit links on the detail page, since that page is open to any signed-in
// user with the sales section, not only OPERATIONS.
bool may_take(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return std::find(OPERATIONS.begin(), OPERATIONS.end(), r) != OPERATIONS.end();
}

// Every handler in this file opens its connection here, so ensure_integration_schema runs before
// any order query.
Db connect_orders(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// A status outside kStatuses is shown as it is, so no "ord.s_" key is looked up for it.
std::string status_label(const Context& ctx, const std::string& status) {
  if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end()) return status;
  return ctx.t("ord.s_" + status);
}

// "cancelled" and any unknown status share the grey badge.
std::string status_badge(const std::string& status) {
  if (status == "open") return "text-bg-primary";
  if (status == "partial") return "text-bg-info";
  if (status == "fulfilled") return "text-bg-success";
  return "text-bg-secondary";
}

// ---- GET /orders -----------------------------------------------------------------------------

Response orders_page(Context& ctx) {
  // A status not in kStatuses, including an empty one, leaves the list unfiltered rather than
  // empty.
  const std::string filter = trim(ctx.query_or("status"));
  const bool filtered = std::find(kStatuses.begin(), kStatuses.end(), filter) != kStatuses.end();
  Db db = connect_orders(ctx);
  const auto ready = orders_readiness(db);
  json orders = json::array();
  SQLite::Statement q(db,
                      "SELECT o.id, o.doc_no, o.doc_date, o.status, o.notes, p.name, p.code FROM customer_order o "
                      "LEFT JOIN party p ON p.id = o.customer_id WHERE (? = '' OR o.status = ?) "
                      "ORDER BY o.doc_date DESC, o.id DESC");
  // Both placeholders get the same value. Empty makes "? = ''" true and lists every order;
  // otherwise only rows whose status equals the filter match.
  q.bind(1, filtered ? filter : "");
  q.bind(2, filtered ? filter : "");
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    const std::string status = text_or_empty(q.getColumn(3));
    // An order absent from the readiness map counts as not ready.
    auto it = ready.find(id);
    const bool is_ready = it != ready.end() && it->second;
    // Only open or partial orders can show as waiting; a fulfilled or cancelled order that is not
    // ready is not flagged.
    const bool open = status == "open" || status == "partial";
    // order_value and order_deposit_held run once per listed order, on top of the list query.
    orders.push_back({{"id", id},
                      {"doc_no", text_or_empty(q.getColumn(1))},
                      {"doc_date", text_or_empty(q.getColumn(2))},
                      {"status", status},
                      {"status_label", status_label(ctx, status)},
                      {"status_badge", status_badge(status)},
                      {"notes", text_or_empty(q.getColumn(4))},
                      {"customer_name", text_or_empty(q.getColumn(5))},
                      {"customer_code", text_or_empty(q.getColumn(6))},
                      {"value_tmt", format_money(order_value(db, id))},
                      {"deposit_tmt", format_money(order_deposit_held(db, id))},
                      {"is_ready", is_ready},
                      {"is_waiting", open && !is_ready}});
  }
  json filters = json::array();
  // "All" is active exactly when no valid status filter applied.
  filters.push_back({{"value", ""}, {"label", ctx.t("ord.f_all")}, {"active", !filtered}});
  for (const auto& s : kStatuses)
    filters.push_back({{"value", s}, {"label", status_label(ctx, s)}, {"active", filtered && filter == s}});
  return ctx.render("orders_list.html", {{"title", ctx.t("ord.title")},
                                         {"orders", orders},
                                         {"filters", filters},
                                         {"filter_status", filter},
                                         {"primary", currency_config(db).primary}});
}

// ---- GET /orders/new -------------------------------------------------------------------------

json customer_choices(Db& db, int64_t keep) {
  // Offers active parties of type C or B (type trimmed, NULL active read as 1), plus party `keep`
  // whatever its type or state, so an edited order still lists its own customer.
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT id, code, name FROM party WHERE (TRIM(type) IN ('C', 'B') AND COALESCE(active, 1) = 1) "
                      "OR id = ? ORDER BY name, id");
  // A new order passes 0 here, which adds a party only if one has id 0.
  q.bind(1, keep);
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))}});
  return out;
}

json warehouse_choices(Db& db) {
  json out = json::array();
  // Only active warehouses are offered, by id; unlike customer_choices, no inactive warehouse is
  // kept for an order being edited.
  SQLite::Statement q(db, "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 ORDER BY id");
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))}});
  return out;
}

// Returns the edit screen's data. It refuses with 404 for an unknown order, and with 400 once the
// order is fulfilled or cancelled or any line has a delivery.
json order_edit_data(Db& db, int64_t order_id) {
  auto o = load_order(db, order_id);
  if (!o) throw refusal(404, "ord.err_not_found");
  if (o->status == "fulfilled" || o->status == "cancelled") throw refusal(400, "ord.err_edit_closed");
  {
    // One line delivered above EPS_ZERO is enough to refuse; the tolerance keeps rounding residue
    // from counting as a delivery.
    SQLite::Statement q(db, "SELECT 1 FROM customer_order_line WHERE order_id = ? AND qty_fulfilled > ? LIMIT 1");
    q.bind(1, order_id);
    q.bind(2, EPS_ZERO);
    if (q.executeStep()) throw refusal(400, "ord.err_edit_partial");
  }
  // The deposit shown is the held amount rounded to 2 places. The pay account and method start as
  // null and "cash", and are replaced below only if an incoming advance payment exists.
  json data = {{"id", o->id},
               {"doc_no", o->doc_no},
               {"customer_id", o->customer_id},
               {"doc_date", o->doc_date},
               {"deposit_tmt", round2(order_deposit_held(db, order_id))},
               {"pay_account_id", nullptr},
               {"deposit_method", "cash"}};
  {
    // executeStep is not checked because load_order has already found this order; COALESCE turns
    // NULL notes into an empty string.
    SQLite::Statement q(db, "SELECT COALESCE(notes, '') FROM customer_order WHERE id = ?");
    q.bind(1, order_id);
    q.executeStep();
    data["notes"] = q.getColumn(0).getString();
  }
  {
    // With several incoming advances, the newest by date and then id decides the prefilled account
    // and method. Reversed payments are not excluded here.
    SQLite::Statement q(db,
                        "SELECT account_id, method FROM payment WHERE order_id = ? AND kind = 'advance' "
                        "AND direction = 'in' ORDER BY doc_date DESC, id DESC LIMIT 1");
    q.bind(1, order_id);
    if (q.executeStep()) {
      data["pay_account_id"] = q.getColumn(0).getInt64();
      data["deposit_method"] = text_or_empty(q.getColumn(1));
    }
  }
  json lines = json::array();
  // Ordered by line id so the edit screen shows lines in the order they were stored.
  SQLite::Statement q(db,
                      "SELECT l.item_id, l.warehouse_id, l.qty, l.agreed_price_tmt, i.code, i.name "
                      "FROM customer_order_line l LEFT JOIN item i ON i.id = l.item_id WHERE l.order_id = ? "
                      "ORDER BY l.id");
  q.bind(1, order_id);
  while (q.executeStep())
    lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                     {"warehouse_id", q.getColumn(1).getInt64()},
                     {"qty", q.getColumn(2).getDouble()},
                     {"agreed_price", q.getColumn(3).getDouble()},
                     {"item_label", text_or_empty(q.getColumn(4)) + " \xE2\x80\x94 " + text_or_empty(q.getColumn(5))}});
  data["lines"] = lines;
  return data;
}

Response order_new(Context& ctx) {
  // The default 0 means a new order. Any other id goes through order_edit_data, whose refusals end
  // the request.
  const int64_t edit_id = Input::query(ctx).whole("edit_order", 0);
  Db db = connect_orders(ctx);
  json edit_data = nullptr;
  if (edit_id != 0) edit_data = order_edit_data(db, edit_id);
  // This equals edit_id != 0, since order_edit_data either returns an object or throws.
  const bool editing = !edit_data.is_null();
  std::optional<int64_t> account;
  // The account is set only when an earlier advance gave a numeric pay_account_id; it is passed to
  // account_choices together with the accounts list.
  if (editing && edit_data["pay_account_id"].is_number()) account = edit_data["pay_account_id"].get<int64_t>();
  const json accounts = account_choices(db, account);
  const std::string method = editing ? edit_data["deposit_method"].get<std::string>() : "cash";
  return ctx.render("order_new.html",
                    {{"title", editing ? edit_data["doc_no"].get<std::string>() : ctx.t("ord.new")},
                     {"customers", customer_choices(db, editing ? edit_data["customer_id"].get<int64_t>() : 0)},
                     {"warehouses", warehouse_choices(db)},
                     {"accounts", accounts},
                     {"methods", method_choices(ctx, accounts, method)},
                     {"edit_data", edit_data},
                     {"editing", editing},
                     {"edit_json", editing ? edit_data.dump(-1, ' ', false, json::error_handler_t::replace) : ""},
                     {"primary", currency_config(db).primary},
                     {"today", today_date()}});
}

// ---- POST /orders/save -----------------------------------------------------------------------

OrderInput read_order(Context& ctx) {
  // Reads the JSON body into an OrderInput. Each line must carry an item id, a warehouse id and a
  // quantity; a missing agreed price becomes 0.
  const Input body = Input::body(ctx);
  OrderInput in;
  const json& lines = body.list("lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    in.lines.push_back({.item_id = l.required_id("item_id"),
                        .warehouse_id = l.required_id("warehouse_id"),
                        .qty = l.required_quantity("qty"),
                        .agreed_price = l.number("agreed_price", 0.0)});
  }
  in.deposit_tmt = body.money("deposit_tmt", 0.0);
  in.pay_account_id = body.id("pay_account_id");
  in.deposit_method = body.text("deposit_method");
  // An absent or empty method falls back to "cash", the same default as the edit screen.
  if (in.deposit_method.empty()) in.deposit_method = "cash";
  in.replace_order_id = body.id("replace_order_id");
  // check_order_input runs before customer, date and notes are read, so it sees only the lines,
  // deposit and payment fields. A missing customer_id is reported only after those checks pass.
  check_order_input(in);
  in.customer_id = body.required_id("customer_id");
  // A missing doc_date becomes today's date.
  in.doc_date = body.date("doc_date", today_date());
  in.notes = body.text("notes");
  return in;
}

Response order_save(Context& ctx) {
  const OrderInput in = read_order(ctx);
  Db db = connect_orders(ctx);
  // Order creation runs inside run_posting; the response returns the new order's id and doc_no as
  // JSON rather than redirecting.
  const OrderCreated made = run_posting(db, [&] { return create_order_in_tx(db, acting_user_id(ctx), in); });
  return Response::json_body({{"order_id", made.id}, {"doc_no", made.doc_no}});
}

// ---- GET /orders/{oid} and its printable sheet -----------------------------------------------

json order_header(Db& db, const Context& ctx, int64_t oid) {
  // One row per order, joining the customer and the creating user. The user name falls back from
  // full_name to username to an empty string, and a missing order is refused with 404.
  SQLite::Statement q(db,
                      "SELECT o.id, o.doc_no, o.doc_date, o.status, COALESCE(o.notes, ''), o.customer_id, p.name, "
                      "p.code, COALESCE(u.full_name, u.username, ''), o.created_at FROM customer_order o "
                      "LEFT JOIN party p ON p.id = o.customer_id LEFT JOIN app_user u ON u.id = o.user_id "
                      "WHERE o.id = ?");
  q.bind(1, oid);
  if (!q.executeStep()) throw refusal(404, "ord.err_not_found");
  const std::string status = text_or_empty(q.getColumn(3));
  return {{"id", q.getColumn(0).getInt64()},
          {"doc_no", text_or_empty(q.getColumn(1))},
          {"doc_date", text_or_empty(q.getColumn(2))},
          {"status", status},
          {"status_label", status_label(ctx, status)},
          {"status_badge", status_badge(status)},
          {"notes", text_or_empty(q.getColumn(4))},
          {"customer_id", q.getColumn(5).getInt64()},
          {"customer_name", text_or_empty(q.getColumn(6))},
          {"customer_code", text_or_empty(q.getColumn(7))},
          {"user_name", text_or_empty(q.getColumn(8))},
          {"created_at", text_or_empty(q.getColumn(9))}};
}

json order_lines(Db& db, int64_t oid) {
  json lines = json::array();
  // The on-hand figure sums every lot of the item in the line's warehouse, negative lots included,
  // so a backorder lowers it; with no lots it is 0.
  SQLite::Statement q(db,
                      "SELECT l.id, i.code, i.name, i.uom, w.name, l.qty, l.agreed_price_tmt, l.qty_fulfilled, "
                      "COALESCE((SELECT SUM(qty_remaining) FROM lot WHERE item_id = l.item_id "
                      "AND warehouse_id = l.warehouse_id), 0) "
                      "FROM customer_order_line l LEFT JOIN item i ON i.id = l.item_id "
                      "LEFT JOIN warehouse w ON w.id = l.warehouse_id WHERE l.order_id = ? ORDER BY l.id");
  q.bind(1, oid);
  while (q.executeStep()) {
    const double qty = q.getColumn(5).getDouble(), price = q.getColumn(6).getDouble();
    // Quantities are read as doubles, and the line total is qty times the agreed price.
    const double fulfilled = q.getColumn(7).getDouble(), on_hand = q.getColumn(8).getDouble();
    // A line is short when stock on hand falls below what is still to deliver by more than
    // EPS_ZERO. Example: qty 10, fulfilled 4 leaves 6; on_hand 5.5 is short, on_hand 6 is not.
    lines.push_back({{"id", q.getColumn(0).getInt64()},
                     {"item_code", text_or_empty(q.getColumn(1))},
                     {"item_name", text_or_empty(q.getColumn(2))},
                     {"uom", text_or_empty(q.getColumn(3))},
                     {"warehouse_name", text_or_empty(q.getColumn(4))},
                     {"qty", format_qty(qty)},
                     {"agreed_price", format_money(price)},
                     {"line_total", format_money(qty * price)},
                     {"qty_fulfilled", format_qty(fulfilled)},
                     {"on_hand", format_qty(on_hand)},
                     {"short", on_hand + EPS_ZERO < qty - fulfilled}});
  }
  return lines;
}

// Lists every advance payment of the order in both directions, oldest first, with reversed ones
// included and flagged; the method label comes from the "pay.method." key.
json order_deposit_rows(Db& db, const Context& ctx, int64_t oid) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.direction, p.amount_tmt, p.method, p.status, a.name "
                      "FROM payment p LEFT JOIN account a ON a.id = p.account_id "
                      "WHERE p.order_id = ? AND p.kind = 'advance' ORDER BY p.doc_date, p.id");
  q.bind(1, oid);
  while (q.executeStep()) {
    const std::string status = text_or_empty(q.getColumn(6));
    const std::string method = text_or_empty(q.getColumn(5));
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"incoming", text_or_empty(q.getColumn(3)) == "in"},
                    {"amount_tmt", format_money(q.getColumn(4).getDouble())},
                    {"method", ctx.t("pay.method." + method)},
                    {"reversed", status == "reversed"},
                    {"account_name", text_or_empty(q.getColumn(7))}});
  }
  return rows;
}

json order_sales(Db& db, int64_t oid) {
  json rows = json::array();
  // Every sale tied to the order, reversed ones included and flagged, oldest first.
  SQLite::Statement q(db,
                      "SELECT id, doc_no, doc_date, total_tmt, status FROM sale WHERE order_id = ? "
                      "ORDER BY doc_date, id");
  q.bind(1, oid);
  while (q.executeStep())
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"total_tmt", format_money(number_or_zero(q.getColumn(3)))},
                    {"reversed", text_or_empty(q.getColumn(4)) == "reversed"}});
  return rows;
}

Response order_detail(Context& ctx) {
  const int64_t oid = ctx.path_int("oid");
  Db db = connect_orders(ctx);
  json o = order_header(db, ctx, oid);
  const std::string status = o["status"];
  const double value = order_value(db, oid), held = order_deposit_held(db, oid);
  // Readiness is computed for this one order only.
  const bool is_ready = orders_readiness(db, std::vector<int64_t>{oid})[oid];
  json lines = order_lines(db, oid);
  bool delivered_any = false;
  {
    // The same delivery test as order_edit_data, so can_edit is false exactly when editing would
    // be refused for a delivery.
    SQLite::Statement q(db, "SELECT 1 FROM customer_order_line WHERE order_id = ? AND qty_fulfilled > ? LIMIT 1");
    q.bind(1, oid);
    q.bind(2, EPS_ZERO);
    delivered_any = q.executeStep();
  }
  const bool open = status == "open" || status == "partial";
  json sales = order_sales(db, oid);
  // The balance due is clamped at 0, so an overpaid deposit shows nothing owed (value 100, held
  // 120 gives 0). Cancel needs an open order; delete needs no sales and no deliveries, even on a
  // cancelled order.
  return ctx.render("order_detail.html",
                    {{"title", o["doc_no"]},
                     {"o", o},
                     {"lines", lines},
                     {"deposits", order_deposit_rows(db, ctx, oid)},
                     {"sales", sales},
                     {"is_ready", is_ready},
                     {"is_waiting", open && !is_ready},
                     {"value_tmt", format_money(value)},
                     {"deposit_tmt", format_money(held)},
                     {"balance_due", format_money(std::max(0.0, value - held))},
                     {"shop", document_shop_header(db)},
                     {"can_list", may_take(ctx)},
                     {"can_edit", open && !delivered_any && may_take(ctx)},
                     {"can_cancel", open && may_manage(ctx)},
                     {"can_delete", may_manage(ctx) && sales.empty() && !delivered_any},
                     {"primary", currency_config(db).primary}});
}

Response order_print(Context& ctx) {
  const int64_t oid = ctx.path_int("oid");
  // auto_print is true unless the query passes auto_print=0.
  const int64_t auto_print = Input::query(ctx).whole("auto_print", 1);
  Db db = connect_orders(ctx);
  json o = order_header(db, ctx, oid);
  const double value = order_value(db, oid), held = order_deposit_held(db, oid);
  // has_deposit uses EPS_RESIDUAL, so a held amount at or below that residue counts as no deposit
  // on the sheet.
  return ctx.render("order_print.html", {{"title", o["doc_no"]},
                                         {"o", o},
                                         {"lines", order_lines(db, oid)},
                                         {"value_tmt", format_money(value)},
                                         {"deposit_tmt", format_money(held)},
                                         {"balance_due", format_money(std::max(0.0, value - held))},
                                         {"has_deposit", held > EPS_RESIDUAL},
                                         {"shop", document_shop_header(db)},
                                         {"auto_print", auto_print != 0},
                                         {"primary", currency_config(db).primary}});
}

// ---- POST /orders/{oid}/cancel, /orders/{oid}/delete -----------------------------------------

Response order_cancel(Context& ctx) {
  const int64_t oid = ctx.path_int("oid");
  Db db = connect_orders(ctx);
  // Cancellation runs inside run_posting; afterwards the handler flashes a note and returns to the
  // same order's page.
  run_posting(db, [&] { cancel_order_in_tx(db, oid, acting_user_id(ctx)); });
  ctx.flash(ctx.t("flash.order_cancelled"));
  return Response::redirect("/orders/" + std::to_string(oid));
}

Response order_delete(Context& ctx) {
  const int64_t oid = ctx.path_int("oid");
  Db db = connect_orders(ctx);
  // The "order_delete" tag goes to delete_order_in_tx. Afterwards the redirect goes to the list,
  // not to the deleted order's page.
  run_posting(db, [&] { delete_order_in_tx(db, oid, acting_user_id(ctx), "order_delete"); });
  ctx.flash(ctx.t("flash.order_deleted"));
  return Response::redirect("/orders");
}

}  // namespace

// List, new and save need an OPERATIONS role. Detail and print need only a signed-in user with the
// sales section. Cancel and delete need MANAGEMENT, which matches the buttons gated by may_manage.
void install_order_routes(App& app) {
  Router& r = app.router();
  r.get("/orders", orders_page, {role(OPERATIONS)});
  r.get("/orders/new", order_new, {role(OPERATIONS)});
  r.post("/orders/save", order_save, {role(OPERATIONS)});
  r.get("/orders/{oid:int}", order_detail, {signed_in(), sections({"sales"})});
  r.get("/orders/{oid:int}/print", order_print, {signed_in(), sections({"sales"})});
  r.post("/orders/{oid:int}/cancel", order_cancel, {role(MANAGEMENT)});
  r.post("/orders/{oid:int}/delete", order_delete, {role(MANAGEMENT)});
}

}  // namespace qb
