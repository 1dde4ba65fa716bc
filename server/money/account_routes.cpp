// Money-account pages: the accounts, saving one, adjusting one, and the cash-movement browser.
#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// Caps the cash list. Reaching the cap sets truncated on the page.
constexpr int kListLimit = 500;

// Ignores case and surrounding spaces: "on", "1", "true" and "y" are true, and anything else, such
// as "yes" or "off", is false.
bool truthy(const std::string& v) {
  const std::string s = lower(trim(v));
  return s == "on" || s == "1" || s == "true" || s == "y";
}

// The contra choices mark 9999 as the default, the same code adjust_account_tx falls back to. Each
// name is localised through coa_name using the request language.
json accounts_view(Context& ctx) {
  Db db = connect_books(ctx);
  json contra = json::array();
  for (const auto& c : adjustment_contra_choices(db))
    contra.push_back({{"code", c.code}, {"name", coa_name(c.code, c.name, ctx.lang)}, {"is_default", c.code == "9999"}});
  return json{{"title", ctx.t("acc.title")},
                                      {"rows", account_rows_view(db)},
                                      {"kinds", new_account_kinds()},
                                      {"contra_coas", contra},
                                      {"primary", currency_config(db).primary},
                                      {"today", today_date()}};
}

Response accounts_page(Context& ctx) { return ctx.render("accounts.html", accounts_view(ctx)); }

Response account_save_form(Context& ctx) {
  AccountInput in;
  const Input form = Input::form(ctx);
  in.id = form.id("id");
  in.code = form.required_text("code");
  in.name = form.required_text("name");
  // The kind defaults to "cash" when the form has none; save_account_in_tx validates it.
  in.kind = trim(ctx.form_or("kind", "cash"));
  in.currency = ctx.form_or("currency");
  // When the form has no active field, the account is saved as active.
  in.active = truthy(ctx.form_or("active", "on"));

  Db db = connect_books(ctx);
  // The save and its audit row share one transaction. A refusal thrown by save_account_in_tx skips
  // the commit.
  Tx tx(db);
  save_account_in_tx(db, acting_user_id(ctx), in);
  tx.commit();
  ctx.flash(ctx.t("flash.account_saved"));
  return Response::redirect("/accounts");
}

// A refused account shows the accounts again with the reason; a new account keeps what was typed.
Response account_save(Context& ctx) {
  // The page is rebuilt from the database. new_typed is true when the id field is blank, which
  // lets the template refill the new-account form.
  auto refused = [&] {
    json data = accounts_view(ctx);
    data["new_typed"] = trim(ctx.form_or("id")).empty();
    return data;
  };
  return ctx.form_page("accounts.html", refused, [&] { return account_save_form(ctx); });
}

// Declared ahead because account_adjust refers to it before its definition.
Response account_adjust_form(Context& ctx);

// A refused adjustment shows the accounts again with the reason.
Response account_adjust(Context& ctx) {
  return ctx.form_page("accounts.html", [&] { return accounts_view(ctx); }, [&] { return account_adjust_form(ctx); });
}

Response account_adjust_form(Context& ctx) {
  AdjustInput in;
  const Input form = Input::form(ctx);
  in.amount_tmt = form.required_money("amount_tmt");
  // Checked here and again in adjust_account_tx, which also rejects non-finite amounts.
  if (in.amount_tmt <= 0) throw HttpError(400, "amount must be positive");
  in.direction = trim(ctx.form_or("direction"));
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  in.dated_at = form.date("dated_at", today_date());
  in.contra_coa = trim(ctx.form_or("contra_coa"));
  in.reason = ctx.form_or("reason");
  // The account comes from the {aid:int} path segment, not from the form.
  in.account_id = ctx.path_int("aid");

  Db db = connect_books(ctx);
  // The journal is created inside run_posting, with the request's database scope passed as the
  // scope.
  run_posting(db, [&] { return adjust_account_tx(db, ctx.db, acting_user_id(ctx), in); });
  ctx.flash(ctx.t("flash.account_adjusted"));
  return Response::redirect("/accounts");
}

Response cash_page(Context& ctx) {
  CashFilter f;
  f.q = trim(ctx.query_or("q"));
  // A non-numeric account_id is ignored, which means no account filter.
  if (auto n = parse_int(trim(ctx.query_or("account_id")))) f.account_id = *n;
  f.direction = trim(ctx.query_or("direction"));
  // Any value other than in or out is cleared, which shows both directions.
  if (f.direction != "in" && f.direction != "out") f.direction.clear();
  const Input query = Input::query(ctx);
  // An empty date means no bound on that side.
  f.start = query.date("start", "");
  f.end = query.date("end", "");

  Db db = connect_books(ctx);
  // Passes 0 when no account is filtered.
  json accounts = account_choices(db, f.account_id.value_or(0));
  json recent = cash_moves_view(db, ctx, f, kListLimit);
  return ctx.render("cash.html", {{"title", ctx.t("cash.title")},
                                  {"accounts", accounts},
                                  {"recent", recent},
                                  {"q", f.q},
                                  {"filter_account_id", std::to_string(f.account_id.value_or(0))},
                                  {"direction", f.direction},
                                  {"dir_in", f.direction == "in"},
                                  {"dir_out", f.direction == "out"},
                                  {"start", f.start},
                                  {"end", f.end},
                                  {"primary", currency_config(db).primary},
                                  {"truncated", recent.size() >= static_cast<std::size_t>(kListLimit)}});
}

}  // namespace

void install_account_routes(Router& r) {
  // All four routes require role(MANAGEMENT).
  r.get("/accounts", accounts_page, {role(MANAGEMENT)});
  r.post("/accounts/save", account_save, {role(MANAGEMENT)});
  r.post("/accounts/{aid:int}/adjust", account_adjust, {role(MANAGEMENT)});
  r.get("/cash", cash_page, {role(MANAGEMENT)});
}

}  // namespace qb::money
