// Returns pages: the list of sales returns (and of purchase returns, whose pages live with
// purchasing), the new-return screen and its save (JSON), a return's page, and voiding it.
#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "sales/internal.h"
#include "sales/sales.h"
#include "store/store.h"

namespace qb::sales_detail {

namespace {

// Caps each returns list at the newest 100 rows by id, so older returns do not appear on /returns.
constexpr int kListLimit = 100;

// Gives a nullable id column as its decimal text, or as "" when the column is NULL. For example, a
// return with a NULL customer_id shows customer_id "".
std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

// Decides from the signed-in user's role field whether a return's page offers the void button.
// With no user, or any role other than "admin" or "manager", it answers false. It only shapes the
// page, because the delete route carries its own role rule in install_return_routes.
bool may_void(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

// Every handler here opens its connection through this function. That way the integration schema
// is ensured before any query or posting runs on the connection.
Db connect_returns(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// ---- GET /returns ----------------------------------------------------------------------------

json sales_return_rows(Db& db) {
  // Holds one object per sales return, newest first. Every id is sent as text and every amount
  // passes through format_money. The last selected column is a correlated count of the return's
  // lines.
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT r.id, r.doc_no, r.doc_date, r.status, r.total_tmt, r.ar_applied_tmt, "
                      "r.cash_refunded_tmt, r.customer_id, p.code, p.name, "
                      "(SELECT COUNT(*) FROM sales_return_line l WHERE l.return_id = r.id) "
                      "FROM sales_return r LEFT JOIN party p ON p.id = r.customer_id ORDER BY r.id DESC LIMIT ?");
  q.bind(1, kListLimit);
  while (q.executeStep()) {
    // Status is kept so that "reversed" can be derived from it. "reversed" is true only for that
    // exact text, so "draft" and "posted" both give false.
    const std::string status = text_or_empty(q.getColumn(3));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"total_tmt", format_money(number_or_zero(q.getColumn(4)))},
                    {"ar_applied_tmt", format_money(number_or_zero(q.getColumn(5)))},
                    {"cash_refunded_tmt", format_money(number_or_zero(q.getColumn(6)))},
                    {"customer_id", id_text(q.getColumn(7))},
                    {"customer_code", text_or_empty(q.getColumn(8))},
                    {"customer_name", text_or_empty(q.getColumn(9))},
                    {"lines", std::to_string(q.getColumn(10).getInt64())}});
  }
  return rows;
}

// Purchase returns are written and shown by purchasing: this list links to their pages once those
// routes exist, and offers a new one only to users those routes let in.
json purchase_return_rows(Db& db, const Context& ctx) {
  json rows = json::array();
  // When the purchase_return table does not exist, the list comes back empty instead of the query
  // failing.
  if (!table_exists(db, "purchase_return")) return rows;
  SQLite::Statement q(db,
                      "SELECT r.id, r.doc_no, r.doc_date, r.status, r.total_tmt, r.ap_applied_tmt, "
                      "r.cash_received_tmt, r.supplier_id, p.code, p.name "
                      "FROM purchase_return r LEFT JOIN party p ON p.id = r.supplier_id ORDER BY r.id DESC LIMIT ?");
  q.bind(1, kListLimit);
  while (q.executeStep()) {
    const std::string id = std::to_string(q.getColumn(0).getInt64());
    // The link is built from the row's id, so return 7 gives "/returns/purchase/7".
    const std::string href = "/returns/purchase/" + id;
    const std::string status = text_or_empty(q.getColumn(3));
    rows.push_back({{"id", id},
                    {"href", ctx.app.router().permits("GET", href, ctx.user()) ? href : ""},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"total_tmt", format_money(number_or_zero(q.getColumn(4)))},
                    {"ap_applied_tmt", format_money(number_or_zero(q.getColumn(5)))},
                    {"cash_received_tmt", format_money(number_or_zero(q.getColumn(6)))},
                    {"supplier_id", id_text(q.getColumn(7))},
                    {"supplier_code", text_or_empty(q.getColumn(8))},
                    {"supplier_name", text_or_empty(q.getColumn(9))}});
  }
  return rows;
}

// Both lists share one connection. The two can_new flags ask the router the same question the
// new-return routes would answer, so the buttons match what the user can actually open.
Response returns_page(Context& ctx) {
  Db db = connect_returns(ctx);
  const json* user = ctx.user();
  return ctx.render("returns.html",
                    {{"title", ctx.t("ret.title")},
                     {"sales_returns", sales_return_rows(db)},
                     {"purchase_returns", purchase_return_rows(db, ctx)},
                     {"can_new_sale", ctx.app.router().permits("GET", "/returns/sale/new", user)},
                     {"can_new_purchase", ctx.app.router().permits("GET", "/returns/purchase/new", user)},
                     {"primary", currency_config(db).primary}});
}

// ---- GET /returns/sale/new -------------------------------------------------------------------

// Active customers (and parties that both buy and sell) by name, with what each owes now.
json customer_choices(Db& db) {
  // Returns parties of type 'C' or 'B'; a NULL active counts as active. A party with no row in
  // v_party_balance gets balance 0. "balance" is plain number text for the form's script and
  // balance_tmt is formatted for display. "owes" is true only above EPS_MONEY, so a rounding
  // residue does not read as debt.
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.code, p.name, COALESCE(b.balance_tmt, 0) FROM party p "
                      "LEFT JOIN v_party_balance b ON b.id = p.id "
                      "WHERE COALESCE(p.active, 1) = 1 AND p.type IN ('C', 'B') ORDER BY p.name, p.id");
  while (q.executeStep()) {
    const double balance = number_or_zero(q.getColumn(3));
    out.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))},
                   {"balance", number_text(balance)},
                   {"balance_tmt", format_money(balance)},
                   {"owes", balance > EPS_MONEY}});
  }
  return out;
}

// Goods come back into a warehouse that holds stock: active ones, not the in-transit one.
json return_warehouses(Db& db) {
  // A NULL active counts as active, and a NULL in_transit counts as not in transit. The list
  // matches what check_warehouse accepts when the return is posted.
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 "
                      "AND COALESCE(in_transit, 0) = 0 ORDER BY id");
  while (q.executeStep())
    out.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))}});
  return out;
}

json refund_accounts(Db& db) {
  // Each account's balance is given twice: as plain number text for the form's script and
  // formatted for display.
  json out = json::array();
  for (const auto& a : accounts_for_picker(db))
    out.push_back({{"id", std::to_string(a.id)},
                   {"code", a.code},
                   {"name", a.name},
                   {"balance", number_text(a.balance_tmt)},
                   {"balance_tmt", format_money(a.balance_tmt)}});
  return out;
}

Response return_new(Context& ctx) {
  // The form gets everything the save step needs: customers, stock-holding warehouses, refund
  // accounts and the primary currency.
  Db db = connect_returns(ctx);
  return ctx.render("return_sale_new.html", {{"title", ctx.t("ret.new_sale")},
                                             {"customers", customer_choices(db)},
                                             {"warehouses", return_warehouses(db)},
                                             {"accounts", refund_accounts(db)},
                                             {"primary", currency_config(db).primary}});
}

// ---- POST /returns/sale/save -----------------------------------------------------------------

Response return_save(Context& ctx) {
  const Input body = Input::body(ctx);
  const json& lines = body.list("lines");
  // An empty line list is refused before the customer or warehouse ids are even read, and before
  // any connection is opened.
  if (lines.empty()) throw refusal(400, "ret.err_empty");

  SalesReturnInput in;
  in.user_id = acting_user_id(ctx);
  // Both ids are required. A missing one is refused by Input before any posting starts.
  in.customer_id = body.required_id("customer_id");
  in.default_wh_id = body.required_id("warehouse_id");
  // Lines are copied in the order sent. body.entry ties each line's field errors to its index i.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    ReturnLineInput line;
    line.item_id = l.required_id("item_id");
    line.qty = l.required_quantity("qty");
    line.unit_price = l.required_number("unit_price");  // a price may have more decimals than a cent
    // Condition may be empty here; posting treats an empty condition as "ok".
    line.condition = l.text("condition");
    // Optional. Posting falls back to the default warehouse_id when this is absent or 0.
    line.warehouse_id = l.id("warehouse_id");
    in.lines.push_back(line);
  }
  in.notes = body.text("notes");
  // Optional here. Posting demands it only when part of the total is paid back as money instead of
  // set against what the customer owes.
  in.refund_account_id = body.id("refund_account_id");

  Db db = connect_returns(ctx);
  // create_sales_return_tx throws unless a transaction is already open on db, so it is called
  // through run_posting. The reply gives the new id, its document number and the detail page's
  // URL.
  const ReturnCreated made = run_posting(db, [&] { return create_sales_return_tx(db, ctx.db, in); });
  return Response::json_body({{"return_id", made.id},
                              {"doc_no", made.doc_no},
                              {"detail_url", "/returns/sale/" + std::to_string(made.id)}});
}

// ---- GET /returns/sale/{rid} -----------------------------------------------------------------

json return_view(Db& db, int64_t id) {
  // Reads one return with its customer, refund account and user joined in. An unknown id is
  // refused with 404.
  SQLite::Statement q(db,
                      "SELECT r.id, r.doc_no, r.doc_date, r.status, r.notes, r.total_tmt, r.cogs_tmt, "
                      "r.ar_applied_tmt, r.cash_refunded_tmt, r.refund_account_id, r.customer_id, r.external_ref, "
                      "r.created_at, p.code, p.name, a.name, a.code, u.username, u.full_name "
                      "FROM sales_return r LEFT JOIN party p ON p.id = r.customer_id "
                      "LEFT JOIN account a ON a.id = r.refund_account_id LEFT JOIN app_user u ON u.id = r.user_id "
                      "WHERE r.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw refusal(404, "ret.err_not_found");
  const std::string status = text_or_empty(q.getColumn(3));
  // Kept as a number so that "refunded" can be decided: it is true only when the cash refunded is
  // above EPS_RESIDUAL.
  const double refunded = number_or_zero(q.getColumn(8));
  // user_name prefers the full name and falls back to the username when full_name is empty or
  // NULL.
  const std::string full_name = text_or_empty(q.getColumn(18));
  return {{"id", std::to_string(q.getColumn(0).getInt64())},
          {"doc_no", text_or_empty(q.getColumn(1))},
          {"doc_date", text_or_empty(q.getColumn(2))},
          {"status", status},
          {"reversed", status == "reversed"},
          {"notes", text_or_empty(q.getColumn(4))},
          {"total_tmt", format_money(number_or_zero(q.getColumn(5)))},
          {"cogs_tmt", format_money(number_or_zero(q.getColumn(6)))},
          {"ar_applied_tmt", format_money(number_or_zero(q.getColumn(7)))},
          {"cash_refunded_tmt", format_money(refunded)},
          {"refunded", refunded > EPS_RESIDUAL},
          {"refund_account_id", id_text(q.getColumn(9))},
          {"customer_id", id_text(q.getColumn(10))},
          {"external_ref", text_or_empty(q.getColumn(11))},
          {"created_at", text_or_empty(q.getColumn(12))},
          {"customer_code", text_or_empty(q.getColumn(13))},
          {"customer_name", text_or_empty(q.getColumn(14))},
          {"account_name", text_or_empty(q.getColumn(15))},
          {"account_code", text_or_empty(q.getColumn(16))},
          {"user_name", full_name.empty() ? text_or_empty(q.getColumn(17)) : full_name}};
}

json return_lines_view(Db& db, const Context& ctx, int64_t id) {
  json lines = json::array();
  // Reads the return's lines in insertion order. Item and warehouse are left-joined, so a line
  // whose item or warehouse row is gone still appears, with blank names.
  SQLite::Statement q(db,
                      "SELECT l.item_id, i.code, i.name, i.uom, w.name, l.qty, l.unit_price_tmt, l.line_total_tmt, "
                      "l.condition, l.unit_cost_tmt, l.line_cogs_tmt, COALESCE(i.is_service, 0) "
                      "FROM sales_return_line l LEFT JOIN item i ON i.id = l.item_id "
                      "LEFT JOIN warehouse w ON w.id = l.warehouse_id WHERE l.return_id = ? ORDER BY l.id");
  q.bind(1, id);
  while (q.executeStep()) {
    const std::string condition = text_or_empty(q.getColumn(8));
    // A NULL is_service counts as goods. Service lines show a blank unit cost.
    const bool service = q.getColumn(11).getInt64() == 1;
    // Any condition other than "damaged", an empty one included, gets the "ok" label.
    lines.push_back({{"item_id", id_text(q.getColumn(0))},
                     {"item_code", text_or_empty(q.getColumn(1))},
                     {"item_name", text_or_empty(q.getColumn(2))},
                     {"uom", text_or_empty(q.getColumn(3))},
                     {"warehouse_name", text_or_empty(q.getColumn(4))},
                     {"qty", format_qty(number_or_zero(q.getColumn(5)))},
                     {"unit_price_tmt", format_money(number_or_zero(q.getColumn(6)))},
                     {"line_total_tmt", format_money(number_or_zero(q.getColumn(7)))},
                     {"condition", condition},
                     {"condition_label", ctx.t(condition == "damaged" ? "ret.cond_damaged" : "ret.cond_ok")},
                     {"damaged", condition == "damaged"},
                     {"service", service},
                     {"unit_cost_tmt", service ? "" : format_money(number_or_zero(q.getColumn(9)))},
                     {"line_cogs_tmt", format_money(number_or_zero(q.getColumn(10)))}});
  }
  return lines;
}

json return_page_data(Context& ctx, Db& db, int64_t id) {
  // Builds the data for both the detail page and a refused void, so both render the same page.
  // can_void needs status "posted", so draft and reversed returns never offer it. "secondary" is
  // null when no secondary currency is configured.
  json sr = return_view(db, id);
  const CurrencyConfig cfg = currency_config(db);
  return {{"title", sr["doc_no"]},
          {"sr", sr},
          {"lines", return_lines_view(db, ctx, id)},
          {"gl_entries", document_gl_rows(db, ctx.lang, "sales_return", id)},
          {"can_void", sr["status"] == "posted" && may_void(ctx)},
          {"can_list", ctx.app.router().permits("GET", "/returns", ctx.user())},
          {"primary", cfg.primary},
          {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}};
}

Response return_detail(Context& ctx) {
  // The route pattern {rid:int} guarantees an integer here. An id with no return gives 404 from
  // return_view.
  const int64_t id = ctx.path_int("rid");
  Db db = connect_returns(ctx);
  return ctx.render("return_sale_detail.html", return_page_data(ctx, db, id));
}

// ---- POST /returns/sale/{rid}/delete ---------------------------------------------------------

// A refused void shows the return's page again with the reason.
Response return_delete(Context& ctx) {
  const int64_t id = ctx.path_int("rid");
  // Builds the page data for a refused void on a fresh connection, separate from the one the void
  // used.
  auto refused = [&] {
    Db db = connect_returns(ctx);
    return return_page_data(ctx, db, id);
  };
  // On success the void runs inside run_posting and is recorded under the action label "delete",
  // which also emits the voided-document event. The user then gets a flash message and is sent to
  // /returns.
  return ctx.form_page("return_sale_detail.html", refused, [&] {
    Db db = connect_returns(ctx);
    run_posting(db, [&] { delete_sales_return_in_tx(db, ctx.db, id, acting_user_id(ctx), "delete"); });
    ctx.flash(ctx.t("flash.return_deleted"));
    return Response::redirect("/returns");
  });
}

}  // namespace

void install_return_routes(Router& r) {
  // Rule table: the list and the void need MANAGEMENT, the new form and save need OPERATIONS, and
  // a return's page needs any signed-in user with the "sales" section. The pages' can_* flags ask
  // the router about these same paths.
  r.get("/returns", returns_page, {role(MANAGEMENT)});
  r.get("/returns/sale/new", return_new, {role(OPERATIONS)});
  r.post("/returns/sale/save", return_save, {role(OPERATIONS)});
  r.get("/returns/sale/{rid:int}", return_detail, {signed_in(), sections({"sales"})});
  r.post("/returns/sale/{rid:int}/delete", return_delete, {role(MANAGEMENT)});
}

}  // namespace qb::sales_detail
