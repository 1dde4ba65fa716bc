/*
 * Helpers shared by the report pages. branch_scope builds on user_store to choose the store a
 * signed-in user's figures are limited to. Period and read_period turn the query's start and end
 * into an inclusive date range. money_fields and qty_fields rewrite view numbers as text in place.
 * report_page wraps a page so that a refused filter re-renders the same template with defaults,
 * the refusal and what was typed.
 */
#include <functional>

#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "inventory/inventory.h"
#include "reports/internal.h"

namespace qb::reports {

// None when no one is signed in, or when store_id is missing or not an integer; a store_id held as
// text or as a fraction also gives none.
std::optional<int64_t> user_store(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return std::nullopt;
  auto it = u->find("store_id");
  if (it == u->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The administrator check comes first, so an administrator with a store still sees the whole
// company. In a company with one store or none, that store's figures are the company's, so no
// scope is applied.
std::optional<int64_t> branch_scope(Db& db, const Context& ctx) {
  if (ctx.is_admin()) return std::nullopt;
  const auto store = user_store(ctx);
  if (!store || store_count(db) <= 1) return std::nullopt;
  return store;
}

// Today's "YYYY-MM-DD" keeps its first eight characters, "YYYY-MM-", and gets "01" appended.
std::string month_start() { return today_date().substr(0, 8) + "01"; }

std::string Period::end_exclusive() const { return add_days(end, 1); }

Period read_period(const Context& ctx, const std::string& start_default, const std::string& end_default) {
  const Input in = Input::query(ctx);
  return {in.date("start", start_default), in.date("end", end_default)};
}

void money_fields(json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_number()) *it = format_money(it->get<double>());
  }
}

void qty_fields(json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_number()) *it = format_qty(it->get<double>());
  }
}

// For example, gp 25 on rev 200 gives 12.5.
double margin_pct(double gp, double rev) { return rev == 0 ? 0.0 : gp / rev * 100.0; }

Response report_page(Context& ctx, const std::string& tmpl, std::initializer_list<const char*> filters,
                     const std::function<json()>& build, const std::function<json()>& fallback) {
  try {
    return ctx.render(tmpl, build());
  } catch (const HttpError& e) {
    // Redirects, permission refusals and non-HTML requests propagate unchanged. Any other
    // HttpError renders the page in place with the error's status.
    if (e.status == 303 || e.status == 403 || !ctx.req.wants_html()) throw;
    json data = fallback();
    data["form_error"] = ctx.refusal_text(e);
    // What was typed stays in the filter boxes.
    for (const char* name : filters)
      if (auto typed = ctx.query(name)) data[name] = *typed;
    return ctx.render(tmpl, std::move(data), e.status);
  }
}

// The replace handler turns invalid UTF-8 in labels into replacement characters instead of
// throwing while dumping.
std::string chart_data(const std::string& type, const json& labels, const json& values, const std::string& label) {
  return json{{"type", type}, {"labels", labels}, {"values", values}, {"label", label}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qb::reports
