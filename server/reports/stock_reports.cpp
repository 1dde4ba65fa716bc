// The reports hub and the stock reports: inventory valuation, aged inventory, stock per store.
#include "reports/stock_reports.h"

#include <algorithm>
#include <map>
#include <set>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "reports/internal.h"
#include "reports/valuation.h"

namespace qb {

namespace {

// The age buckets in ascending order. They are used as keys in every bucket map and, with
// "agi.bucket." prepended, as label keys; they must match what age_bucket returns.
constexpr const char* kBuckets[] = {"0_30", "31_60", "61_90", "91_180", "181_plus"};

// Warehouses of one store; none means every warehouse.
std::optional<std::set<int64_t>> store_warehouse_ids(Db& db, std::optional<int64_t> store) {
  // No store means no limit. A store with no warehouses gives an empty set, which shuts out every
  // warehouse.
  if (!store) return std::nullopt;
  std::set<int64_t> ids;
  SQLite::Statement q(db, "SELECT id FROM warehouse WHERE store_id = ?");
  q.bind(1, *store);
  while (q.executeStep()) ids.insert(q.getColumn(0).getInt64());
  return ids;
}

// With no limit every warehouse is in scope.
bool in_scope(const std::optional<std::set<int64_t>>& ids, int64_t wh) { return !ids || ids->count(wh); }

// Returns an object with each bucket key set to v, so later additions can read every key as a
// double.
json bucket_map(double v = 0) {
  json m = json::object();
  for (const char* b : kBuckets) m[b] = v;
  return m;
}

}  // namespace

// A warehouse id of 0 means every warehouse in scope. A selected warehouse that lies outside the
// store's warehouses is reset to 0 rather than refused.
json stock_valuation_report(Db& db, int64_t wh, std::optional<int64_t> store) {
  const auto allowed = store_warehouse_ids(db, store);
  if (wh != 0 && !in_scope(allowed, wh)) wh = 0;

  json rows = json::array();
  struct Sum {
    std::string code, name;
    int64_t n = 0;
    double qty = 0;
  };
  // Totals are gathered for every warehouse in scope before the wh filter is applied. The summary
  // therefore lists all of them while the rows show only the selected one.
  std::map<int64_t, Sum> per_wh;
  SQLite::Statement q(db,
                      "SELECT item_id, item_code, item_name, warehouse_id, warehouse_code, warehouse_name, "
                      "qty_on_hand, value_tmt, value_usd FROM v_stock_on_hand ORDER BY warehouse_name, value_tmt DESC");
  while (q.executeStep()) {
    const int64_t w = q.getColumn(3).getInt64();
    if (!in_scope(allowed, w)) continue;
    const double qty = number_or_zero(q.getColumn(6)), value = number_or_zero(q.getColumn(7));
    Sum& s = per_wh[w];
    s.code = text_or_empty(q.getColumn(4));
    s.name = text_or_empty(q.getColumn(5));
    // Only items with a positive value count toward n_items and qty. Rows with zero or negative
    // value are still listed.
    if (value > 0) {
      ++s.n;
      s.qty += qty;
    }
    // This check comes after the summing on purpose; moving it earlier would shrink the summary to
    // the selected warehouse.
    if (wh != 0 && w != wh) continue;
    rows.push_back({{"item_id", q.getColumn(0).getInt64()},
                    {"item_code", text_or_empty(q.getColumn(1))},
                    {"item_name", text_or_empty(q.getColumn(2))},
                    {"warehouse_id", w},
                    {"warehouse_code", s.code},
                    {"warehouse_name", s.name},
                    {"qty_on_hand", qty},
                    {"value_tmt", value},
                    {"value_usd", number_or_zero(q.getColumn(8))}});
  }

  // The summary's values come from the per-warehouse valuation, not from the view's value_tmt. A
  // warehouse missing from that valuation shows 0.
  const auto by_wh = inventory_valuation_by_warehouse(db);
  json summary = json::array();
  for (const auto& [w, s] : per_wh) {
    const auto v = by_wh.find(w);
    const InventoryValue val = v == by_wh.end() ? InventoryValue{} : v->second;
    summary.push_back({{"warehouse_id", w}, {"warehouse_code", s.code}, {"warehouse_name", s.name}, {"n_items", s.n},
                       {"qty", s.qty}, {"value_tmt", val.asset_tmt}, {"value_usd", val.asset_usd}});
  }
  // stable_sort keeps warehouses with equal value in ascending id order, the map's order.
  std::stable_sort(summary.begin(), summary.end(), [](const json& a, const json& b) {
    return a["value_tmt"].get<double>() > b["value_tmt"].get<double>();
  });

  // The per-warehouse valuation already holds every lot: the totals are its sums.
  InventoryValue total;
  // With no warehouse selected, this sums every in-scope warehouse, including ones with no rows in
  // v_stock_on_hand. With one selected, only that warehouse is summed.
  for (const auto& [w, v] : by_wh)
    if ((wh == 0 && in_scope(allowed, w)) || w == wh) total += v;

  json warehouses = json::array();
  // The selector lists only active warehouses; a NULL active counts as active.
  SQLite::Statement ws(db, "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 ORDER BY id");
  while (ws.executeStep()) {
    const int64_t w = ws.getColumn(0).getInt64();
    if (!in_scope(allowed, w)) continue;
    warehouses.push_back({{"id", w}, {"code", text_or_empty(ws.getColumn(1))}, {"name", text_or_empty(ws.getColumn(2))}});
  }
  return {{"rows", rows},
          {"summary", summary},
          {"warehouses", warehouses},
          {"sel_wh", wh},
          {"total_tmt", total.asset_tmt},
          {"total_usd", total.asset_usd},
          {"backorder_tmt", total.backorder_tmt}};
}

// Upper bounds are inclusive: 30 days gives "0_30", 31 gives "31_60", 181 gives "181_plus".
// Negative ages, from future dates, fall into "0_30".
const char* age_bucket(long long days) {
  if (days <= 30) return "0_30";
  if (days <= 60) return "31_60";
  if (days <= 90) return "61_90";
  if (days <= 180) return "91_180";
  return "181_plus";
}

// Reads every lot with stock left, oldest received first. The buckets total the value of all
// in-scope lots whatever the threshold. The rows list single lots at or past the threshold, and
// the entries group lots per item code and warehouse code.
json aged_inventory_report(Db& db, int threshold_days, const std::string& today, std::optional<int64_t> store) {
  const auto allowed = store_warehouse_ids(db, store);
  json buckets = bucket_map();
  json rows = json::array();
  struct Entry {
    json row;
    long long oldest = 0;
    double total_val = 0;
  };
  std::map<std::pair<std::string, std::string>, Entry> entries;
  // Records each group's first appearance, which is the order of its oldest lot, because the map
  // itself orders by codes.
  std::vector<std::pair<std::string, std::string>> order;

  SQLite::Statement q(db,
                      "SELECT l.id, l.item_id, i.code, i.name, l.warehouse_id, w.code, w.name, l.received_at, "
                      "l.qty_remaining, COALESCE(l.unit_cost_tmt, 0), COALESCE(l.is_seed, 0) FROM lot l "
                      "JOIN item i ON i.id = l.item_id JOIN warehouse w ON w.id = l.warehouse_id "
                      "WHERE l.qty_remaining > 0 ORDER BY l.received_at, l.id");
  while (q.executeStep()) {
    const int64_t wh = q.getColumn(4).getInt64();
    if (!in_scope(allowed, wh)) continue;
    const std::string received = text_or_empty(q.getColumn(7));
    // A date that cannot be read counts as received today.
    const long long age = days_between(received.substr(0, 10), today).value_or(0);
    const double qty = q.getColumn(8).getDouble(), cost = q.getColumn(9).getDouble();
    // For example, 12 units at a cost of 5.5 is worth 66.
    const double value = qty * cost;
    const char* bucket = age_bucket(age);
    buckets[bucket] = buckets[bucket].get<double>() + value;

    const std::string item_code = text_or_empty(q.getColumn(2)), wh_code = text_or_empty(q.getColumn(5));
    const std::string item_name = text_or_empty(q.getColumn(3)), wh_name = text_or_empty(q.getColumn(6));
    // The threshold is inclusive: with 90, a lot aged 90 days is listed.
    if (age >= threshold_days)
      rows.push_back({{"lot_id", q.getColumn(0).getInt64()},
                      {"item_id", q.getColumn(1).getInt64()},
                      {"item_code", item_code},
                      {"item_name", item_name},
                      {"warehouse_id", wh},
                      {"warehouse_code", wh_code},
                      {"warehouse_name", wh_name},
                      {"received_at", received},
                      {"qty_remaining", qty},
                      {"unit_cost_tmt", cost},
                      {"age_days", age},
                      {"value_tmt", value}});

    const auto key = std::make_pair(item_code, wh_code);
    // fresh is true only for a group's first lot, which sets up its row and starting age.
    auto [it, fresh] = entries.try_emplace(key);
    Entry& e = it->second;
    if (fresh) {
      order.push_back(key);
      e.row = {{"item_id", q.getColumn(1).getInt64()}, {"item_code", item_code}, {"item_name", item_name},
               {"wh_name", wh_name}, {"q", bucket_map()}, {"total_qty", 0.0}, {"is_seed", false}};
      e.oldest = age;
    }
    e.row["q"][bucket] = e.row["q"][bucket].get<double>() + qty;
    e.row["total_qty"] = e.row["total_qty"].get<double>() + qty;
    e.total_val += value;
    e.oldest = std::max(e.oldest, age);
    // A group is marked seed as soon as any one of its lots is.
    if (q.getColumn(10).getInt64() != 0) e.row["is_seed"] = true;
  }
  // stable_sort keeps lots of equal value in received order.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return a["value_tmt"].get<double>() > b["value_tmt"].get<double>();
  });

  json item_rows = json::array();
  json col_qty = bucket_map();
  col_qty["total"] = 0.0;
  double col_val = 0;
  // A group is kept only when its oldest lot reaches the threshold. Its bucket quantities and
  // value still include its younger lots.
  for (const auto& key : order) {
    Entry& e = entries[key];
    if (e.oldest < threshold_days) continue;
    e.row["total_val"] = e.total_val;
    e.row["oldest_age"] = e.oldest;
    item_rows.push_back(e.row);
  }
  std::stable_sort(item_rows.begin(), item_rows.end(), [](const json& a, const json& b) {
    return a["total_val"].get<double>() > b["total_val"].get<double>();
  });
  // Column totals add up only the groups that were kept.
  for (const auto& r : item_rows) {
    for (const char* b : kBuckets) col_qty[b] = col_qty[b].get<double>() + r["q"][b].get<double>();
    col_qty["total"] = col_qty["total"].get<double>() + r["total_qty"].get<double>();
    col_val += r["total_val"].get<double>();
  }
  return {{"buckets", buckets},     {"rows", rows},       {"item_rows", item_rows},
          {"col_qty", col_qty},     {"col_val", col_val}, {"threshold_days", threshold_days}};
}

namespace reports {

namespace {

// ---- The hub ---------------------------------------------------------------------------------

enum class Dates { none, period, as_of };

// dates decides which query parameters the hub adds to the link.
struct HubEntry {
  const char* href;
  const char* name_key;
  const char* hint_key;  // null: no hint
  const char* icon;
  Dates dates;
};

// Every report; each is listed only when the user may open its page (pages built later appear by
// themselves).
constexpr HubEntry kHub[] = {
    {"/reports/stock", "rep.stock", "stk.method", "bi-box-seam", Dates::none},
    {"/reports/aged-inventory", "rep.aged_inv", "agi.dist_hint", "bi-hourglass-split", Dates::none},
    {"/reports/stock-availability", "rep.availability", "rep.availability_desc", "bi-shop", Dates::none},
    {"/reports/to-buy", "rep.to_buy", "rep.to_buy_desc", "bi-cart-plus", Dates::none},
    {"/reports/replenishment", "rep.replenishment", "rep.replen_desc", "bi-arrow-left-right", Dates::none},
    {"/reports/sales", "rep.sales", nullptr, "bi-receipt", Dates::period},
    {"/reports/profitability", "rep.profitability", nullptr, "bi-graph-up-arrow", Dates::period},
    {"/reports/stores", "rep.stores", "rep.stores_desc", "bi-shop-window", Dates::period},
    {"/reports/pl", "rep.pl", nullptr, "bi-bar-chart", Dates::period},
    {"/reports/balance-sheet", "rep.bs", nullptr, "bi-journal-text", Dates::as_of},
    {"/reports/aged?kind=AR", "rep.ar", nullptr, "bi-person-lines-fill", Dates::as_of},
    {"/reports/aged?kind=AP", "rep.ap", nullptr, "bi-truck", Dates::as_of},
    {"/reports/collections", "rep.collections", "rep.collections_desc", "bi-telephone", Dates::as_of},
    {"/reports/expenses", "rep.expenses", "rep.expenses_hint", "bi-wallet2", Dates::period},
    {"/reports/gl", "rep.gl", "rep.gl_hint", "bi-journal-bookmark", Dates::period},
    {"/audit", "rep.audit", "rep.audit_hint", "bi-clock-history", Dates::period},
};

// Strips the query string first, so "/reports/aged?kind=AR" is checked as "/reports/aged".
bool may_open(Context& ctx, const std::string& href) {
  const std::string path = href.substr(0, href.find('?'));
  return ctx.app.router().permits("GET", path, ctx.user());
}

Response hub(Context& ctx) {
  auto build = [&](const Period& p) {
    // Opens a connection only to count stores; store reports make sense only with more than one.
    const bool multi = [&] {
      Db db = ctx.connect();
      return store_count(db) > 1;
    }();
    json entries = json::array();
    for (const auto& e : kHub) {
      const std::string href = e.href;
      if (!may_open(ctx, href)) continue;
      if (!multi && (href == "/reports/stock-availability" || href == "/reports/stores" || href == "/reports/replenishment"))
        continue;
      std::string link = href;
      // Uses '&' when the href already has a query string: "/reports/aged?kind=AR" becomes
      // "/reports/aged?kind=AR&as_of=" followed by the period end.
      const char sep = link.find('?') == std::string::npos ? '?' : '&';
      if (e.dates == Dates::period) link += sep + std::string("start=") + p.start + "&end=" + p.end;
      if (e.dates == Dates::as_of) link += sep + std::string("as_of=") + p.end;
      entries.push_back({{"href", link},
                         {"name", ctx.t(e.name_key)},
                         {"hint", e.hint_key ? ctx.t(e.hint_key) : ""},
                         {"icon", e.icon}});
    }
    json data = {{"title", ctx.t("rep.title")}, {"entries", entries}, {"start", p.start}, {"end", p.end}};
    if (may_open(ctx, "/reports/all/export.xlsx"))
      data["download_all"] = "/reports/all/export.xlsx?start=" + p.start + "&end=" + p.end + "&as_of=" + p.end;
    return data;
  };
  // The first builder reads the period from the query, defaulting to the month start through
  // today. The second uses those defaults directly.
  return report_page(ctx, "reports.html", {"start", "end"},
                     [&] { return build(read_period(ctx, month_start(), today_date())); },
                     [&] { return build({month_start(), today_date()}); });
}

// ---- Inventory valuation ---------------------------------------------------------------------

json stock_view(Context& ctx, int64_t wh) {
  Db db = ctx.connect();
  // branch_scope limits the report to the user's store.
  json data = stock_valuation_report(db, wh, branch_scope(db, ctx));
  // One permission check on a sample item path decides whether any row links to its item page.
  const bool items = ctx.app.router().permits("GET", "/items/1", ctx.user());
  for (auto& r : data["rows"]) {
    if (items) r["href"] = "/items/" + std::to_string(r["item_id"].get<int64_t>());
    qty_fields(r, {"qty_on_hand"});
    money_fields(r, {"value_tmt", "value_usd"});
  }
  for (auto& s : data["summary"]) {
    qty_fields(s, {"qty"});
    money_fields(s, {"value_tmt", "value_usd"});
    // Compares against sel_wh while it is still a number; it is turned into text only further
    // down.
    s["selected"] = s["warehouse_id"] == data["sel_wh"];
  }
  for (auto& w : data["warehouses"]) w["selected"] = w["id"] == data["sel_wh"];
  // Read as a number before money_fields turns it into text; afterwards get<double> would throw.
  // The EPS_MONEY / 2 margin ignores rounding dust.
  data["has_backorder"] = data["backorder_tmt"].get<double>() > EPS_MONEY / 2;
  money_fields(data, {"total_tmt", "total_usd", "backorder_tmt"});
  data["sel_wh"] = std::to_string(data["sel_wh"].get<int64_t>());
  data["title"] = ctx.t("stk.title");
  if (ctx.app.router().permits("GET", "/reports/stock/export.xlsx", ctx.user()))
    data["export_href"] = "/reports/stock/export.xlsx";
  return data;
}

Response stock_page(Context& ctx) {
  // No wh in the query means 0, every warehouse.
  return report_page(ctx, "report_stock.html", {}, [&] { return stock_view(ctx, Input::query(ctx).whole("wh", 0)); },
                     [&] { return stock_view(ctx, 0); });
}

// ---- Aged inventory --------------------------------------------------------------------------

json aged_view(Context& ctx, int64_t threshold) {
  // A negative threshold is refused. It is capped at 36500 so the int cast below holds.
  if (threshold < 0) throw ctx.refusal(400, "agi.err_threshold");
  threshold = std::min<int64_t>(threshold, 36500);
  Db db = ctx.connect();
  json data = aged_inventory_report(db, static_cast<int>(threshold), today_date(), branch_scope(db, ctx));
  const bool items = ctx.app.router().permits("GET", "/items/1", ctx.user());
  json labels = json::array(), values = json::array(), bucket_rows = json::array();
  double all = 0;
  // The total across buckets gives each bucket's share with one decimal; a zero total shows "0.0"
  // for every bucket.
  for (const char* b : kBuckets) all += data["buckets"][b].get<double>();
  for (const char* b : kBuckets) {
    const double v = data["buckets"][b].get<double>();
    labels.push_back(ctx.t(std::string("agi.bucket.") + b));
    values.push_back(round2(v));
    bucket_rows.push_back({{"key", b},
                           {"label", ctx.t(std::string("agi.bucket.") + b)},
                           {"value", format_money(v)},
                           {"share", all > 0 ? fixed_text(v / all * 100, 1) : "0.0"}});
  }
  data["bucket_rows"] = bucket_rows;
  data["bucket_total"] = format_money(all);
  data["chart"] = chart_data("bar", labels, values, ctx.t("agi.dist_hint"));
  data["bucket_heads"] = labels;
  for (auto& r : data["rows"]) {
    if (items) r["href"] = "/items/" + std::to_string(r["item_id"].get<int64_t>());
    qty_fields(r, {"qty_remaining"});
    money_fields(r, {"value_tmt", "unit_cost_tmt"});
  }
  for (auto& r : data["item_rows"]) {
    if (items) r["href"] = "/items/" + std::to_string(r["item_id"].get<int64_t>());
    json cells = json::array();
    for (const char* b : kBuckets) {
      const double v = r["q"][b].get<double>();
      // Zero quantities show as blank cells.
      cells.push_back(v == 0 ? std::string() : format_qty(v));
    }
    r["cells"] = cells;
    qty_fields(r, {"total_qty"});
    money_fields(r, {"total_val"});
  }
  json col_cells = json::array();
  for (const char* b : kBuckets) col_cells.push_back(format_qty(data["col_qty"][b].get<double>()));
  data["col_cells"] = col_cells;
  data["col_qty_total"] = format_qty(data["col_qty"]["total"].get<double>());
  money_fields(data, {"col_val"});
  data["threshold_days"] = std::to_string(threshold);
  data["title"] = ctx.t("agi.title");
  if (ctx.app.router().permits("GET", "/reports/aged-inventory/export.xlsx", ctx.user()))
    data["export_href"] = "/reports/aged-inventory/export.xlsx?threshold_days=" + std::to_string(threshold);
  return data;
}

Response aged_page(Context& ctx) {
  return report_page(ctx, "report_aged_inventory.html", {"threshold_days"},
                     [&] { return aged_view(ctx, Input::query(ctx).whole("threshold_days", 90)); },
                     [&] { return aged_view(ctx, 90); });
}

// ---- Stock per store -------------------------------------------------------------------------

Response availability_page(Context& ctx) {
  Db db = ctx.connect();
  // With a single store there is nothing to compare, so the user is sent to the stock report.
  if (store_count(db) <= 1) return Response::redirect("/reports/stock");
  // Local stores come from their lots; other branches from the stock their nodes last reported
  // through store sync (stock_snapshot), which the pivot reads as it stands.
  json pivot = stock_pivot_json(stock_by_store(db));
  const auto mine = user_store(ctx);
  for (auto& s : pivot["stores"]) {
    // mine is decided while ids are still numbers. The next line turns every id into text, and
    // string ids from other nodes never match the user's store.
    s["mine"] = mine && s["id"].is_number_integer() && s["id"].get<int64_t>() == *mine;
    s["id"] = s["id"].is_string() ? s["id"].get<std::string>() : std::to_string(s["id"].get<int64_t>());
  }
  for (auto& r : pivot["rows"]) {
    json cells = json::array();
    std::size_t i = 0;
    for (const auto& c : r["cells"]) {
      const double v = c.get<double>();
      // A zero shows as a dash. Each cell takes mine from the store at the same index, so cells
      // must follow pivot["stores"] in order.
      cells.push_back({{"qty", v == 0 ? std::string("—") : format_qty(v)},
                       {"zero", v == 0},
                       {"mine", pivot["stores"][i]["mine"]}});
      ++i;
    }
    r["cells"] = cells;
    r["total"] = format_qty(r["total"].get<double>());
    r.erase("per");
  }
  return ctx.render("report_stock_availability.html",
                    {{"title", ctx.t("rep.availability")},
                     {"stores", pivot["stores"]},
                     {"rows", pivot["rows"]},
                     {"my_store", mine ? std::to_string(*mine) : ""}});
}

}  // namespace

// All four pages need the REPORTS role; the hub also hides entries whose own routes the user may
// not open.
void install_stock_reports(Router& r) {
  r.get("/reports", hub, {role(REPORTS)});
  r.get("/reports/stock", stock_page, {role(REPORTS)});
  r.get("/reports/aged-inventory", aged_page, {role(REPORTS)});
  r.get("/reports/stock-availability", availability_page, {role(REPORTS)});
}

}  // namespace reports

}  // namespace qb
