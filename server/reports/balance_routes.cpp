// GET /reports/balance-sheet with its reconciliation and stock by warehouse, and the
// administrator's move of the prior-period adjustment into retained earnings and back.
#include <cmath>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "reports/balance_sheet.h"
#include "reports/internal.h"
#include "reports/valuation.h"
#include "store/store.h"

namespace qb::reports {

namespace {

std::string money(double v) { return format_money(v); }
// A value counts as shown once its size reaches half of EPS_MONEY; smaller residues are hidden and
// treated as zero, for example when deciding whether the sheet is balanced.
bool nonzero(double v) { return std::fabs(v) >= EPS_MONEY / 2; }

// One line of the sheet in both currencies.
json line(const BalanceSheet& f, double tmt) { return {{"tmt", money(tmt)}, {"usd", money(f.usd(tmt))}, {"shown", nonzero(tmt)}}; }

// Warehouses are listed by code, and any warehouse without an entry in the valuation map is
// skipped.
json stock_by_warehouse(Db& db) {
  json out = json::array();
  const auto values = inventory_valuation_by_warehouse(db);
  SQLite::Statement q(db, "SELECT id, code, name FROM warehouse ORDER BY code, id");
  while (q.executeStep()) {
    const auto it = values.find(q.getColumn(0).getInt64());
    if (it == values.end()) continue;
    out.push_back({{"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))},
                   {"asset_tmt", money(it->second.asset_tmt)},
                   {"backorder_tmt", money(it->second.backorder_tmt)},
                   {"has_backorder", nonzero(it->second.backorder_tmt)}});
  }
  return out;
}

// A row is flagged off when its delta exceeds EPS_MONEY. A row in the secondary currency falls
// back to the primary currency's name when none is configured.
json recon_view(const Context& ctx, const Reconciliation& r, const CurrencyConfig& cur) {
  json rows = json::array();
  for (const auto& x : r.rows)
    rows.push_back({{"label", ctx.t(x.key)},
                    {"sub", money(x.sub)},
                    {"gl", money(x.gl)},
                    {"delta", money(x.delta)},
                    {"off", std::fabs(x.delta) > EPS_MONEY},
                    {"currency", x.secondary ? cur.secondary.value_or(cur.primary) : cur.primary}});
  return {{"rows", rows},
          {"suspense_9999", money(r.suspense_9999)},
          {"has_suspense", nonzero(r.suspense_9999)},
          {"any_delta", r.any_delta}};
}

// The integration schema is ensured before any figure is read, and the reconciliation is built
// from the same figures the sheet shows. The export link appears only when the router would allow
// this user to fetch it.
json sheet_view(Context& ctx, const std::string& as_of) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  const BalanceSheet f = balance_sheet_figures(db, as_of);
  const Reconciliation r = gl_reconciliation(db, f);
  const CurrencyConfig cur = currency_config(db);
  const LedgerFigures& g = f.gl;
  const json by_wh = stock_by_warehouse(db);
  json data = {{"title", ctx.t("rep.bs")},
               {"report", true},
               {"as_of", f.as_of},
               {"cur_fx", number_text(f.cur_fx)},
               {"primary", cur.primary},
               {"secondary", cur.secondary ? json(*cur.secondary) : json(nullptr)},
               {"recon", recon_view(ctx, r, cur)},
               {"g",
                {{"net_income_tmt", money(g.net_income.tmt)},
                 {"opening_loss_tmt", money(g.opening_loss.tmt)},
                 {"capital_tmt", money(g.capital.tmt)},
                 {"diff_tmt", money(g.diff.tmt)},
                 {"diff_usd", money(g.diff.usd)},
                 {"cta_usd", money(g.cta_usd)},
                 {"has_cta", cur.secondary.has_value() && nonzero(g.cta_usd)}}},
               {"cash_tmt", line(f, f.cash_tmt)},
               {"bank_tmt", line(f, f.bank_tmt)},
               {"ar_tmt", line(f, f.ar_tmt)},
               {"inv_tmt", line(f, f.inv_tmt)},
               {"emp_advance_tmt", line(f, f.emp_advance_tmt)},
               {"sup_prepay_tmt", line(f, f.sup_prepay_tmt)},
               {"ap_tmt", line(f, f.ap_tmt)},
               {"backorder_tmt", line(f, f.backorder_tmt)},
               {"cust_advance_tmt", line(f, f.cust_advance_tmt)},
               {"capital_tmt", line(f, f.capital_tmt)},
               {"capital_usd", money(f.capital_usd)},
               {"retained_tmt", line(f, f.retained_tmt)},
               {"opening_adj_tmt", line(f, f.opening_adj_tmt)},
               {"fx_reserve_tmt", line(f, f.opening_adj_tmt)},
               {"prior_period_adj", money(f.prior_period_adj)},
               {"has_prior_period_adj", nonzero(f.prior_period_adj)},
               {"assets", line(f, f.assets)},
               {"liabilities", line(f, f.liabilities)},
               {"equity", line(f, f.equity)},
               {"liab_eq", line(f, f.liabilities + f.equity)},
               {"diff", money(f.diff)},
               {"balanced", !nonzero(f.diff)},
               {"stock_by_wh", by_wh},
               {"has_stock_by_wh", !by_wh.empty()},
               {"is_admin", ctx.is_admin()},
               {"can_reclassify", ctx.is_admin() && nonzero(f.opening_adj_tmt)}};
  if (ctx.app.router().permits("GET", "/reports/balance-sheet/export.xlsx", ctx.user()))
    data["export_href"] = "/reports/balance-sheet/export.xlsx?as_of=" + f.as_of;
  // The outcome code arrives in the redirect written by move, and each known code maps to its
  // notice; any other value shows nothing.
  const std::string done = ctx.query_or("reclassify");
  if (done == "ok") data["notice"] = ctx.t("bs.reclassify_done");
  else if (done == "reversed") data["notice"] = ctx.t("bs.reclassify_reversed");
  else if (done == "noop") data["notice"] = ctx.t("bs.reclassify_noop");
  return data;
}

// The first builder reads as_of from the query with today as the default; the second uses today
// directly.
Response sheet_page(Context& ctx) {
  const std::string today = today_date();
  return report_page(ctx, "report_bs.html", {"as_of"},
                     [&] { return sheet_view(ctx, Input::query(ctx).date("as_of", today)); },
                     [&] { return sheet_view(ctx, today); });
}

// Any failure rolls the move back and is answered 400 with its text.
Response move(Context& ctx, bool reverse) {
  // An HttpError is rethrown untouched so its own status survives, and every other exception
  // becomes a 400. An empty result means nothing was moved and redirects with noop. The redirect
  // carries the outcome for sheet_view's notice.
  Db db = ctx.connect();
  ensure_integration_schema(db);
  std::optional<double> moved;
  try {
    moved = run_posting(db, [&] {
      return reverse ? reverse_reclassify_in_tx(db, acting_user_id(ctx)) : reclassify_prior_period_in_tx(db, acting_user_id(ctx));
    });
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    throw HttpError(400, e.what());
  }
  if (!moved) return Response::redirect("/reports/balance-sheet?reclassify=noop");
  return Response::redirect(std::string("/reports/balance-sheet?reclassify=") + (reverse ? "reversed" : "ok"));
}

Response reclassify(Context& ctx) { return move(ctx, false); }
Response reverse_reclassify(Context& ctx) { return move(ctx, true); }

}  // namespace

// The reclassify buttons are offered only to an administrator (can_reclassify), which matches the
// ADMIN_ONLY rule on both postings.
void install_balance_sheet(Router& r) {
  r.get("/reports/balance-sheet", sheet_page, {role(REPORTS)});
  r.post("/reports/balance-sheet/reclassify", reclassify, {role(ADMIN_ONLY)});
  r.post("/reports/balance-sheet/reverse-reclassify", reverse_reclassify, {role(ADMIN_ONLY)});
}

}  // namespace qb::reports
