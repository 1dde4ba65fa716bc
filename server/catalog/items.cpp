// Items: the list, the item form and its history, save, quick-create, delete, deactivate, the bulk
// price reset, the JSON search and the selling-price update purchases call. The statements behind them
// are in item_views.cpp.
#include <cmath>
#include <set>

#include "frame/input.h"
#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/items_internal.h"
#include "catalog/routes.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

using namespace catalog_detail;

namespace {

constexpr int kListLimit = 1000;

// ---- GET /items ------------------------------------------------------------------------------

Response items_page(Context& ctx) {
  // The search text is trimmed before use, so "  soap " and "soap" list the same items.
  return ctx.render("items.html", items_page_data(ctx, trim(ctx.query_or("q"))));
}

// ---- POST /items/reset-prices ----------------------------------------------------------------

Response reset_prices(Context& ctx) {
  Db db = ctx.connect();
  // A single write transaction with its audit row; the redirect then sends the browser back to the
  // list with a GET.
  reset_all_prices(db, ctx);
  return Response::redirect("/items");
}

// ---- GET /items/new, GET /items/{item_id} ----------------------------------------------------

// The form's inputs as the item page shows them.
json form_fields(const json& item) {
  // Keys missing from the item record show as empty inputs, and a missing is_service shows as
  // unticked.
  json f = json::object();
  for (const char* k : {"name", "barcode", "brand", "category", "cover_days", "retail_value", "wholesale_value"})
    f[k] = item.value(k, "");
  f["is_service"] = item.value("is_service", false);
  return f;
}

json new_item_page(Context& ctx, Db& db) {
  // A blank form: both prices start at "0", the unit picker preselects "pcs", the history lists
  // are empty, and both stat blocks are null. No below_cost key is set.
  return {{"title", ctx.t("ie.new_title")},
          {"item", nullptr},
          {"fields", {{"retail_value", "0"}, {"wholesale_value", "0"}}},
          {"uoms", unit_options(db, "pcs")},
          {"lots", json::array()},
          {"purchases", json::array()},
          {"sales", json::array()},
          {"stats", nullptr},
          {"cost_stats", nullptr}};
}

// The item, its lots, its purchase and sales history and what they add up to.
json item_page(Context& ctx, Db& db, int64_t item_id) {
  auto item = item_record(db, item_id);
  // An unknown id is refused with 404 before any history query runs.
  if (!item) throw ctx.refusal(404, "err.item_not_found");
  PurchaseHistory bought = item_purchases(db, item_id);
  SalesHistory sold = item_sales(db, item_id);
  const OnHand on_hand = item_on_hand(db, item_id);

  json cost_stats = bought.cost_stats;
  cost_stats["on_hand_qty"] = format_qty(on_hand.qty);
  cost_stats["on_hand_value_tmt"] = format_money(on_hand.value);
  // The average cost is given only when more than EPS_ZERO is on hand. For example, 4 units worth
  // 10 give 10/4 = 2.5, and a zero quantity gives null instead of dividing by zero.
  cost_stats["avg_cost_on_hand_tmt"] =
      on_hand.qty > EPS_ZERO ? json(format_money(on_hand.value / on_hand.qty)) : json(nullptr);
  const json stats = {{"total_received", format_qty(bought.received)},
                      {"total_sold", format_qty(sold.sold)},
                      {"total_purchase_value_tmt", format_money(bought.value)},
                      {"total_sale_value_tmt", format_money(sold.value)},
                      {"total_cogs_tmt", format_money(sold.cogs)},
                      {"gross_profit_tmt", format_money(sold.value - sold.cogs)},
                      {"gross_profit_negative", sold.value - sold.cogs < -EPS_MONEY / 2}};
  const double retail = item_retail(db, item_id);
  // This needs a purchase (last_cost stays -1 until one exists) and a positive retail price. For
  // example, a last cost of 5 with retail 4.99 flags the item, while retail 0 never does.
  const bool below_cost = bought.last_cost >= 0 && retail > 0 && retail + EPS_ZERO < bought.last_cost;

  // The item's own unit is passed so that a retired unit still appears selected.
  const std::string uom = (*item)["uom"].get<std::string>();
  return {{"title", ctx.t("ie.edit_title")},
          {"item", *item},
          {"fields", form_fields(*item)},
          {"uoms", unit_options(db, uom)},
          {"lots", item_lots(db, item_id)},
          {"purchases", std::move(bought.rows)},
          {"sales", std::move(sold.rows)},
          {"stats", stats},
          {"cost_stats", cost_stats},
          {"below_cost", below_cost}};
}

Response item_new(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("item_edit.html", new_item_page(ctx, db));
}

Response item_edit(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("item_edit.html", item_page(ctx, db, ctx.path_int("item_id")));
}

// ---- POST /items/save ------------------------------------------------------------------------

// A refused save shows the form again with what was typed.
json refused_item_page(Context& ctx) {
  Db db = ctx.connect();
  // A blank or non-numeric id rebuilds the new-item page. An id with no item gets the 404 from
  // item_page.
  const auto id = parse_int(trim(ctx.form_or("id")));
  json data = id ? item_page(ctx, db, *id) : new_item_page(ctx, db);
  std::string uom = trim(ctx.form_or("uom", "pcs"));
  // The typed unit stays selected, and an empty one falls back to "pcs".
  data["uoms"] = unit_options(db, uom.empty() ? "pcs" : uom);
  // Fields show the raw typed text, untrimmed. The form's retail_tmt and wholesale_tmt fill the
  // retail_value and wholesale_value inputs.
  data["fields"] = {{"name", ctx.form_or("name")},
                    {"barcode", ctx.form_or("barcode")},
                    {"brand", ctx.form_or("brand")},
                    {"category", ctx.form_or("category")},
                    {"cover_days", ctx.form_or("cover_days")},
                    {"retail_value", ctx.form_or("retail_tmt")},
                    {"wholesale_value", ctx.form_or("wholesale_tmt")},
                    {"is_service", truthy(ctx.form_or("is_service"))}};
  // The typed prices are unchecked at this point, so no below-cost warning is shown.
  data["below_cost"] = false;
  return data;
}

Response item_save_form(Context& ctx) {
  ItemFields f;
  f.name = trim(ctx.form_or("name"));
  // An empty name after trimming is refused before any database connection is made.
  if (f.name.empty()) throw ctx.refusal(400, "err.name_required");
  f.barcode = blank_null(ctx.form_or("barcode"));
  f.brand = blank_null(ctx.form_or("brand"));
  f.category = blank_null(ctx.form_or("category"));
  f.uom = trim(ctx.form_or("uom", "pcs"));
  if (f.uom.empty()) f.uom = "pcs";
  const Input form = Input::form(ctx);
  // A missing price becomes 0.
  f.retail = form.number("retail_tmt", 0.0);
  f.wholesale = form.number("wholesale_tmt", 0.0);
  f.is_service = truthy(ctx.form_or("is_service"));
  // Cover days are a hint: anything but a whole number leaves them unset.
  if (auto days = parse_int(ctx.form_or("cover_days"))) f.cover_days = *days;
  // No id means insert: the item gets the next item code, and its barcode defaults to that code.
  // An unknown id is refused with 404, and a code or barcode held by another item with 400.
  const std::optional<int64_t> id = form.id("id");
  Db db = ctx.connect();
  const int64_t saved_id = save_item(db, ctx, f, id);
  ctx.flash(ctx.t("flash.item_saved"));
  // The flash is queued only after save_item returns, so a refusal never shows it.
  return Response::redirect("/items/" + std::to_string(saved_id));
}

Response item_save(Context& ctx) {
  // The first builder makes the page shown when item_save_form is refused; the second does the
  // save.
  return ctx.form_page("item_edit.html", [&] { return refused_item_page(ctx); }, [&] { return item_save_form(ctx); });
}

// ---- POST /api/items/create ------------------------------------------------------------------

Response item_quick_create(Context& ctx) {
  const Input body = Input::body(ctx);
  QuickItem in;
  in.name = body.text("name");
  if (in.name.empty()) throw HttpError(400, "name required");
  // The unit is lowercased here, unlike the form save, and an empty one becomes "pcs".
  in.uom = lower(body.text("uom"));
  if (in.uom.empty()) in.uom = "pcs";
  in.barcode = body.optional_text("barcode");
  in.brand = body.optional_text("brand");
  in.category = body.optional_text("category");
  Db db = ctx.connect();
  // The answer is {id, code, name, uom}, and the new item's prices are zero.
  return Response::json_body(quick_create_item(db, ctx, in));
}

// ---- POST /items/{iid}/delete, /items/{iid}/deactivate ----------------------------------------

Response item_delete(Context& ctx) {
  Db db = ctx.connect();
  // This is refused with 400 while lots or document lines name the item, and then no flash is set.
  delete_item(db, ctx, ctx.path_int("iid"));
  ctx.flash(ctx.t("flash.item_deleted"));
  return Response::redirect("/items");
}

Response item_deactivate(Context& ctx) {
  // The id is read once and reused for the redirect back to the item's own page.
  const int64_t iid = ctx.path_int("iid");
  Db db = ctx.connect();
  deactivate_item(db, ctx, iid);
  ctx.flash(ctx.t("flash.deactivated"));
  return Response::redirect("/items/" + std::to_string(iid));
}

// ---- GET /api/items/search -------------------------------------------------------------------

Response item_search(Context& ctx) {
  const std::string q = trim(ctx.query_or("q"));
  const std::string barcode = trim(ctx.query_or("barcode"));
  // A missing or unreadable wh becomes 0.
  const int64_t wh = Input::query(ctx).id("wh").value_or(0);
  Db db = ctx.connect();
  return Response::json_body(search_items(db, q, barcode, wh));
}

}  // namespace

json catalog_detail::items_page_data(Context& ctx, const std::string& q) {
  Db db = ctx.connect();
  // At most kListLimit rows are shown.
  json data = item_list(db, q, kListLimit);
  data["title"] = ctx.t("items.title");
  data["q"] = q;
  // Templates use can_edit; the routes themselves are gated separately in install_item_routes.
  data["can_edit"] = is_manager(ctx);
  return data;
}

void install_item_routes(Router& r) {
  // Any signed-in user may view the list and search. Every page or action that changes items needs
  // MANAGEMENT.
  r.get("/items", items_page, {signed_in()});
  r.post("/items/reset-prices", reset_prices, {role(MANAGEMENT)});
  r.get("/items/new", item_new, {role(MANAGEMENT)});
  r.get("/items/{item_id:int}", item_edit, {role(MANAGEMENT)});
  r.post("/items/save", item_save, {role(MANAGEMENT)});
  r.post("/items/{iid:int}/delete", item_delete, {role(MANAGEMENT)});
  r.post("/items/{iid:int}/deactivate", item_deactivate, {role(MANAGEMENT)});
  // Search also requires the sales or warehouse section, and quick-create requires the warehouse
  // section.
  r.get("/api/items/search", item_search, {signed_in(), sections({"sales", "warehouse"})});
  r.post("/api/items/create", item_quick_create, {role(MANAGEMENT), sections({"warehouse"})});
}

}  // namespace qb
