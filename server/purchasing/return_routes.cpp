// Purchase-return pages: the new-return screen and its save (JSON), a return's page, and deleting
// it. The list of all returns lives with the sales returns.
#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "store/store.h"

namespace qb::purchasing {

namespace {

// Ids go to the page as text, so a NULL foreign key, such as a return settled against the payable
// with no refund account, shows as an empty string rather than as 0.
std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

// Only the admin and manager roles see the delete control; with no user, or a user without a role
// field, the role is empty and the answer is false. This drives only `can_delete` on the page,
// since the delete route is guarded on its own at install.
bool may_change(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

// Every handler opens its connection through here, so `ensure_integration_schema` has run before
// any query of these routes.
Db connect_returns(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// ---- GET /returns/purchase/new ---------------------------------------------------------------

json refund_accounts(Db& db) {
  // One picker entry per money account a cash refund can go into, with the id as text and the
  // current balance already formatted as money.
  json out = json::array();
  for (const auto& a : accounts_for_picker(db))
    out.push_back({{"id", std::to_string(a.id)},
                   {"code", a.code},
                   {"name", a.name},
                   {"balance_tmt", format_money(a.balance_tmt)}});
  return out;
}

Response return_new(Context& ctx) {
  Db db = connect_returns(ctx);
  return ctx.render("return_purchase_new.html", {{"title", ctx.t("ret.new_purchase")},
                                                 {"suppliers", supplier_choices(db, 0)},
                                                 {"warehouses", receiving_warehouses(db)},
                                                 {"accounts", refund_accounts(db)},
                                                 {"primary", currency_config(db).primary}});
}

// ---- POST /returns/purchase/save -------------------------------------------------------------

Response return_save(Context& ctx) {
  // A blank or absent refund method falls back to "ap", settling the return against what the shop
  // owes the supplier.
  const Input body = Input::body(ctx);
  PurchaseReturnInput in;
  in.refund_method = body.text("refund_method");
  if (in.refund_method.empty()) in.refund_method = "ap";
  in.refund_account_id = body.id("refund_account_id");
  const json& lines = body.list("lines");
  in.user_id = acting_user_id(ctx);
  in.supplier_id = body.required_id("supplier_id");
  in.default_wh_id = body.required_id("warehouse_id");
  // Each entry of "lines" becomes one input line; its warehouse may be absent, and
  // `create_purchase_return_in_tx` then uses `default_wh_id`.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    in.lines.push_back({.item_id = l.required_id("item_id"),
                        .qty = l.required_quantity("qty"),
                        .warehouse_id = l.id("warehouse_id")});
  }
  in.notes = body.text("notes");
  // The refusals that need nothing stored (method, cash account, an empty return, a quantity that
  // is not finite or not above 0) are raised before any connection is opened.
  validate_purchase_return(in);

  Db db = connect_returns(ctx);
  // The creation refuses to run outside a transaction, so it goes through `run_posting`; `ctx.db`
  // is passed as the scope through which the supplier's chain is repaired.
  const PurchaseCreated made = run_posting(db, [&] { return create_purchase_return_in_tx(db, ctx.db, in); });
  // The client gets the new id, the document number and the page to open next.
  return Response::json_body({{"return_id", made.id},
                              {"doc_no", made.doc_no},
                              {"detail_url", "/returns/purchase/" + std::to_string(made.id)}});
}

// ---- GET /returns/purchase/{rid} -------------------------------------------------------------

json return_view(Context& ctx, Db& db, int64_t id) {
  // Left joins keep the return visible when its supplier, account or user row is missing; those
  // fields then come out empty.
  SQLite::Statement q(db,
                      "SELECT r.id, r.doc_no, r.doc_date, r.status, r.notes, r.total_tmt, r.refund_method, "
                      "r.ap_applied_tmt, r.cash_received_tmt, r.refund_account_id, r.supplier_id, r.created_at, "
                      "p.code, p.name, a.name, a.code, u.username, u.full_name "
                      "FROM purchase_return r LEFT JOIN party p ON p.id = r.supplier_id "
                      "LEFT JOIN account a ON a.id = r.refund_account_id LEFT JOIN app_user u ON u.id = r.user_id "
                      "WHERE r.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw refusal(404, "ret.err_not_found");
  const std::string method = text_or_empty(q.getColumn(6));
  const std::string full_name = text_or_empty(q.getColumn(17));
  // `cash` is a flag for the template; any method other than "cash" is labelled as the payable
  // settlement. The user is shown by full name, or by username when the full name is empty.
  return {{"id", std::to_string(q.getColumn(0).getInt64())},
          {"doc_no", text_or_empty(q.getColumn(1))},
          {"doc_date", text_or_empty(q.getColumn(2))},
          {"status", text_or_empty(q.getColumn(3))},
          {"notes", text_or_empty(q.getColumn(4))},
          {"total_tmt", format_money(number_or_zero(q.getColumn(5)))},
          {"refund_method", method},
          {"cash", method == "cash"},
          {"method_label", ctx.t(method == "cash" ? "ret.method_cash" : "ret.method_ap")},
          {"ap_applied_tmt", format_money(number_or_zero(q.getColumn(7)))},
          {"cash_received_tmt", format_money(number_or_zero(q.getColumn(8)))},
          {"refund_account_id", id_text(q.getColumn(9))},
          {"supplier_id", id_text(q.getColumn(10))},
          {"created_at", text_or_empty(q.getColumn(11))},
          {"supplier_code", text_or_empty(q.getColumn(12))},
          {"supplier_name", text_or_empty(q.getColumn(13))},
          {"account_name", text_or_empty(q.getColumn(14))},
          {"account_code", text_or_empty(q.getColumn(15))},
          {"user_name", full_name.empty() ? text_or_empty(q.getColumn(16)) : full_name}};
}

// The lines in order, each with the lots it was taken from and the purchase that brought them.
json return_lines_view(Context& ctx, Db& db, int64_t id) {
  // `refs` turns the purchase that brought each lot into a link for the page.
  DocRefs refs(db, ctx);
  json lines = json::array();
  SQLite::Statement q(db,
                      "SELECT l.id, l.item_id, i.code, i.name, i.uom, w.name, l.qty, l.unit_cost_tmt, l.line_total_tmt "
                      "FROM purchase_return_line l LEFT JOIN item i ON i.id = l.item_id "
                      "LEFT JOIN warehouse w ON w.id = l.warehouse_id WHERE l.return_id = ? ORDER BY l.id");
  // Prepared once and rebound for each line; the `reset` after the inner loop is what lets it be
  // bound and stepped again for the next line.
  SQLite::Statement lots(db,
                         "SELECT a.lot_id, a.qty, a.unit_cost_tmt, lot.received_at, lot.purchase_id "
                         "FROM purchase_return_lot_alloc a LEFT JOIN lot ON lot.id = a.lot_id "
                         "WHERE a.return_line_id = ? ORDER BY a.id");
  q.bind(1, id);
  while (q.executeStep()) {
    json taken = json::array();
    lots.bind(1, q.getColumn(0).getInt64());
    while (lots.executeStep()) {
      json from = nullptr;
      // When the lot row is gone or carries no purchase, `from` stays null.
      if (!lots.getColumn(4).isNull()) from = refs.json_of("purchase", lots.getColumn(4).getInt64());
      taken.push_back({{"lot_id", id_text(lots.getColumn(0))},
                       {"qty", format_qty(number_or_zero(lots.getColumn(1)))},
                       {"unit_cost_tmt", format_money(number_or_zero(lots.getColumn(2)))},
                       {"received_at", text_or_empty(lots.getColumn(3))},
                       {"from", from}});
    }
    lots.reset();
    lines.push_back({{"item_id", id_text(q.getColumn(1))},
                     {"item_code", text_or_empty(q.getColumn(2))},
                     {"item_name", text_or_empty(q.getColumn(3))},
                     {"uom", text_or_empty(q.getColumn(4))},
                     {"warehouse_name", text_or_empty(q.getColumn(5))},
                     {"qty", format_qty(number_or_zero(q.getColumn(6)))},
                     {"unit_cost_tmt", format_money(number_or_zero(q.getColumn(7)))},
                     {"line_total_tmt", format_money(number_or_zero(q.getColumn(8)))},
                     {"lots", taken}});
  }
  return lines;
}

// Shared by the detail page and the refused delete, so both show the same return, lines, ledger
// pairs and controls. The list link appears only when the router would let this user open
// /returns, and `secondary` is null when no secondary currency is set.
json return_page_data(Context& ctx, Db& db, int64_t id) {
  json pr = return_view(ctx, db, id);
  const CurrencyConfig cfg = currency_config(db);
  return {{"title", pr["doc_no"]},
          {"pr", pr},
          {"lines", return_lines_view(ctx, db, id)},
          {"gl_entries", document_gl_rows(db, ctx.lang, "purchase_return", id)},
          {"can_delete", may_change(ctx)},
          {"can_list", ctx.app.router().permits("GET", "/returns", ctx.user())},
          {"primary", cfg.primary},
          {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}};
}

Response return_detail(Context& ctx) {
  const int64_t id = ctx.path_int("rid");
  Db db = connect_returns(ctx);
  return ctx.render("return_purchase_detail.html", return_page_data(ctx, db, id));
}

// ---- POST /returns/purchase/{rid}/delete -----------------------------------------------------

// A refused delete shows the return's page again with the reason.
Response return_delete(Context& ctx) {
  const int64_t id = ctx.path_int("rid");
  // Only a refused delete rebuilds the page, on a connection of its own.
  auto refused = [&] {
    Db db = connect_returns(ctx);
    return return_page_data(ctx, db, id);
  };
  // A successful delete redirects to the list of returns, because the return's own page no longer
  // exists.
  return ctx.form_page("return_purchase_detail.html", refused, [&] {
    Db db = connect_returns(ctx);
    run_posting(db, [&] { delete_purchase_return_in_tx(db, ctx.db, id, acting_user_id(ctx)); });
    ctx.flash(ctx.t("flash.return_deleted"));
    return Response::redirect("/returns");
  });
}

}  // namespace

// Creating, saving and deleting need the management role; any signed-in user with the sales
// section may view a return.
void install_purchase_return_routes(Router& r) {
  r.get("/returns/purchase/new", return_new, {role(MANAGEMENT)});
  r.post("/returns/purchase/save", return_save, {role(MANAGEMENT)});
  r.get("/returns/purchase/{rid:int}", return_detail, {signed_in(), sections({"sales"})});
  r.post("/returns/purchase/{rid:int}/delete", return_delete, {role(MANAGEMENT)});
}

}  // namespace qb::purchasing
