// The to-buy and replenishment pages, and the replenishment settings.
#include <algorithm>

#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "reports/replenish.h"

namespace qb {

namespace {

// Each field held in its range; 0 (or nothing) takes the default.
int held(const Input& in, const char* name, int fallback, int low, int high) {
  // A missing field and an explicit 0 both read as 0 and take the fallback unclamped. Any other
  // value is held to [low, high]. For example, days=500 gives 365, days=-4 gives 1, and days=0
  // gives 30.
  const int64_t v = in.whole(name, 0);
  if (v == 0) return fallback;
  return static_cast<int>(std::clamp<int64_t>(v, low, high));
}

}  // namespace

// The fallbacks are 30 days of sales, a horizon of 10 and a cover of 30. Each value is clamped
// separately: days to 1–365, horizon to 1–90, cover to 1–180.
ToBuyWindow read_to_buy_window(const Context& ctx) {
  const Input in = Input::query(ctx);
  // Braced initialisation fills ToBuyWindow's members in declaration order. For example,
  // ?days=0&horizon=200 yields {30, 90, 30}.
  return {held(in, "days", 30, 1, 365), held(in, "horizon", 10, 1, 90), held(in, "cover", 30, 1, 180)};
}

namespace {

// A missing cost becomes JSON null rather than a formatted zero, so the page can tell "no cost
// known" from a cost of 0.
json money_or_null(const std::optional<double>& v) { return v ? json(format_money(*v)) : json(nullptr); }

// ---- GET /reports/to-buy -----------------------------------------------------------------------

json to_buy_view(Context& ctx, Db& db, const ToBuyWindow& q) {
  // The window's days, horizon and cover go to compute_to_buy in that order, with today as the
  // reference date.
  const ToBuy report = compute_to_buy(db, q.days, q.horizon, q.cover, today_date());
  json rows = json::array();
  // Each figure is turned into display text here. "out" is true at or below EPS_ZERO, so negative
  // stock and tiny floating residue both count as out of stock.
  for (const auto& r : report.rows)
    rows.push_back({{"item_id", r.item_id},
                    {"code", r.code},
                    {"name", r.name},
                    {"uom", r.uom},
                    {"sold", format_qty(r.sold)},
                    {"per_day", fixed_text(r.per_day, 2)},
                    {"on_hand", format_qty(r.on_hand)},
                    {"out", r.on_hand <= EPS_ZERO},
                    {"days_left", fixed_text(r.days_left, 1)},
                    {"suggest", std::to_string(r.suggest)},
                    {"last_sold", r.last_sold},
                    {"supplier", r.supplier ? json(*r.supplier) : json(nullptr)},
                    {"last_cost", money_or_null(r.last_cost)}});
  // The same text for days and horizon feeds the echoed fields, the intro message and the export
  // link, so all three always agree.
  const std::string days = std::to_string(q.days), horizon = std::to_string(q.horizon);
  // The export link exists only when the router would let this user GET the export path; it
  // repeats all three window values so the sheet matches the page. Otherwise it is null.
  return {{"title", ctx.t("tobuy.title")},
          {"rows", rows},
          {"days", days},
          {"horizon", horizon},
          {"cover", std::to_string(q.cover)},
          {"days_of_data", std::to_string(report.days_of_data)},
          {"intro", ctx.t("tobuy.intro", {{"days", days}, {"horizon", horizon}})},
          {"data_note", ctx.t("repl.days_of_data", {{"n", std::to_string(report.days_of_data)}})},
          {"display_ccy", currency_config(db).primary},
          {"export_href", ctx.app.router().permits("GET", "/reports/to-buy/export.xlsx", ctx.user())
                              ? json("/reports/to-buy/export.xlsx?days=" + days + "&horizon=" + horizon +
                                     "&cover=" + std::to_string(q.cover))
                              : json(nullptr)}};
}

Response to_buy_page(Context& ctx) {
  // The connection is opened once, before form_page, and both lambdas capture it by reference.
  Db db = ctx.connect();
  // A filter that is not a whole number shows the list with its defaults and says why.
  return ctx.form_page("report_to_buy.html", [&] { return to_buy_view(ctx, db, {}); },
                       [&] {
                         // This is the normal path: read the window, then render. If it is
                         // refused, form_page falls back to the first lambda, which builds the
                         // view from a value-initialised ToBuyWindow.
                         return ctx.render("report_to_buy.html", to_buy_view(ctx, db, read_to_buy_window(ctx)));
                       });
}

// ---- GET /reports/replenishment --------------------------------------------------------------

json plan_view(Context& ctx, Db& db) {
  // The plan is computed for today. Its velocity_days and cover_default are echoed back so the
  // settings form shows what was actually used.
  const ReplenishmentPlan plan = compute_replenishment(db, today_date());
  json items = json::array();
  for (const auto& p : plan.items) {
    json positions = json::array();
    for (const auto& pos : p.positions) {
      // A position is flagged protected when its store id appears in the item's protected_sources;
      // this is a linear search per position.
      const bool is_protected =
          std::find(p.protected_sources.begin(), p.protected_sources.end(), pos.store_id) != p.protected_sources.end();
      positions.push_back({{"store_id", pos.store_id},
                           {"code", pos.code},
                           {"name", pos.name},
                           {"onhand", format_qty(pos.onhand, 2)},
                           {"rate", format_qty(pos.rate, 3)},
                           {"required", format_qty(pos.required, 2)},
                           {"days_cover", pos.days_cover ? json(fixed_text(*pos.days_cover, 1)) : json(nullptr)},
                           {"short", pos.deficit > EPS_ZERO},
                           {"spare", pos.surplus > EPS_ZERO},
                           {"protected", is_protected}});
    }
    // Each suggested transfer carries a link to a new transfer request, prefilled with source
    // store, destination store, item and quantity.
    json transfers = json::array();
    for (const auto& t : p.transfers)
      transfers.push_back({{"from", t.from},
                           {"from_code", t.from_code},
                           {"to", t.to},
                           {"to_code", t.to_code},
                           {"qty", std::to_string(t.qty)},
                           {"href", "/transfers/requests/new?from_store=" + std::to_string(t.from) +
                                        "&to_store=" + std::to_string(t.to) + "&item=" + std::to_string(p.item_id) +
                                        "&qty=" + std::to_string(t.qty)}});
    // "buy" is true only when buy_qty is positive, so a zero suggestion shows no purchase.
    items.push_back({{"item_id", p.item_id},
                     {"code", p.code},
                     {"name", p.name},
                     {"uom", p.uom},
                     {"cover_days", std::to_string(p.cover_days)},
                     {"positions", positions},
                     {"transfers", transfers},
                     {"buy_qty", std::to_string(p.buy_qty)},
                     {"buy", p.buy_qty > 0},
                     {"supplier", p.supplier ? json(*p.supplier) : json(nullptr)},
                     {"last_cost", money_or_null(p.last_cost)}});
  }
  json stores = json::array();
  for (const auto& s : list_stores(db, true)) stores.push_back({{"id", s.id}, {"code", s.code}, {"name", s.name}});
  // can_configure mirrors the router's permission for POST /settings/replenish, so the settings
  // form is offered only to users who could save it.
  return {{"title", ctx.t("rep.replenishment")},
          {"plan",
           {{"items", items},
            {"velocity_days", std::to_string(plan.velocity_days)},
            {"cover_default", std::to_string(plan.cover_default)},
            {"days_of_data", std::to_string(plan.days_of_data)}}},
          {"stores", stores},
          {"data_note", ctx.t("repl.days_of_data", {{"n", std::to_string(plan.days_of_data)}})},
          {"can_configure", ctx.app.router().permits("POST", "/settings/replenish", ctx.user())},
          {"display_ccy", currency_config(db).primary}};
}

Response replenishment_page(Context& ctx) {
  Db db = ctx.connect();
  // With one store or none there is nothing to move between stores, so the page sends the user to
  // the to-buy list instead.
  if (store_count(db) <= 1) return Response::redirect("/reports/to-buy");
  return ctx.render("report_replenishment.html", plan_view(ctx, db));
}

// ---- POST /settings/replenish ----------------------------------------------------------------

Response save_replenish(Context& ctx) {
  Db db = ctx.connect();
  // If the save is refused, form_page re-renders the replenishment page from plan_view.
  return ctx.form_page("report_replenishment.html", [&] { return plan_view(ctx, db); }, [&] {
    const Input in = Input::form(ctx);
    // Unlike held(), a missing field takes whole()'s default (90 here, 15 for cover), and an
    // explicit 0 or a negative value clamps up to 1. Both settings are held to 1–365.
    const int64_t velocity = std::clamp<int64_t>(in.whole("velocity_days", 90), 1, 365);
    const int64_t cover = std::clamp<int64_t>(in.whole("cover_days", 15), 1, 365);
    // Both settings are written inside one transaction and committed together, before the flash
    // message and redirect.
    Tx tx(db);
    set_setting(db, "replenish_velocity_days", std::to_string(velocity));
    set_setting(db, "replenish_cover_days", std::to_string(cover));
    tx.commit();
    ctx.flash(ctx.t("set.saved"));
    // Back to the page the form was on, when that is one of ours.
    return Response::redirect(ctx.back_url("/dashboard"));
  });
}

}  // namespace

// Viewing both pages needs the REPORTS role; saving the replenishment settings needs MANAGEMENT.
void install_replenishment(App& app) {
  Router& r = app.router();
  r.get("/reports/to-buy", to_buy_page, {role(REPORTS)});
  r.get("/reports/replenishment", replenishment_page, {role(REPORTS)});
  r.post("/settings/replenish", save_replenish, {role(MANAGEMENT)});
}

}  // namespace qb
