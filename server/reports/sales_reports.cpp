// Sales register, item profitability and store comparison, with their pages.
#include "reports/sales_reports.h"

#include <algorithm>
#include <map>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "reports/internal.h"

namespace qb {

namespace {

// Documents of the period: doc_date on a day from start to end.
constexpr const char* kPeriod = " AND doc_date >= ? AND doc_date < ?";

}  // namespace

void for_each_sale(Db& db, const std::string& start, const std::string& end, std::optional<int64_t> store,
                   const std::function<void(const SaleEntry&)>& fn) {
  // Only posted sales are selected, by the half-open range [start, day after end). Because the
  // comparison is on text, any time of day stored after the date on the end day still falls
  // inside. Rows come newest first. A customer with no party row gets an empty name from the LEFT
  // JOIN.
  SQLite::Statement q(db, std::string("SELECT s.id, s.doc_no, s.doc_date, s.customer_id, p.name, COALESCE(s.total_tmt, 0), "
                                      "COALESCE(s.cogs_tmt, 0), COALESCE(s.paid_tmt, 0), COALESCE(s.discount_tmt, 0), s.store_id "
                                      "FROM sale s LEFT JOIN party p ON p.id = s.customer_id "
                                      "WHERE s.status = 'posted' AND s.doc_date >= ? AND s.doc_date < ?") +
                              (store ? " AND s.store_id = ?" : "") + " ORDER BY s.doc_date DESC, s.id DESC");
  q.bind(1, start);
  // The upper bound is the day after `end`, making `end` inclusive.
  q.bind(2, add_days(end, 1));
  // The store filter is the optional third parameter, matching the " AND s.store_id = ?" added to
  // the SQL.
  if (store) q.bind(3, *store);
  // One SaleEntry is reused for every row, and each field is overwritten each step. `fn` receives
  // a reference that is only valid during the call, so callers must copy what they keep, as
  // sales_register does.
  SaleEntry row;
  while (q.executeStep()) {
    row.id = q.getColumn(0).getInt64();
    row.doc_no = text_or_empty(q.getColumn(1));
    row.doc_date = text_or_empty(q.getColumn(2));
    row.customer_id = q.getColumn(3).getInt64();
    row.customer_name = text_or_empty(q.getColumn(4));
    row.total_tmt = q.getColumn(5).getDouble();
    row.cogs_tmt = q.getColumn(6).getDouble();
    row.paid_tmt = q.getColumn(7).getDouble();
    row.discount_tmt = q.getColumn(8).getDouble();
    // The store is left empty when id_or_none rejects column 9; otherwise it is read as an
    // integer.
    row.store_id = id_or_none(q.getColumn(9)) ? std::optional<int64_t>(q.getColumn(9).getInt64()) : std::nullopt;
    fn(row);
  }
}

// Revenue and cost totals accumulate from the same rows that are kept in the register.
SalesRegister sales_register(Db& db, const std::string& start, const std::string& end, std::optional<int64_t> store) {
  SalesRegister r;
  for_each_sale(db, start, end, store, [&](const SaleEntry& row) {
    r.sales.push_back(row);
    r.rev += row.total_tmt;
    r.cogs += row.cogs_tmt;
  });
  // Newest first, so the days arrive in reverse order: group runs of one day.
  for (auto it = r.sales.rbegin(); it != r.sales.rend(); ++it) {
    // Walking the newest-first list backwards yields oldest first. Since each day's sales are
    // adjacent, a change in the date prefix starts a new group. For example, days D2, D2, D1 read
    // back as D1, D2, D2, which gives {D1, 1} then {D2, 2}.
    const std::string day = it->doc_date.substr(0, 10);
    if (r.by_day.empty() || r.by_day.back().date != day) r.by_day.push_back({day, 0, 0});
    ++r.by_day.back().n;
    r.by_day.back().rev += it->total_tmt;
  }
  return r;
}

json item_profitability(Db& db, const std::string& start, const std::string& end, int64_t limit,
                        std::optional<int64_t> store) {
  // Posted sale lines are summed per item over the same half-open period. Items are ordered by
  // gross profit, then code, and at most `limit` rows are returned.
  SQLite::Statement q(db, std::string("SELECT i.id, i.code, i.name, SUM(sl.qty), SUM(COALESCE(sl.line_total_tmt, 0)), "
                                      "SUM(COALESCE(sl.line_cogs_tmt, 0)), "
                                      "SUM(COALESCE(sl.line_total_tmt, 0) - COALESCE(sl.line_cogs_tmt, 0)) AS gp "
                                      "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id JOIN item i ON i.id = sl.item_id "
                                      "WHERE s.status = 'posted' AND s.doc_date >= ? AND s.doc_date < ?") +
                              (store ? " AND s.store_id = ?" : "") + " GROUP BY i.id ORDER BY gp DESC, i.code LIMIT ?");
  // The running bind index lets the optional store parameter sit between the period and the LIMIT
  // placeholder.
  int n = 1;
  q.bind(n++, start);
  q.bind(n++, add_days(end, 1));
  if (store) q.bind(n++, *store);
  q.bind(n, limit);
  json rows = json::array();
  // SUMs over NULL columns come back NULL, so number_or_zero turns them into 0.
  while (q.executeStep())
    rows.push_back({{"item_id", q.getColumn(0).getInt64()},
                    {"code", text_or_empty(q.getColumn(1))},
                    {"name", text_or_empty(q.getColumn(2))},
                    {"qty_sold", number_or_zero(q.getColumn(3))},
                    {"revenue_tmt", number_or_zero(q.getColumn(4))},
                    {"cogs_tmt", number_or_zero(q.getColumn(5))},
                    {"gp_tmt", number_or_zero(q.getColumn(6))}});
  return rows;
}

json store_comparison(Db& db, const std::string& start, const std::string& end, std::optional<int64_t> store) {
  // The day after `end` is computed once and shared as the upper bound by all three queries.
  const std::string upto = add_days(end, 1);
  struct Figures {
    int64_t n = 0;
    double rev = 0, cogs = 0, exp = 0;
  };
  std::map<int64_t, Figures> by_store;
  // Each query binds the period as parameters 1 and 2. Rows with a NULL store_id are skipped, and
  // by_store[...] creates a zeroed entry the first time a store is seen.
  auto read = [&](const std::string& sql, auto apply) {
    SQLite::Statement q(db, sql);
    q.bind(1, start);
    q.bind(2, upto);
    while (q.executeStep())
      if (!q.getColumn(0).isNull()) apply(by_store[q.getColumn(0).getInt64()], q);
  };
  // Posted sales add their count, revenue and cost to their store.
  read(std::string("SELECT store_id, COUNT(*), SUM(COALESCE(total_tmt, 0)), SUM(COALESCE(cogs_tmt, 0)) FROM sale "
                   "WHERE status = 'posted'") + kPeriod + " GROUP BY store_id",
       [](Figures& f, SQLite::Statement& q) {
         f.n += q.getColumn(1).getInt64();
         f.rev += number_or_zero(q.getColumn(2));
         f.cogs += number_or_zero(q.getColumn(3));
       });
  // Posted returns subtract revenue and cost from the same store, so a store with only returns can
  // show negative figures.
  read(std::string("SELECT store_id, SUM(COALESCE(total_tmt, 0)), SUM(COALESCE(cogs_tmt, 0)) FROM sales_return "
                   "WHERE status = 'posted'") + kPeriod + " GROUP BY store_id",
       [](Figures& f, SQLite::Statement& q) {
         f.rev -= number_or_zero(q.getColumn(1));
         f.cogs -= number_or_zero(q.getColumn(2));
       });
  // Expense, salary and bonus payments count as the store's expenses.
  read(std::string("SELECT store_id, SUM(amount_tmt) FROM payment WHERE status = 'posted' "
                   "AND kind IN ('expense', 'salary', 'bonus')") + kPeriod + " GROUP BY store_id",
       [](Figures& f, SQLite::Statement& q) { f.exp += number_or_zero(q.getColumn(1)); });

  json rows = json::array();
  Figures sum;
  // Rows and totals cover only stores that list_stores returns. With a store filter, only that
  // store is included.
  for (const auto& s : list_stores(db)) {
    if (store && s.id != *store) continue;
    // Checking count() first avoids inserting an empty entry for a store with no activity.
    const Figures f = by_store.count(s.id) ? by_store[s.id] : Figures{};
    const double gp = f.rev - f.cogs;
    rows.push_back({{"store", {{"id", s.id}, {"code", s.code}, {"name", s.name}, {"active", s.active}}},
                    {"n", f.n},
                    {"rev", f.rev},
                    {"cogs", f.cogs},
                    {"gp", gp},
                    {"margin", reports::margin_pct(gp, f.rev)},
                    {"exp", f.exp},
                    {"net", gp - f.exp}});
    sum.n += f.n;
    sum.rev += f.rev;
    sum.cogs += f.cogs;
    sum.exp += f.exp;
  }
  // Rows are sorted by revenue, highest first. Ties keep list_stores' order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return a["rev"].get<double>() > b["rev"].get<double>(); });

  // Company-wide overhead sits on the shared cost centre, which is no store's row.
  double overhead = 0;
  // The SHARED centre's expenses are added to the totals only in the company-wide view, never to
  // any row.
  if (!store) {
    SQLite::Statement q(db, "SELECT id FROM store WHERE code = 'SHARED'");
    if (q.executeStep()) {
      const int64_t shared = q.getColumn(0).getInt64();
      if (by_store.count(shared)) overhead = by_store[shared].exp;
    }
  }
  // Totals are recomputed from the summed figures rather than from the rows' already-derived
  // values.
  const double gp = sum.rev - sum.cogs;
  const double exp = sum.exp + overhead;
  json totals = {{"n", sum.n},     {"rev", sum.rev}, {"cogs", sum.cogs},
                 {"gp", gp},       {"exp", exp},     {"net", gp - exp},
                 {"margin", reports::margin_pct(gp, sum.rev)}};
  // "shared" is null when there is no overhead, which also covers a filtered view.
  return {{"rows", rows}, {"totals", totals}, {"shared", overhead != 0 ? json{{"exp", overhead}} : json(nullptr)}};
}

namespace reports {

namespace {

json export_link(Context& ctx, const std::string& path, const std::string& query) {
  // This returns JSON null when the user may not GET the export path; otherwise it returns the
  // path plus the query.
  if (!ctx.app.router().permits("GET", path, ctx.user())) return nullptr;
  return path + "?" + query;
}

// ---- Sales register --------------------------------------------------------------------------

json sales_view(Context& ctx, const Period& p) {
  Db db = ctx.connect();
  // branch_scope may narrow the register to one store for this user.
  const SalesRegister reg = sales_register(db, p.start, p.end, branch_scope(db, ctx));
  // Permission is probed on a sample id path to decide, once for the whole page, whether receipt
  // and customer links are added.
  const bool receipts = ctx.app.router().permits("GET", "/receipt/1", ctx.user());
  const bool parties = ctx.app.router().permits("GET", "/parties/1", ctx.user());
  json data;
  json& sales = data["sales"] = json::array();
  for (const auto& r : reg.sales) {
    json s = {{"id", r.id},
              {"doc_no", r.doc_no},
              {"doc_date", r.doc_date},
              {"customer_id", r.customer_id},
              {"customer_name", r.customer_name},
              {"total_tmt", format_money(r.total_tmt)},
              {"cogs_tmt", format_money(r.cogs_tmt)},
              {"paid_tmt", format_money(r.paid_tmt)},
              {"discount_tmt", format_money(r.discount_tmt)},
              {"gp", format_money(r.total_tmt - r.cogs_tmt)},
              {"margin", fixed_text(margin_pct(r.total_tmt - r.cogs_tmt, r.total_tmt), 1)}};
    if (receipts) s["href"] = "/receipt/" + std::to_string(r.id);
    if (parties) s["customer_href"] = "/parties/" + std::to_string(r.customer_id);
    sales.push_back(std::move(s));
  }
  data["tot"] = {{"gp", format_money(reg.rev - reg.cogs)},
                 {"margin", fixed_text(margin_pct(reg.rev - reg.cogs, reg.rev), 1)},
                 {"n", std::to_string(reg.sales.size())},
                 {"rev", format_money(reg.rev)},
                 {"cogs", format_money(reg.cogs)}};
  json labels = json::array(), values = json::array();
  json& days = data["by_day"] = json::array();
  for (const auto& d : reg.by_day) {
    labels.push_back(d.date);
    // Chart values are rounded to two decimals; the table shows formatted money instead.
    values.push_back(round2(d.rev));
    days.push_back({{"date", d.date}, {"n", std::to_string(d.n)}, {"rev", format_money(d.rev)}});
  }
  data["has_days"] = !labels.empty();
  data["chart"] = chart_data("bar", labels, values, ctx.t("sr.by_day"));
  data["start"] = p.start;
  data["end"] = p.end;
  data["title"] = ctx.t("rep.sales");
  data["export_href"] = export_link(ctx, "/reports/sales/export.xlsx", "start=" + p.start + "&end=" + p.end);
  return data;
}

Response sales_page(Context& ctx) {
  const std::string today = today_date();
  // The first builder reads the typed period, defaulting to today for both ends; the second uses
  // today for both ends.
  return report_page(ctx, "report_sales.html", {"start", "end"},
                     [&] { return sales_view(ctx, read_period(ctx, today, today)); },
                     [&] { return sales_view(ctx, {today, today}); });
}

// ---- Item profitability ----------------------------------------------------------------------

json profitability_view(Context& ctx, const Period& p, int64_t limit) {
  // A limit below 1 is refused with 400 before any query runs.
  if (limit < 1) throw ctx.refusal(400, "sr.err_limit");
  Db db = ctx.connect();
  json rows = item_profitability(db, p.start, p.end, limit, branch_scope(db, ctx));
  const bool items = ctx.app.router().permits("GET", "/items/1", ctx.user());
  double rev = 0, cogs = 0;
  // Totals and margin are read from the numeric values before qty_fields and money_fields turn
  // them into text in place, so these steps must stay in this order.
  for (auto& r : rows) {
    const double total = r["revenue_tmt"].get<double>(), cost = r["cogs_tmt"].get<double>();
    rev += total;
    cogs += cost;
    r["margin"] = fixed_text(margin_pct(total - cost, total), 1);
    if (items) r["href"] = "/items/" + std::to_string(r["item_id"].get<int64_t>());
    qty_fields(r, {"qty_sold"});
    money_fields(r, {"revenue_tmt", "cogs_tmt", "gp_tmt"});
  }
  return {{"title", ctx.t("rep.profitability")},
          {"rows", rows},
          {"tot", {{"rev", format_money(rev)}, {"cogs", format_money(cogs)}, {"gp", format_money(rev - cogs)},
                   {"margin", fixed_text(margin_pct(rev - cogs, rev), 1)}}},
          {"start", p.start},
          {"end", p.end},
          {"limit", std::to_string(limit)},
          {"export_href", export_link(ctx, "/reports/profitability/export.xlsx",
                                      "start=" + p.start + "&end=" + p.end + "&limit=" + std::to_string(limit))}};
}

Response profitability_page(Context& ctx) {
  return report_page(ctx, "report_profitability.html", {"start", "end", "limit"},
                     [&] {
                       const Period p = read_period(ctx, month_start(), today_date());
                       // With no limit given, 50 items are shown.
                       return profitability_view(ctx, p, Input::query(ctx).whole("limit", 50));
                     },
                     [&] { return profitability_view(ctx, {month_start(), today_date()}, 50); });
}

// ---- Store comparison ------------------------------------------------------------------------

json stores_view(Context& ctx, const Period& p) {
  Db db = ctx.connect();
  json data = store_comparison(db, p.start, p.end, branch_scope(db, ctx));
  int rank = 0;
  // Ranks are assigned in the order store_comparison sorted, so rank 1 has the highest revenue.
  // "negative" is read before net is formatted as text.
  for (auto& r : data["rows"]) {
    r["rank"] = std::to_string(++rank);
    r["margin"] = fixed_text(r["margin"].get<double>(), 1);
    r["n"] = std::to_string(r["n"].get<int64_t>());
    r["negative"] = r["net"].get<double>() < 0;
    money_fields(r, {"rev", "cogs", "gp", "exp", "net"});
  }
  json& t = data["totals"];
  t["margin"] = fixed_text(t["margin"].get<double>(), 1);
  t["n"] = std::to_string(t["n"].get<int64_t>());
  money_fields(t, {"rev", "cogs", "gp", "exp", "net"});
  // The shared overhead is formatted only when present; otherwise it stays null.
  if (data["shared"].is_object()) money_fields(data["shared"], {"exp"});
  data["start"] = p.start;
  data["end"] = p.end;
  data["title"] = ctx.t("rep.stores");
  return data;
}

Response stores_page(Context& ctx) {
  {
    Db db = ctx.connect();
    // The connection lives only for this check. With one store or none there is nothing to
    // compare, so the user is sent to the reports hub.
    if (store_count(db) <= 1) return Response::redirect("/reports");
  }
  return report_page(ctx, "report_stores.html", {"start", "end"},
                     [&] { return stores_view(ctx, read_period(ctx, month_start(), today_date())); },
                     [&] { return stores_view(ctx, {month_start(), today_date()}); });
}

}  // namespace

// All three sales report pages need the REPORTS role.
void install_sales_reports(Router& r) {
  r.get("/reports/sales", sales_page, {role(REPORTS)});
  r.get("/reports/profitability", profitability_page, {role(REPORTS)});
  r.get("/reports/stores", stores_page, {role(REPORTS)});
}

}  // namespace reports

}  // namespace qb
