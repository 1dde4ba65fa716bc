// The dashboard, the onboarding checklist and the first-run pages (welcome, import hub, help).
#include <algorithm>

#include "access/access.h"
#include "backup/backup.h"
#include "dashboard/dashboard.h"
#include "frame/columns.h"
#include "frame/dates.h"
#include "frame/num.h"
#include "ledger/ledger.h"
#include "reports/reports.h"
#include "reports/valuation.h"
#include "sales/orders.h"

namespace qb {

namespace {

// key also forms the label's translation key "onb.<key>". done_sql must return one integer, where
// nonzero means done, and href is the page the step links to.
struct Step {
  const char* key;
  const char* done_sql;
  const char* href;
};

// The checklist, in the order it is shown.
constexpr Step kSteps[] = {
    {"logo", "SELECT EXISTS(SELECT 1 FROM app_setting WHERE key = 'logo_etag')", "/settings/company"},
    {"items", "SELECT EXISTS(SELECT 1 FROM item WHERE active = 1)", "/items"},
    {"stock", "SELECT EXISTS(SELECT 1 FROM lot WHERE qty_remaining > 0)", "/inventory/opening"},
    {"customers", "SELECT EXISTS(SELECT 1 FROM party WHERE active = 1 AND type IN ('C', 'B') AND code <> 'WALK-IN')", "/customers"},
    {"suppliers", "SELECT EXISTS(SELECT 1 FROM party WHERE active = 1 AND type IN ('S', 'B'))", "/suppliers"},
    {"staff", "SELECT (SELECT COUNT(*) FROM app_user WHERE active = 1) > 1", "/settings/users"},
};

// Returns null, so no checklist is shown, for non-admins and once onboarding_done is "1", which
// dismiss_onboarding sets. A step whose query returns null counts as not done. For example, with 4
// of the 6 queries true the result has done_n 4 and total 6.
json onboarding(Context& ctx, Db& db) {
  if (!ctx.is_admin() || get_setting(db, "onboarding_done") == "1") return nullptr;
  json steps = json::array();
  int done_n = 0;
  for (const auto& s : kSteps) {
    const bool done = query_int(db, s.done_sql).value_or(0) != 0;
    done_n += done ? 1 : 0;
    // A step whose page this user may not open (or which this installation lacks) shows unlinked.
    const bool linked = ctx.app.router().permits("GET", s.href, ctx.user());
    steps.push_back({{"key", s.key},
                     {"label", ctx.t(std::string("onb.") + s.key)},
                     {"done", done},
                     {"href", linked ? json(s.href) : json(nullptr)}});
  }
  // total is taken from the array's size, so adding a step to kSteps needs no other change here.
  return {{"steps", steps}, {"done_n", done_n}, {"total", static_cast<int>(std::size(kSteps))}};
}

// Adds the per-party aging totals for one side; the dashboard calls it once for receivables and
// once for payables.
double aging_total(Db& db, AgingSide side) {
  double total = 0;
  for (const auto& p : aging_for_parties(db, side)) total += p.aging.total;
  return total;
}

// The eight newest posted sales by id rather than by date. The two subqueries add each sale's
// quantity total and its line count, and a sale with no customer gets an empty name through the
// LEFT JOIN and text_or_empty.
json recent_sales(Db& db) {
  SQLite::Statement q(db,
                      "SELECT s.id, s.doc_no, s.doc_date, s.total_tmt, s.paid_tmt, p.name, "
                      "       (SELECT COALESCE(SUM(qty), 0) FROM sale_line WHERE sale_id = s.id), "
                      "       (SELECT COUNT(*) FROM sale_line WHERE sale_id = s.id) "
                      "FROM sale s LEFT JOIN party p ON p.id = s.customer_id "
                      "WHERE s.status = 'posted' ORDER BY s.id DESC LIMIT 8");
  json out = json::array();
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"doc_no", text_or_empty(q.getColumn(1))},
                   {"doc_date", text_or_empty(q.getColumn(2))},
                   {"total_tmt", format_money(q.getColumn(3).getDouble())},
                   {"paid_tmt", format_money(q.getColumn(4).getDouble())},
                   {"customer_name", text_or_empty(q.getColumn(5))},
                   {"total_qty", number_text(q.getColumn(6).getDouble())},
                   {"line_count", q.getColumn(7).getInt64()}});
  return out;
}

// Sets ready_count through its reference argument to the number of ready orders. An order missing
// from the readiness map counts as not ready.
json open_orders(Context& ctx, Db& db, int64_t& ready_count) {
  const auto ready = orders_readiness(db);
  struct Row {
    int64_t id;
    std::string doc_no, doc_date, status, customer;
    bool ready;
  };
  std::vector<Row> rows;
  SQLite::Statement q(db,
                      "SELECT o.id, o.doc_no, o.doc_date, o.status, p.name FROM customer_order o "
                      "LEFT JOIN party p ON p.id = o.customer_id WHERE o.status IN ('open', 'partial')");
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    const auto r = ready.find(id);
    rows.push_back({id, text_or_empty(q.getColumn(1)), text_or_empty(q.getColumn(2)), text_or_empty(q.getColumn(3)),
                    text_or_empty(q.getColumn(4)), r != ready.end() && r->second});
  }
  // Ready ones first: the counter hands them over today.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Comparing b.ready against a.ready puts ready orders first; within equal readiness the
    // earlier doc_date comes first, then the lower id. Example: A (ready, later date, id 5), B
    // (not ready, earlier date, id 3) and C (ready, earlier date, id 7) sort as C, A, B.
    return std::tie(b.ready, a.doc_date, a.id) < std::tie(a.ready, b.doc_date, b.id);
  });
  // Counted after the sort, over all open and partial orders the query returned.
  ready_count = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.ready; });
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"id", r.id},
                   {"doc_no", r.doc_no},
                   {"doc_date", r.doc_date},
                   {"status", r.status},
                   {"status_label", ctx.t("ord.s_" + r.status)},
                   {"customer_name", r.customer},
                   {"ready", r.ready},
                   {"value_tmt", format_money(order_value(db, r.id))},
                   {"deposit_tmt", format_money(order_deposit_held(db, r.id))}});
  return out;
}

// The last 14 days of posted sales, every day present, for the trend chart.
json sales_trend(Context& ctx, Db& db, const std::string& today) {
  // Starting 13 days back makes a 14-day window that ends with today. by_day is filled with zeros
  // first, so days without sales still appear as zero bars.
  const std::string first = add_days(today, -13);
  std::map<std::string, double> by_day;
  for (int i = 0; i < 14; ++i) by_day[add_days(first, i)] = 0;
  SQLite::Statement q(db,
                      "SELECT substr(doc_date, 1, 10), SUM(total_tmt) FROM sale WHERE status = 'posted' "
                      "AND doc_date >= ? AND doc_date < ? GROUP BY 1");
  q.bind(1, first);
  q.bind(2, add_days(today, 1));
  while (q.executeStep()) by_day[q.getColumn(0).getString()] = q.getColumn(1).getDouble();
  json labels = json::array(), values = json::array(), rows = json::array();
  for (const auto& [day, rev] : by_day) {
    // The chart label keeps the date from its sixth character on; the table rows keep the full
    // date.
    labels.push_back(day.substr(5));
    // The chart gets rounded numbers, while the table gets the money text.
    values.push_back(round2(rev));
    rows.push_back({{"date", day}, {"rev", format_money(rev)}});
  }
  return {{"chart", reports::chart_data("bar", labels, values, ctx.t("dash.trend"))}, {"days", rows}};
}

// The page first does housekeeping, then gathers figures gated by the user's sections: cash, AR/AP
// and stock value need "money" or "warehouse", open orders need "sales", while counts, recent
// sales and the trend go to every signed-in user.
Response dashboard_page(Context& ctx) {
  const Config& cfg = ctx.config();
  // Housekeeping rides on the page everyone opens: the local copy when due, and the off-site
  // check-in in the background so the page never waits on the network.
  if (!cfg.cloud) backup_if_due(cfg);
  Db db = ctx.connect();
  const std::optional<std::string> consent = get_setting(db, "cloud_backup_enabled");
  if (!cfg.cloud && consent == "1") start_checkin(cfg);
  const json* user = ctx.user();
  const bool can_money = may_use_section(user, "money"), can_wh = may_use_section(user, "warehouse"),
             can_sales = may_use_section(user, "sales");
  const std::string today = today_date();
  json data = {{"title", ctx.t("dash.title")}, {"today", today}, {"can_money", can_money}, {"can_wh", can_wh}, {"can_sales", can_sales}};
  {
    // Today's posted sales: count, revenue and cost. Gross profit is revenue minus cost, for
    // example 500 - 320 = 180. An aggregate query always returns one row, so the result of
    // executeStep is not checked.
    SQLite::Statement q(db,
                        "SELECT COUNT(*), COALESCE(SUM(total_tmt), 0), COALESCE(SUM(cogs_tmt), 0) FROM sale "
                        "WHERE status = 'posted' AND doc_date >= ? AND doc_date < ?");
    q.bind(1, today);
    q.bind(2, add_days(today, 1));
    q.executeStep();
    const double rev = q.getColumn(1).getDouble(), cogs = q.getColumn(2).getDouble();
    data["sales_today"] = {{"n", q.getColumn(0).getInt64()},
                           {"rev", format_money(rev)},
                           {"cogs", format_money(cogs)},
                           {"gp", format_money(rev - cogs)}};
  }
  json cash = json::array();
  // Without the money section the list stays empty, which also makes has_cash false.
  if (can_money) {
    SQLite::Statement q(db, "SELECT id, code, name, kind, currency, balance_tmt FROM v_cash_position ORDER BY code");
    while (q.executeStep())
      cash.push_back({{"id", q.getColumn(0).getInt64()},
                      {"code", text_or_empty(q.getColumn(1))},
                      {"name", text_or_empty(q.getColumn(2))},
                      {"kind", ctx.t("pay.method." + text_or_empty(q.getColumn(3)))},
                      {"currency", text_or_empty(q.getColumn(4))},
                      {"balance_tmt", format_money(q.getColumn(5).getDouble())}});
  }
  data["cash"] = cash;
  // Null rather than zero when the section is not allowed, so the template can tell a hidden
  // figure from a zero one.
  data["ar"] = can_money ? json(format_money(aging_total(db, AgingSide::receivable))) : json(nullptr);
  data["ap"] = can_money ? json(format_money(aging_total(db, AgingSide::payable))) : json(nullptr);
  data["inv_value"] = can_wh ? json(format_money(inventory_valuation(db).asset_tmt)) : json(nullptr);
  data["item_count"] = query_int(db, "SELECT COUNT(*) FROM item WHERE active = 1").value_or(0);
  data["cust_count"] = query_int(db, "SELECT COUNT(*) FROM party WHERE active = 1 AND type IN ('C', 'B')").value_or(0);
  data["sup_count"] = query_int(db, "SELECT COUNT(*) FROM party WHERE active = 1 AND type IN ('S', 'B')").value_or(0);
  data["recent_sales"] = recent_sales(db);
  int64_t ready_count = 0;
  // Without the sales section open_orders is not called and ready_count keeps its 0.
  data["open_orders"] = can_sales ? open_orders(ctx, db, ready_count) : json::array();
  data["ready_count"] = ready_count;
  // Links only where this user's role may go; the sections above only decide the figures.
  auto link = [&](const char* key, const char* path) { data[key] = ctx.app.router().permits("GET", path, user); };
  link("link_pos", "/pos");
  link("link_receive", "/purchases/new");
  link("link_cash", "/cash");
  link("link_orders", "/orders");
  link("link_receipt", "/receipt/1");
  data["has_recent"] = !data["recent_sales"].empty();
  data["has_orders"] = !data["open_orders"].empty();
  data["has_cash"] = !cash.empty();
  data["trend"] = sales_trend(ctx, db, today);
  data["onboarding"] = onboarding(ctx, db);
  // A null user gives an empty role, so no consent prompt is shown.
  const std::string role = user ? user->value("role", "") : "";
  data["cloud_consent_needed"] =
      !cfg.cloud && (role == "admin" || role == "manager") && !consent.has_value();
  return ctx.render("dashboard.html", std::move(data));
}

// Once this flag is set, onboarding() returns null for every admin, not only the one who dismissed
// it.
Response dismiss_onboarding(Context& ctx) {
  Db db = ctx.connect();
  set_setting(db, "onboarding_done", "1");
  return Response::redirect("/dashboard");
}

Response simple_page(Context& ctx, const char* tmpl, const char* title_key) {
  return ctx.render(tmpl, {{"title", ctx.t(title_key)}});
}

// Each link key is set only when the user may open that page; otherwise the key is absent, not
// false.
Response import_hub(Context& ctx) {
  json data = {{"title", ctx.t("hub.title")}};
  for (const auto& [key, href] : {std::pair<const char*, const char*>{"inventory_href", "/inventory/opening"},
                                  {"contacts_href", "/contacts/import"},
                                  {"purchases_href", "/purchases/import"},
                                  {"logo_href", "/settings/company"}})
    if (ctx.app.router().permits("GET", href, ctx.user())) data[key] = href;
  return ctx.render("import_hub.html", std::move(data));
}

}  // namespace

void install_home(Router& r) {
  r.get("/dashboard", dashboard_page, {signed_in()});
  r.post("/settings/onboarding/dismiss", dismiss_onboarding, {role(ADMIN_ONLY)});
  // Welcome and help carry only a title, so both reuse simple_page with their own template and
  // title key.
  r.get("/welcome", [](Context& ctx) { return simple_page(ctx, "welcome.html", "wel.title"); }, {signed_in()});
  r.get("/onboarding/import", import_hub, {role(MANAGEMENT)});
  r.get("/help", [](Context& ctx) { return simple_page(ctx, "help.html", "help.title"); }, {signed_in()});
}

}  // namespace qb
