// Money-account pages: the accounts, saving one, adjusting one, and the cash-movement browser.
#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

constexpr int kListLimit = 500;

bool truthy(const std::string& v) {
  const std::string s = lower(trim(v));
  return s == "on" || s == "1" || s == "true" || s == "y";
}

Response accounts_page(Context& ctx) {
  Db db = connect_books(ctx);
  json contra = json::array();
  for (const auto& c : adjustment_contra_choices(db))
    contra.push_back({{"code", c.code}, {"name", coa_name(c.code, c.name, ctx.lang)}, {"is_default", c.code == "9999"}});
  return ctx.render("accounts.html", {{"title", ctx.t("acc.title")},
                                      {"rows", account_rows_view(db)},
                                      {"kinds", new_account_kinds()},
                                      {"contra_coas", contra},
                                      {"primary", currency_config(db).primary},
                                      {"today", today_date()}});
}

std::string required_text(const Context& ctx, const std::string& name) {
  auto v = ctx.form(name);
  std::string s = v ? trim(*v) : "";
  if (s.empty()) throw HttpError(400, name + " is required");
  return s;
}

Response account_save(Context& ctx) {
  AccountInput in;
  if (std::string typed = trim(ctx.form_or("id")); !typed.empty()) {
    auto n = parse_int(typed);
    if (!n) throw HttpError(400, "id must be a whole number");
    in.id = *n;
  }
  in.code = required_text(ctx, "code");
  in.name = required_text(ctx, "name");
  in.kind = trim(ctx.form_or("kind", "cash"));
  in.currency = ctx.form_or("currency");
  in.active = truthy(ctx.form_or("active", "on"));

  Db db = connect_books(ctx);
  Tx tx(db);
  save_account_in_tx(db, acting_user_id(ctx), in);
  tx.commit();
  ctx.flash(ctx.t("flash.account_saved"));
  return Response::redirect("/accounts");
}

Response account_adjust(Context& ctx) {
  AdjustInput in;
  in.amount_tmt = form_amount(ctx, "amount_tmt");
  if (in.amount_tmt <= 0) throw HttpError(400, "amount must be positive");
  in.direction = trim(ctx.form_or("direction"));
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  in.dated_at = form_doc_date(ctx, "dated_at");
  in.contra_coa = trim(ctx.form_or("contra_coa"));
  in.reason = ctx.form_or("reason");
  in.account_id = ctx.path_int("aid");

  Db db = connect_books(ctx);
  run_posting(db, [&] { return adjust_account_tx(db, ctx.db, acting_user_id(ctx), in); });
  ctx.flash(ctx.t("flash.account_adjusted"));
  return Response::redirect("/accounts");
}

Response cash_page(Context& ctx) {
  CashFilter f;
  f.q = trim(ctx.query_or("q"));
  if (auto n = parse_int(trim(ctx.query_or("account_id")))) f.account_id = *n;
  f.direction = trim(ctx.query_or("direction"));
  if (f.direction != "in" && f.direction != "out") f.direction.clear();
  f.start = date_filter(ctx, "start");
  f.end = date_filter(ctx, "end");

  Db db = connect_books(ctx);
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
  r.get("/accounts", accounts_page, {role(MANAGEMENT)});
  r.post("/accounts/save", account_save, {role(MANAGEMENT)});
  r.post("/accounts/{aid:int}/adjust", account_adjust, {role(MANAGEMENT)});
  r.get("/cash", cash_page, {role(MANAGEMENT)});
}

}  // namespace qb::money
