// Purchase pages: the list, the receive/edit screen, saving (JSON), the detail page and voiding.
#include <algorithm>
#include <cmath>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "store/store.h"

namespace qb::purchasing {

namespace {

// Caps the purchase list at 200 rows. purchase_list_view orders by id descending, so the page
// shows the 200 newest purchases.
constexpr int kListLimit = 200;

// True only for a signed-in user whose "role" is one of MANAGEMENT. A missing user, or a missing
// role (read as an empty string), gives false. This matches the MANAGEMENT requirement that
// install_purchase_routes puts on saving and deleting, so pages offer those controls only to users
// the routes will accept.
bool can_post(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return false;
  const std::string role = u->value("role", "");
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), role) != MANAGEMENT.end();
}

// Every handler opens its connection here, so the integration schema is ensured before any
// purchasing query runs.
Db connect_purchasing(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// ---- GET /purchases --------------------------------------------------------------------------

Response purchases_page(Context& ctx) {
  Db db = connect_purchasing(ctx);
  return ctx.render("purchases.html", {{"title", ctx.t("purch.title")},
                                       {"rows", purchase_list_view(db, kListLimit)},
                                       {"can_post", can_post(ctx)},
                                       {"primary", currency_config(db).primary}});
}

// ---- GET /purchases/new ----------------------------------------------------------------------

Response purchase_new(Context& ctx) {
  // An edit_purchase query id switches the screen from a new purchase to editing an existing one.
  const auto edit_id = Input::query(ctx).id("edit_purchase");

  Db db = connect_purchasing(ctx);
  json edit_data = nullptr;
  // Stays 0 for a new purchase. When editing it carries the purchase's supplier, so
  // supplier_choices keeps that supplier even if it is now inactive.
  int64_t keep_supplier = 0;
  if (edit_id) {
    // purchase_edit_data throws 404 for an unknown id and 400 for a reversed or
    // no-longer-changeable purchase, so a refused edit never reaches render.
    edit_data = purchase_edit_data(db, *edit_id);
    keep_supplier = edit_data["supplier_id"].get<int64_t>();
  }
  const CurrencyConfig cfg = currency_config(db);
  const bool editing = !edit_data.is_null();
  // On edit, the title is the purchase's doc_no. edit_json is the same data compact, without ASCII
  // escaping, with invalid UTF-8 replaced rather than throwing.
  return ctx.render("purchase_new.html",
                    {{"title", editing ? edit_data["doc_no"].get<std::string>() : ctx.t("purch.new")},
                     {"suppliers", supplier_choices(db, keep_supplier)},
                     {"warehouses", receiving_warehouses(db)},
                     {"accounts", account_choices(db)},
                     {"uoms", uom_choices(db)},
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

// Rejects an empty line list, a missing supplier, and any line without item, warehouse or
// quantity. Defaults: today's date, currency "TMT", fx_rate 1.0, nothing paid. A line's retail and
// wholesale become a price update only when at least one is given. Example: retail 12.5 with no
// wholesale yields one update carrying retail alone; a line with neither yields none.
SaveRequest read_save_request(Context& ctx) {
  const Input body = Input::body(ctx);
  const json& lines = body.list("lines");
  // Checked first, so a body lacking both lines and supplier gets "No lines".
  if (lines.empty()) throw HttpError(400, "No lines");

  SaveRequest out;
  PurchaseInput& in = out.purchase;
  auto supplier = body.id("supplier_id");
  if (!supplier) throw refusal(400, "purch.err_pick_supplier");
  in.supplier_id = *supplier;
  in.doc_date = body.date("doc_date", today_date());
  in.currency = body.text("currency");
  if (in.currency.empty()) in.currency = "TMT";
  in.fx_rate = body.number("fx_rate", 1.0);
  in.paid_tmt = body.number("paid_tmt", 0.0);
  in.pay_account_id = body.id("pay_account_id");
  in.notes = body.text("notes");
  // The first bad line aborts the whole request with 400, before any connection is opened.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input line = body.entry("lines", lines, i);
    auto item = line.id("item_id");
    if (!item) throw HttpError(400, "Each line needs an item_id");
    auto wh = line.id("warehouse_id");
    if (!wh) throw HttpError(400, "Each line needs a warehouse_id");
    auto qty = line.quantity("qty");
    if (!qty) throw refusal(400, "purch.err_qty");
    in.lines.push_back({.item_id = *item, .warehouse_id = *wh, .qty = *qty, .unit_cost = line.number("unit_cost", 0.0)});
    PriceUpdate price{.item_id = *item, .retail = line.money("retail"), .wholesale = line.money("wholesale")};
    if (price.retail || price.wholesale) out.prices.push_back(price);
  }
  // Present only when editing: the save then replaces that purchase instead of adding a second
  // one.
  out.replace_id = body.id("replace_purchase_id");
  return out;
}

// Parsing runs before connecting, so a malformed body is refused without touching the database.
// Inside run_posting the order is: replaced purchase removed, new one created, prices checked,
// then applied.
Response purchase_save(Context& ctx) {
  const SaveRequest req = read_save_request(ctx);
  const auto user = acting_user_id(ctx);
  Db db = connect_purchasing(ctx);
  const PurchaseCreated made = run_posting(db, [&] {
    // The old purchase goes first, so its payment no longer weighs on the account.
    if (req.replace_id) delete_purchase_in_tx(db, ctx.db, *req.replace_id, user, "replace");
    PurchaseCreated created = create_purchase_in_tx(db, ctx.db, user, req.purchase);
    // A negative retail or wholesale throws 400 out of the posting callback before
    // apply_item_price_updates runs.
    for (const auto& p : req.prices)
      if ((p.retail && *p.retail < 0) || (p.wholesale && *p.wholesale < 0))
        throw HttpError(400, "Sell price cannot be negative");
    apply_item_price_updates(db, req.prices, user, "purchase");
    return created;
  });
  ctx.flash(ctx.t("flash.purchase_saved"));
  // Replies with JSON rather than a redirect. The flash is queued for the next page the client
  // loads.
  return Response::json_body({{"purchase_id", made.id}, {"doc_no", made.doc_no}});
}

// ---- GET /purchases/{pid} --------------------------------------------------------------------

Response purchase_detail(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  const PurchaseHeader h = purchase_header_view(db, id);
  // Filled by purchase_lines_view: false once any line's lot has less left than was received.
  bool untouched = true;
  json lines = purchase_lines_view(db, id, untouched);
  const CurrencyConfig cfg = currency_config(db);
  return ctx.render("purchase_detail.html",
                    {{"title", h.view["doc_no"]},
                     {"p", h.view},
                     {"lines", lines},
                     {"payments", supplier_payments_since(db, ctx, h.supplier_id, h.doc_date)},
                     {"gl_entries", document_gl_rows(db, ctx.lang, "purchase", id)},
                     {"outstanding", format_money(h.total - h.paid)},
                     {"has_outstanding", h.total - h.paid > EPS_MONEY},
                     {"shop", document_shop_header(db)},
                     {"can_change", h.status == "posted" && untouched && can_post(ctx)},
                     {"primary", cfg.primary},
                     {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

// ---- POST /purchases/{pid}/delete ------------------------------------------------------------

Response purchase_delete(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  // Same removal as a replacing save, recorded with reason "delete" instead of "replace".
  run_posting(db, [&] { delete_purchase_in_tx(db, ctx.db, id, acting_user_id(ctx), "delete"); });
  ctx.flash(ctx.t("flash.purchase_deleted"));
  return Response::redirect("/purchases");
}

}  // namespace

// Listing and the new screen need OPERATIONS. Saving and deleting need MANAGEMENT. The detail page
// needs only a signed-in user with the warehouse section.
void install_purchase_routes(Router& r) {
  r.get("/purchases", purchases_page, {role(OPERATIONS)});
  r.get("/purchases/new", purchase_new, {role(OPERATIONS)});
  r.post("/purchases/save", purchase_save, {role(MANAGEMENT)});
  r.get("/purchases/{pid:int}", purchase_detail, {signed_in(), sections({"warehouse"})});
  r.post("/purchases/{pid:int}/delete", purchase_delete, {role(MANAGEMENT)});
}

}  // namespace qb::purchasing
