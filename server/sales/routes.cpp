// Routes of sales: the till's posting (JSON) and voiding a sale from its customer's page.
#include <cmath>

#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "sales/internal.h"
#include "sales/orders.h"
#include "sales/sales.h"
#include "store/store.h"

namespace qb {

namespace {

// Gates editing a sale through replace_sale_id. Only the role values "admin" and "manager" pass,
// and a missing user fails.
bool may_edit_sales(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

Response pos_sale(Context& ctx) {
  const Input body = Input::body(ctx);
  const json& lines = body.list("lines");
  // An empty cart is refused before any other field is read.
  if (lines.empty()) throw HttpError(400, "No items in cart");

  SaleInput in;
  // Replacing a sale is checked only when an id is sent. A plain sale needs no more than the
  // route's own rule.
  if (auto replace = body.id("replace_sale_id")) {
    if (!may_edit_sales(ctx)) throw HttpError(403, "Editing sales requires manager or admin");
    in.replace_sale_id = *replace;
  }
  in.user_id = acting_user_id(ctx);
  in.customer_id = body.required_id("customer_id");
  in.default_wh_id = body.required_id("warehouse_id");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    SaleLineInput line;
    line.item_id = l.required_id("item_id");
    line.qty = l.required_quantity("qty");
    // Discount defaults to 0 and the line's warehouse is optional, as with return lines.
    line.unit_price = l.required_number("unit_price");  // a price may have more decimals than a cent
    line.discount = l.money("discount", 0.0);
    line.warehouse_id = l.id("warehouse_id");
    in.lines.push_back(line);
  }
  const json& payments = body.list("payments");
  // The payments list may be empty. A tender without an amount counts as 0.
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const Input p = body.entry("payments", payments, i);
    TenderInput t;
    t.method = p.text("method");
    t.amount = p.money("amount", 0.0);
    t.account_id = p.id("account_id");
    in.payments.push_back(t);
  }
  in.discount_total = body.money("discount_total", 0.0);
  in.notes = body.text("notes");
  // The till sells from the signed-in user's store, whose id the sign-in check made current.
  in.till = TillRule{ctx.db.current_store};

  // Here the sale is handed to create_sale_tx with ctx.db directly, not wrapped in run_posting.
  const SaleCreated made = create_sale_tx(ctx.app.config(), ctx.db, in);
  return Response::json_body(
      {{"sale_id", made.id}, {"doc_no", made.doc_no}, {"receipt_url", "/receipt/" + std::to_string(made.id)}});
}

Response sale_delete(Context& ctx) {
  const int64_t sid = ctx.path_int("sid");
  Db db = ctx.connect();
  ensure_integration_schema(db);
  // The void runs inside run_posting. The returned row supplies the customer whose page the user
  // is sent back to.
  const SaleRow s = run_posting(db, [&] { return delete_sale_in_tx(db, ctx.db, sid, acting_user_id(ctx), "delete"); });
  ctx.flash(ctx.t("flash.sale_deleted"));
  return Response::redirect("/parties/" + std::to_string(s.customer_id));
}

}  // namespace

void install_sales(App& app) {
  Router& r = app.router();
  // The till's posting needs OPERATIONS and voiding a sale needs MANAGEMENT. Returns and orders
  // install their own routes on the same router.
  r.post("/pos/sale", pos_sale, {role(OPERATIONS)});
  r.post("/sales/{sid:int}/delete", sale_delete, {role(MANAGEMENT)});
  sales_detail::install_return_routes(r);
  install_order_routes(app);
}

}  // namespace qb
