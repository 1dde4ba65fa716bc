// The report pages: profit and loss, aged receivables and payables, collections, and a party's
// printable account statement. Each reads its filters, calls one figure function and renders.
#include <cmath>

#include "access/access.h"
#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "inventory/inventory.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "reports/internal.h"
#include "reports/reports.h"
#include "store/store.h"

namespace qb {

namespace {

// Money is formatted by format_money.
std::string money(double v) { return format_money(v); }
// Percentages show one decimal place.
std::string percent(double v) { return fixed_text(v, 1); }
// An amount the statement takes away: shown with a minus sign, and nothing when it is nothing.
std::string less(double v) {
  // Anything within half an EPS_MONEY of zero shows as plain zero with no sign. A positive amount
  // gets the Unicode minus sign; a negative one is shown unsigned as its absolute value. For
  // example, less(12.5) gives "−12.50"-style text, and less(-3) gives money(3).
  if (std::fabs(v) < EPS_MONEY / 2) return money(0);
  return v > 0 ? "\u2212" + money(v) : money(-v);
}

// Keeps the first eight characters (year, month and both dashes) and appends "01", so the input
// must be in YYYY-MM-DD form.
std::string first_of_month(const std::string& day) { return day.substr(0, 8) + "01"; }


// The typed filters as they came, for the form to show again after a refusal.
json typed_query(const Context& ctx, std::initializer_list<const char*> names) {
  // The raw query text, not parsed values, is used, so a refused entry reappears exactly as typed.
  json out = json::object();
  for (const char* n : names) out[n] = ctx.query_or(n);
  return out;
}

// These bucket keys are the names the report templates and the totals row read.
json bucket_json(const AgingBuckets& b) {
  return {{"0_30", money(b.d0_30)},
          {"31_60", money(b.d31_60)},
          {"61_90", money(b.d61_90)},
          {"91_plus", money(b.d91_plus)},
          {"total", money(b.total)}};
}

// A report page whose filters may be refused: the page again with the reason and what was typed,
// without figures.
Response report_page(Context& ctx, const std::string& tmpl, std::initializer_list<const char*> fields,
                     const std::function<json()>& base, const std::function<Response()>& build) {
  // form_page builds a refusal page from the base data merged with the typed filters. `build` is
  // the normal path and returns the full response.
  return ctx.form_page(
      tmpl,
      [&] {
        json data = base();
        data.update(typed_query(ctx, fields));
        return data;
      },
      build);
}

// ---- GET /reports/pl ---------------------------------------------------------------------------

json store_choices(Db& db, const json& sel_store) {
  // With a single store the list stays empty, which makes has_stores false and hides the store
  // filter.
  json out = json::array();
  if (store_count(db) <= 1) return out;
  // A store is marked selected only when the parsed selection is a number equal to its id.
  for (const auto& s : list_stores(db))
    out.push_back({{"id", std::to_string(s.id)},
                   {"code", s.code},
                   {"name", s.name},
                   {"active", s.active},
                   {"selected", sel_store.is_number() && sel_store.get<int64_t>() == s.id}});
  return out;
}

Response pl_page(Context& ctx) {
  // The refusal page carries no store list and no selection.
  auto base = [&] { return json{{"title", ctx.t("rep.pl")}, {"stores", json::array()}, {"sel_store", nullptr}}; };
  return report_page(ctx, "report_pl.html", {"start", "end"}, base, [&] {
    const Input query = Input::query(ctx);
    const std::string today = today_date();
    PlFilter f;
    // The period defaults to the first of the current month through today.
    f.start = query.date("start", first_of_month(today));
    f.end = query.date("end", today);
    // Empty, zero or not a number: every store.
    json sel_store = nullptr;
    // Any parsed integer is echoed back as the selection, including 0 or a negative number. Only a
    // positive one narrows the figures to a store.
    if (auto n = parse_int(trim(ctx.query_or("store")))) {
      sel_store = *n;
      if (*n > 0) f.store_id = *n;
    }
    Db db = ctx.connect();
    // profit_and_loss reads purchase.cost_coa, so the integration schema must exist before it is
    // called.
    ensure_integration_schema(db);
    const PlFigures pl = profit_and_loss(db, f);
    json expenses = json::array();
    // coa_name translates seeded chart names into the request's language and keeps the stored name
    // for others.
    for (const auto& l : pl.expenses)
      expenses.push_back({{"coa_code", l.coa_code},
                          {"coa_name", coa_name(l.coa_code, l.coa_name, ctx.lang)}, {"total", money(l.total)}, {"total_less", less(l.total)}});
    const json stores = store_choices(db, sel_store);
    json data = base();
    // Gross sales adds the discount back onto sales_total. The has_svc, gp_negative and
    // net_negative flags all use a half-EPS_MONEY threshold so rounding noise neither shows a row
    // nor turns a figure red.
    data.update({{"report", true},
                 {"start", f.start},
                 {"end", f.end},
                 {"gross_sales", money(pl.sales_total + pl.discount)},
                 {"rev", money(pl.rev)},
                 {"goods_rev", money(pl.goods_rev)},
                 {"svc_rev", money(pl.svc_rev)},
                 {"has_svc", std::fabs(pl.svc_rev) >= EPS_MONEY / 2},
                 {"discount", money(pl.discount)},
                 {"discount_less", less(pl.discount)},
                 {"returns_rev", money(pl.returns_rev)},
                 {"returns_rev_less", less(pl.returns_rev)},
                 {"returns_cogs", money(pl.returns_cogs)},
                 {"cogs", money(pl.cogs)},
                 {"cogs_less", less(pl.cogs)},
                 {"inv_adj", money(pl.inv_adj)},
                 {"gp", money(pl.gp)},
                 {"gp_negative", pl.gp < -EPS_MONEY / 2},
                 {"margin", percent(pl.margin)},
                 {"expenses", expenses},
                 {"total_exp", money(pl.total_exp)},
                 {"total_exp_less", less(pl.total_exp)},
                 {"net", money(pl.net)},
                 {"net_negative", pl.net < -EPS_MONEY / 2},
                 {"net_margin", percent(pl.net_margin)},
                 {"div_total", money(pl.div_total)},
                 {"stores", stores},
                 {"has_stores", !stores.empty()},
                 {"sel_store", sel_store}});
    // The export link includes &store only when a positive store filter was applied, so it
    // reproduces the page's scope.
    if (ctx.app.router().permits("GET", "/reports/pl/export.xlsx", ctx.user()))
      data["export_href"] = "/reports/pl/export.xlsx?start=" + f.start + "&end=" + f.end +
                            (f.store_id ? "&store=" + std::to_string(*f.store_id) : "");
    return ctx.render("report_pl.html", data);
  });
}

// ---- GET /reports/aged -------------------------------------------------------------------------

Response aged_page(Context& ctx) {
  // With no kind given, receivables are shown. aging_side treats anything other than exactly "AR"
  // as payables.
  std::string kind = trim(ctx.query_or("kind"));
  if (kind.empty()) kind = "AR";
  const AgingSide side = aging_side(kind);
  const bool ar = side == AgingSide::receivable;
  auto base = [&] {
    return json{{"title", ctx.t(ar ? "rep.ar" : "rep.ap")}, {"kind", kind}, {"is_ar", ar}, {"rows", json::array()}};
  };
  return report_page(ctx, "report_aged.html", {"as_of"}, base, [&] {
    // as_of defaults to today.
    const std::string as_of = Input::query(ctx).date("as_of", today_date());
    Db db = ctx.connect();
    // aged_report already drops parties at or below 0.01 and sorts by largest total.
    const AgedReport report = aged_report(db, side, as_of);
    json rows = json::array();
    for (const auto& p : report.parties) {
      json row = bucket_json(p.aging);
      row.update({{"id", std::to_string(p.id)}, {"code", p.code}, {"name", p.name}, {"phone", p.phone}});
      rows.push_back(std::move(row));
    }
    json data = base();
    data.update({{"report", true}, {"as_of", as_of}, {"rows", rows}, {"has_rows", !rows.empty()},
                 {"totals", bucket_json(report.totals)}});
    // The link's kind is normalised to AR or AP from the resolved side, not copied from what was
    // typed.
    if (ctx.app.router().permits("GET", "/reports/aged/export.xlsx", ctx.user()))
      data["export_href"] = "/reports/aged/export.xlsx?kind=" + std::string(ar ? "AR" : "AP") + "&as_of=" + as_of;
    return ctx.render("report_aged.html", data);
  });
}

// ---- GET /reports/collections ------------------------------------------------------------------

Response collections_page(Context& ctx) {
  auto base = [&] { return json{{"title", ctx.t("rep.collections")}, {"rows", json::array()}}; };
  return report_page(ctx, "report_collections.html", {"as_of"}, base, [&] {
    const std::string as_of = Input::query(ctx).date("as_of", today_date());
    Db db = ctx.connect();
    // Only active receivable parties are included here, because with_inactive keeps its false
    // default.
    auto parties = aging_for_parties(db, AgingSide::receivable, as_of);
    // Parties at or below EPS_MONEY are dropped; this includes those in credit, which age to 0.
    std::erase_if(parties, [](const PartyAging& p) { return p.aging.total <= EPS_MONEY; });
    // Parties are ordered by the oldest open item first, then by the larger total. stable_sort
    // keeps the by-name order from aging_for_parties for full ties.
    std::stable_sort(parties.begin(), parties.end(), [](const PartyAging& a, const PartyAging& b) {
      if (a.aging.oldest_days != b.aging.oldest_days) return a.aging.oldest_days > b.aging.oldest_days;
      return a.aging.total > b.aging.total;
    });
    json rows = json::array();
    double grand = 0;
    for (const auto& p : parties) {
      // A party is overdue when its oldest open item is more than 30 days old.
      rows.push_back({{"id", std::to_string(p.id)},
                      {"code", p.code},
                      {"name", p.name},
                      {"phone", p.phone},
                      {"total_tmt", money(p.aging.total)},
                      {"buckets", bucket_json(p.aging)},
                      {"oldest_days", std::to_string(p.aging.oldest_days)},
                      {"overdue", p.aging.oldest_days > 30}});
      grand += p.aging.total;
    }
    const CurrencyConfig cur = currency_config(db);
    // The secondary-currency total is grand / fx at as_of, shown only when a secondary currency is
    // configured and the rate is positive. For example, 2000 at a rate of 20 gives 100.
    const double fx = secondary_rate(db, as_of);
    json data = base();
    data.update({{"report", true},
                 {"as_of", as_of},
                 {"rows", rows},
                 {"grand_tmt", money(grand)},
                 {"fx", number_text(fx)},
                 {"secondary", cur.secondary ? json(*cur.secondary) : json(nullptr)},
                 {"grand_secondary", cur.secondary && fx > 0 ? json(money(grand / fx)) : json(nullptr)}});
    return ctx.render("report_collections.html", data);
  });
}

// ---- GET /parties/{pid}/statement --------------------------------------------------------------

// The whole party row, every value as text (null stays null).
std::optional<json> party_row(Db& db, int64_t pid) {
  // SELECT * copies every column into the page as text via getString, so the template can show any
  // party field. SQL NULL stays JSON null.
  SQLite::Statement q(db, "SELECT * FROM party WHERE id = ?");
  q.bind(1, pid);
  if (!q.executeStep()) return std::nullopt;
  json row = json::object();
  for (int i = 0; i < q.getColumnCount(); ++i) {
    const SQLite::Column c = q.getColumn(i);
    row[q.getColumnName(i)] = c.isNull() ? json(nullptr) : json(c.getString());
  }
  return row;
}

std::string shop_name(Db& db) {
  // A missing, empty or whitespace-only shop_name falls back to the built-in name.
  const std::string name = trim(get_setting(db, "shop_name").value_or(""));
  return name.empty() ? "Quobanta" : name;
}

Response statement_page(Context& ctx) {
  const int64_t pid = ctx.path_int("pid");
  Db db = ctx.connect();
  const auto party = party_row(db, pid);
  // An unknown party is refused with 404 here, before report_page, so this is not handled as a
  // filter refusal.
  if (!party) throw ctx.refusal(404, "err.party_not_found");
  auto base = [&] {
    return json{{"title", ctx.t("stmt.title")}, {"party", *party}, {"rows", json::array()}};
  };
  return report_page(ctx, "party_statement.html", {"start", "end"}, base, [&] {
    const Input query = Input::query(ctx);
    const std::string today = today_date();
    // With no start given, the statement begins the same day a year before today, as computed by
    // statement_default_start.
    const std::string start = query.date("start", statement_default_start(today));
    const std::string end = query.date("end", today);
    const Statement s = party_statement(db, pid, start, end);
    json rows = json::array();
    {
      // `refs` turns each row's source table and id into a document label and link.
      DocRefs refs(db, ctx);
      for (const auto& r : s.rows) {
        const DocRef ref = refs.of(r.source_table, r.source_id);
        // Notes are blanked when they just repeat the document number already shown as the
        // reference. The charge and payment columns stay empty unless above EPS_ZERO.
        rows.push_back({{"dated_at", r.dated_at},
                        {"ref", {{"label", ref.label}, {"href", ref.href}}},
                        {"notes", r.notes == ref.number ? "" : r.notes},
                        {"charge", r.debit_tmt > EPS_ZERO ? money(r.debit_tmt) : ""},
                        {"payment", r.credit_tmt > EPS_ZERO ? money(r.credit_tmt) : ""},
                        {"balance", money(r.balance_tmt)}});
      }
    }
    const CurrencyConfig cur = currency_config(db);
    // The rate is taken at the statement's end date, and the closing balance is divided by it in
    // the same way as on the collections page.
    const double fx = secondary_rate(db, end);
    json data = base();
    data.update({{"report", true},
                 {"start", start},
                 {"end", end},
                 {"rows", rows},
                 {"opening", money(s.opening)},
                 {"closing", money(s.closing)},
                 {"fx", number_text(fx)},
                 {"secondary", cur.secondary ? json(*cur.secondary) : json(nullptr)},
                 {"closing_secondary", cur.secondary && fx > 0 ? json(money(s.closing / fx)) : json(nullptr)},
                 {"shop", shop_name(db)},
                 {"printed_on", today}});
    return ctx.render("party_statement.html", data);
  });
}

}  // namespace

// The statement needs only a signed-in user; the three report pages need the REPORTS role.
void reports::install_party_reports(Router& r) {
  r.get("/reports/pl", pl_page, {role(REPORTS)});
  r.get("/reports/aged", aged_page, {role(REPORTS)});
  r.get("/reports/collections", collections_page, {role(REPORTS)});
  r.get("/parties/{pid:int}/statement", statement_page, {signed_in()});
}

}  // namespace qb
