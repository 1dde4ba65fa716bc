// Taking money from a customer on their account at the till: the same posting as a customer
// receipt in the back office, limited to customers and to money coming in, open to cashiers.
#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "pos/internal.h"
#include "store/store.h"
#include "i18n/i18n.h"

namespace qb::pos {

namespace {

// True only for the admin or manager role. Without a signed-in user it is false.
bool is_management(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

Response payment_page(Context& ctx) {
  // A `customer_id` in the query preselects that customer in the picker.
  const std::optional<int64_t> selected = Input::query(ctx).id("customer_id");
  Db db = ctx.connect();
  // The integration schema is ensured before `v_party_balance` and `party` are queried.
  ensure_integration_schema(db);
  json customers = json::array();
  {
    // Inactive customers are left out of the picker, as in every new document, unless asked for.
    SQLite::Statement q(db,
                        "SELECT b.id, b.code, b.name, b.balance_tmt FROM v_party_balance b JOIN party p ON p.id = b.id "
                        "WHERE (b.type IN ('C', 'B') AND COALESCE(p.active, 1) = 1) OR b.id IS ? ORDER BY b.name, b.id");
    // A selected customer is listed even if inactive or of another type. Without a selection the
    // parameter is bound to NULL.
    if (selected) q.bind(1, *selected);
    else q.bind(1);
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      // A NULL balance is treated as 0. A positive balance means the customer owes, and a negative
      // one means they hold an advance.
      const double balance = q.getColumn(3).isNull() ? 0.0 : q.getColumn(3).getDouble();
      customers.push_back({{"id", std::to_string(id)},
                           {"code", text_or_empty(q.getColumn(1))},
                           {"name", text_or_empty(q.getColumn(2))},
                           {"balance_tmt", format_money(balance)},
                           {"balance", number_text(balance)},
                           {"owes", balance > EPS_MONEY},
                           {"advance", balance < -EPS_MONEY},
                           {"selected", selected && *selected == id}});
    }
  }
  json accounts = account_choices(db);
  return ctx.render("pos_customer_payment.html",
                    {{"title", ctx.t("pcp.title")},
                     {"customers", customers},
                     {"accounts", accounts},
                     {"methods", method_choices(ctx, accounts)},
                     {"selected_id", selected ? json(std::to_string(*selected)) : json(nullptr)},
                     {"today", today_date()},
                     {"can_print", is_management(ctx)},
                     {"primary", currency_config(db).primary}});
}

Response payment_save(Context& ctx) {
  BillPaymentInput in;
  // The direction is fixed to incoming, so this route can never record money paid out.
  in.direction = "in";
  const Input form = Input::form(ctx);
  in.party_id = form.required_id("customer_id");
  in.account_id = form.required_id("account_id");
  in.amount_tmt = form.required_money("amount_tmt");
  in.method = form.text("method");  // empty: the account's own
  in.doc_date = form.date("doc_date", today_date());
  in.ref = form.text("ref");
  in.notes = form.text("notes");

  // Amounts of zero or below are refused before any database work.
  if (in.amount_tmt <= 0) throw refusal(400, "pay.err_amount_positive");
  // An empty method is allowed. Any other value must be cash, bank or card.
  if (!in.method.empty() && in.method != "cash" && in.method != "bank" && in.method != "card")
    throw HttpError(400, "Method must be cash, bank or card");

  Db db = ctx.connect();
  ensure_integration_schema(db);
  {
    // The party must exist and be of type C or B. Any other type is refused with 400.
    SQLite::Statement q(db, "SELECT type FROM party WHERE id = ?");
    q.bind(1, in.party_id);
    if (!q.executeStep()) throw HttpError(404, "Customer not found");
    const std::string type = text_or_empty(q.getColumn(0));
    if (type != "C" && type != "B") throw HttpError(400, "Only customer parties can use this endpoint");
  }
  // The shared bill-payment posting is run inside `run_posting` and labelled "customer_payment".
  const PaymentCreated made = run_posting(
      db, [&] { return create_bill_payment_in_tx(db, ctx.db, acting_user_id(ctx), in, "customer_payment"); });
  ctx.flash(ctx.t("flash.payment_saved"));
  // The printable voucher is a back-office page; a cashier comes back to the till's form instead.
  if (is_management(ctx)) return Response::redirect("/payments/" + std::to_string(made.id) + "/receipt?auto_print=1");
  return Response::redirect("/pos/customer-payment?customer_id=" + std::to_string(in.party_id));
}

}  // namespace

// Both routes require the OPERATIONS role, while printing is left to the management check inside
// the handlers.
void install_customer_payment_routes(Router& r) {
  r.get("/pos/customer-payment", payment_page, {role(OPERATIONS)});
  r.post("/pos/customer-payment", payment_save, {role(OPERATIONS)});
}

}  // namespace qb::pos
