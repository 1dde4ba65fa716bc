// The shareholders page: each owner's capital and share of retained earnings tied to the balance
// sheet, the dividends and capital injections so far, and the two forms that post them.
#include <algorithm>
#include <cmath>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "reports/balance_sheet.h"
#include "reports/internal.h"
#include "reports/shareholders.h"
#include "store/store.h"

namespace qb::reports {

namespace {

// Caps the merged list of dividends and capital injections: equity_txns sorts the two sources
// together and keeps only the first 100, so older entries drop off the page.
constexpr int kTxnLimit = 100;

// Every figure in the view model is formatted text, so the page does no number formatting of its
// own.
std::string money(double v) { return format_money(v); }

// What was typed into one of the two forms, when it was the one refused.
struct Typed {
  // A null params pointer stands for a form that was not submitted, so every field takes its
  // fallback and id() yields nullopt. shareholders_view can then refill only the form that was
  // refused.
  const Params* params = nullptr;
  // Gives the fallback only when there are no params or the field is absent. A field typed as
  // empty comes back empty: a blank doc_date gives "", not today's date.
  std::string get(const char* name, std::string fallback = "") const {
    if (!params) return fallback;
    auto it = params->find(name);
    return it == params->end() ? fallback : it->second;
  }
  // Trims the typed value before parsing, so an account choice that was sent with spaces around it
  // still preselects that account.
  std::optional<int64_t> id(const char* name) const {
    if (!params) return std::nullopt;
    return parse_int(trim(get(name)));
  }
};

// Merges posted dividend payments with cash moves whose source_table is 'capital' into one list.
// Both kinds carry the same keys, so the template can handle them alike; sign is -1 for dividends
// paid out and +1 for capital put in.
json equity_txns(Db& db, const Context& ctx) {
  struct Txn {
    std::string date;
    int64_t id;
    json view;
  };
  std::vector<Txn> all;
  {
    // The LEFT JOINs keep a dividend even when its shareholder or account row is missing; the name
    // then reads back as empty text.
    SQLite::Statement q(db,
                        "SELECT p.id, p.doc_no, substr(p.doc_date, 1, 10), p.amount_tmt, s.name, p.shareholder_code, "
                        "a.name, p.method, p.notes FROM payment p LEFT JOIN shareholder s ON s.code = p.shareholder_code "
                        "LEFT JOIN account a ON a.id = p.account_id WHERE p.kind = 'dividend' AND p.status = 'posted'");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string code = text_or_empty(q.getColumn(5));
      std::string who = text_or_empty(q.getColumn(4));
      // Appends the code in parentheses: name "A" with code "S1" gives "A (S1)", and a missing
      // name with code "S1" gives "(S1)".
      if (!code.empty()) who += (who.empty() ? "(" : " (") + code + ")";
      // A method of 'credit' uses the lbl.credit label and an empty method shows nothing. Any
      // other value is looked up as "pay.method." plus the method.
      const std::string method = text_or_empty(q.getColumn(7));
      all.push_back({text_or_empty(q.getColumn(2)), id,
                     {{"kind", "dividend"},
                      {"is_dividend", true},
                      {"kind_label", ctx.t("sh.txn_dividend")},
                      {"id", std::to_string(id)},
                      {"doc_no", text_or_empty(q.getColumn(1))},
                      {"href", "/payments/" + std::to_string(id)},
                      {"date", text_or_empty(q.getColumn(2))},
                      {"amount_tmt", money(number_or_zero(q.getColumn(3)))},
                      {"sign", -1},
                      {"who", who},
                      {"account", text_or_empty(q.getColumn(6))},
                      {"method", method == "credit" ? ctx.t("lbl.credit") : method.empty() ? "" : ctx.t("pay.method." + method)},
                      {"notes", text_or_empty(q.getColumn(8))}}});
    }
  }
  {
    // Capital injections have no document number or page of their own, so their doc_no and href
    // stay empty.
    SQLite::Statement q(db,
                        "SELECT m.id, substr(m.dated_at, 1, 10), m.amount_tmt, a.name, m.notes FROM cash_move m "
                        "LEFT JOIN account a ON a.id = m.account_id WHERE m.source_table = 'capital'");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      all.push_back({text_or_empty(q.getColumn(1)), id,
                     {{"kind", "injection"},
                      {"is_dividend", false},
                      {"kind_label", ctx.t("sh.txn_injection")},
                      {"id", std::to_string(id)},
                      {"doc_no", ""},
                      {"href", ""},
                      {"date", text_or_empty(q.getColumn(1))},
                      {"amount_tmt", money(number_or_zero(q.getColumn(2)))},
                      {"sign", 1},
                      {"who", ""},
                      {"account", text_or_empty(q.getColumn(3))},
                      {"method", ""},
                      {"notes", text_or_empty(q.getColumn(4))}}});
    }
  }
  // Newest date first, then the higher id first. Dates are the first ten characters compared as
  // text. std::sort is not stable, so a dividend and an injection with the same date and id have
  // no fixed order.
  std::sort(all.begin(), all.end(), [](const Txn& a, const Txn& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
  });
  json out = json::array();
  // Moves each view out because the vector is discarded afterwards; at most kTxnLimit entries
  // survive.
  for (std::size_t i = 0; i < all.size() && i < kTxnLimit; ++i) out.push_back(std::move(all[i].view));
  return out;
}

// Builds the whole page model. div and cap hold whatever was typed into the dividend or capital
// form; both are empty on a plain visit, so each form then shows defaults such as today's date.
json shareholders_view(Db& db, Context& ctx, Typed div, Typed cap) {
  ensure_integration_schema(db);
  // The figures are computed as of today, so the page reflects the ledger at the moment it is
  // viewed.
  const ShareholderFigures f = shareholder_figures(db, today_date());
  json rows = json::array();
  json holders = json::array();
  // The shareholder code typed into the refused dividend form marks that holder as selected. With
  // no form it is empty, so no holder is selected unless one has an empty code.
  const std::string chosen = div.get("shareholder_code");
  for (const auto& r : f.rows) {
    // share_pct is a fraction and is shown as a percentage with two decimals: 0.25 becomes
    // "25.00".
    rows.push_back({{"code", r.code},
                    {"name", r.name},
                    {"share_pct", fixed_text(r.share_pct * 100, 2)},
                    {"capital_usd", money(r.capital_usd)},
                    {"capital_tmt", money(r.capital_tmt)},
                    {"share_of_re_tmt", money(r.share_of_re.tmt)},
                    {"share_of_re_usd", money(r.share_of_re.usd)},
                    {"div_paid_tmt", money(r.dividends_tmt)},
                    {"equity_tmt", money(r.equity.tmt)},
                    {"equity_usd", money(r.equity.usd)}});
    holders.push_back({{"code", r.code}, {"name", r.name}, {"selected", r.code == chosen}});
  }

  const CurrencyConfig cur = currency_config(db);
  // When no secondary currency is configured, the primary one is used in its place.
  const std::string secondary = cur.secondary.value_or(cur.primary);
  // Computed once and used three times: as the page's account list, as the dividend form's
  // accounts, and as the input for its method choices.
  json div_accounts = account_choices(db, div.id("account_id"));
  // The capital form's in_secondary is true unless the typed currency is TMT, compared ignoring
  // case. An untyped currency falls back to "USD", so the secondary currency is preselected.
  return {{"title", ctx.t("sh.title")},
          {"rows", rows},
          {"has_rows", !rows.empty()},
          {"re_tmt", money(f.retained.tmt)},
          {"re_usd", money(f.retained.usd)},
          {"total_re_combined", money(f.total_retained.tmt)},
          {"total_re_combined_usd", money(f.total_retained.usd)},
          {"accounts", div_accounts},
          {"equity_txns", equity_txns(db, ctx)},
          {"is_admin", ctx.is_admin()},
          {"primary", cur.primary},
          {"secondary", secondary},
          {"holders", holders},
          {"div",
           {{"accounts", div_accounts},
            {"methods", method_choices(ctx, div_accounts, trim(div.get("method")))},
            {"amount", div.get("amount_tmt")},
            {"doc_date", div.get("doc_date", today_date())},
            {"notes", div.get("notes")}}},
          {"cap",
           {{"accounts", account_choices(db, cap.id("account_id"))},
            {"amount", cap.get("amount")},
            {"in_secondary", !iequals(trim(cap.get("currency", "USD")), "TMT")},
            {"doc_date", cap.get("doc_date", today_date())},
            {"notes", cap.get("notes")}}}};
}

// A plain visit: neither form was refused, so both Typed values are empty.
Response shareholders_page(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("shareholders.html", shareholders_view(db, ctx, {}, {}));
}

// The first lambda rebuilds the page with the submitted form as the dividend form's input, so the
// user sees what they typed. The second lambda validates the input, posts the dividend and
// redirects.
Response dividend_save(Context& ctx) {
  return ctx.form_page(
      "shareholders.html",
      [&] {
        Db db = ctx.connect();
        return shareholders_view(db, ctx, {&ctx.req.form}, {});
      },
      [&] {
        const Input in = Input::form(ctx);
        DividendInput d;
        d.amount_tmt = in.required_money("amount_tmt");
        // A zero or negative amount is refused with 400 before any database connection is opened.
        if (d.amount_tmt <= 0) throw ctx.refusal(400, "pay.err_amount_positive");
        d.shareholder_code = in.required_text("shareholder_code", 40);
        d.account_id = in.required_id("account_id");
        d.method = in.text("method", 10);
        d.doc_date = in.date("doc_date", today_date());
        d.notes = in.text("notes", 500);
        Db db = ctx.connect();
        ensure_integration_schema(db);
        // The connection is opened only after every input check has passed; the dividend is posted
        // through run_posting.
        run_posting(db, [&] { return pay_dividend_in_tx(db, acting_user_id(ctx), d); });
        ctx.flash(ctx.t("flash.dividend_saved"));
        return Response::redirect("/shareholders");
      });
}

// Mirrors dividend_save, except that the submitted form refills the capital form instead.
Response capital_save(Context& ctx) {
  return ctx.form_page(
      "shareholders.html",
      [&] {
        Db db = ctx.connect();
        return shareholders_view(db, ctx, {}, {&ctx.req.form});
      },
      [&] {
        const Input in = Input::form(ctx);
        CapitalInput c;
        c.amount = in.required_money("amount");
        if (c.amount <= 0) throw ctx.refusal(400, "pay.err_amount_positive");
        c.currency = in.text("currency", 8);
        // An empty currency becomes USD, the same default the view uses when it preselects the
        // currency.
        if (c.currency.empty()) c.currency = "USD";
        c.account_id = in.required_id("account_id");
        c.doc_date = in.date("doc_date", today_date());
        c.notes = in.text("notes", 500);
        Db db = ctx.connect();
        ensure_integration_schema(db);
        run_posting(db, [&] { return inject_capital_in_tx(db, acting_user_id(ctx), c); });
        ctx.flash(ctx.t("flash.capital_saved"));
        return Response::redirect("/shareholders");
      });
}

}  // namespace

// Any holder of the SHAREHOLDERS role may view the page, but both posting forms require
// ADMIN_ONLY.
void install_shareholder_pages(Router& r) {
  r.get("/shareholders", shareholders_page, {role(SHAREHOLDERS)});
  r.post("/dividends/save", dividend_save, {role(ADMIN_ONLY)});
  r.post("/capital/save", capital_save, {role(ADMIN_ONLY)});
}

}  // namespace qb::reports

namespace qb {

// retained is the ledger's net income. total_retained adds opening_loss to it in each currency,
// and that sum is what each shareholder's share is taken from.
ShareholderFigures shareholder_figures(Db& db, std::string_view as_of) {
  const BalanceSheet f = balance_sheet_figures(db, as_of);
  ShareholderFigures out;
  out.retained = f.gl.net_income;
  out.total_retained = {f.gl.net_income.tmt + f.gl.opening_loss.tmt, f.gl.net_income.usd + f.gl.opening_loss.usd};
  // Capital is declared in the secondary currency and booked at the rates of its injections.
  const double rate = f.gl.capital.usd != 0 ? f.gl.capital.tmt / f.gl.capital.usd : f.cur_fx;
  // TOTAL returns 0.0 rather than NULL for a holder with no posted dividends. A missing share or
  // capital counts as 0.
  SQLite::Statement q(db,
                      "SELECT s.code, s.name, COALESCE(s.share_pct, 0), COALESCE(s.capital_invested, 0), "
                      "(SELECT TOTAL(amount_tmt) FROM payment p WHERE p.shareholder_code = s.code AND "
                      "p.kind = 'dividend' AND p.status = 'posted') FROM shareholder s ORDER BY s.share_pct DESC, s.code");
  while (q.executeStep()) {
    ShareholderRow r;
    r.code = text_or_empty(q.getColumn(0));
    r.name = text_or_empty(q.getColumn(1));
    r.share_pct = q.getColumn(2).getDouble();
    r.capital_usd = q.getColumn(3).getDouble();
    // Uses the rate set above. If capital was booked at 350000 TMT for 100000 USD, the rate is
    // 3.5, so 20000 declared becomes 70000. With no capital booked in USD, the current fx rate is
    // used.
    r.capital_tmt = r.capital_usd * rate;
    // The fraction is applied to both currencies: 0.25 of a total of 400000 is 100000.
    r.share_of_re = {r.share_pct * out.total_retained.tmt, r.share_pct * out.total_retained.usd};
    // Dividends are listed here but are not subtracted from equity below.
    r.dividends_tmt = number_or_zero(q.getColumn(4));
    r.equity = {r.capital_tmt + r.share_of_re.tmt, r.capital_usd + r.share_of_re.usd};
    out.rows.push_back(std::move(r));
  }
  return out;
}

}  // namespace qb
