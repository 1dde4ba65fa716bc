// The export routes: each reads the filters of its report page, gathers the figures through the
// page's own report function, and answers the workbook of its builder.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "access/access.h"
#include "exports/exports.h"
#include "frame/config.h"
#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "reports/internal.h"
#include "reports/balance_sheet.h"
#include "reports/ledger_reports.h"
#include "reports/replenish.h"
#include "reports/shareholders.h"
#include "reports/reports.h"
#include "reports/sales_reports.h"
#include "reports/stock_reports.h"
#include "receipts/logo.h"
#include "store/store.h"

namespace qb {

namespace fs = std::filesystem;
using namespace qb::xlsx;

// ---- File names and the response ---------------------------------------------------------------

std::string safe_name_part(const std::string& text) {
  // Each unsafe byte becomes one "_", so the length never changes; bytes from 0x80 upward pass
  // through untouched, so a UTF-8 name keeps its letters. For example "N2/East" becomes "N2_East".
  std::string out;
  for (unsigned char c : text) {
    // Control bytes and DEL, both path separators and both quotes are refused, together with
    // characters that many file systems reject in names; ";" is refused too because it would end a
    // header parameter.
    const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '\'' || c == ':' ||
                        c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == ';';
    out += unsafe ? '_' : static_cast<char>(c);
  }
  return out;
}

// The name is cleaned by safe_name_part first, and then one loop builds both header forms from the
// same bytes. For example "a b%.xlsx" gives the quoted name "a b%.xlsx" and the encoded form
// "a%20b%25.xlsx", because neither space nor "%" is an attr-char.
std::string attachment_disposition(const std::string& filename) {
  const std::string name = safe_name_part(filename);
  std::string ascii, encoded;
  for (unsigned char c : name) {
    // This works byte by byte, so a two-byte UTF-8 letter turns into "__" in the quoted name.
    ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
    // RFC 5987 attr-char passes as it is; everything else is percent-encoded.
    if (std::isalnum(c) || std::string("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string::npos) {
      encoded += static_cast<char>(c);
    } else {
      char buf[4];
      // "%%%02X" writes "%" and two uppercase hex digits plus the terminating NUL, which is
      // exactly four bytes; c is at most 0xFF, so the output is never cut short.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  // Both parameters are sent: clients that read filename* get the exact UTF-8 name, and others
  // fall back to the quoted ASCII one.
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

namespace {

// The banner's logo: the shop's own when one was uploaded, else the product tile of the bundle when
// it is there. The banner draws it 80 x 36 pixels: the shop's logo comes fitted into a box of that
// shape (at four times the size, so it stays sharp) and is not stretched.
std::string banner_logo(Context& ctx) {
  {
    // The connection is opened inside its own block, so it lives only for the logo lookup and is
    // closed before the bundled file is read.
    Db db = ctx.connect();
    // When logo_in_box gives back no value, control falls through to the bundled tile.
    if (auto own = logo_in_box(db, 320, 144)) return *own;
  }
  const fs::path path = ctx.config().bundle_dir / "static" / "img" / "quobanta-tile-256.png";
  std::ifstream in(path, std::ios::binary);
  // With no uploaded logo and no tile on disk the result is an empty string.
  if (!in) return {};
  // The whole file is read as raw bytes in one piece.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh temporary file for a workbook; the caller removes it.
std::string temp_workbook_path() {
  std::string tmpl = (fs::temp_directory_path() / "qb-export-XXXXXX.xlsx").string();
  // mkstemps keeps the last 5 characters (".xlsx") fixed, replaces the six X's and creates the
  // file exclusively, so two exports running at once never share a path.
  const int fd = ::mkstemps(tmpl.data(), 5);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file for the workbook");
  ::close(fd);
  return tmpl;
}

Response send_file(const std::string& path, const std::string& filename) {
  Response r;
  r.file_path = path;
  // remove_file hands the temporary file over to the response, so the caller must not delete it.
  r.remove_file = true;
  r.content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  r.headers.emplace("Content-Disposition", attachment_disposition(filename));
  // no-store keeps browsers and proxies from holding a copy of the report.
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// The temporary path is created before the writer runs. If the writer throws, the partial file is
// removed and the exception is passed on unchanged; on success the file belongs to the returned
// Response.
template <class Write>
Response written(Write write, const std::string& filename) {
  const std::string path = temp_workbook_path();
  try {
    write(path);
  } catch (...) {
    std::error_code ec;
    // The error_code overload is used so that a failed removal cannot throw over the exception
    // that is being passed on.
    fs::remove(path, ec);
    throw;
  }
  return send_file(path, filename);
}

}  // namespace

Response workbook_response(Context& ctx, const Payload& payload, const std::string& filename) {
  // The logo is read before the workbook is written. The lambda captures payload and logo by
  // reference, which holds because written calls it before this function returns.
  const std::string logo = banner_logo(ctx);
  return written([&](const std::string& path) { write_workbook(path, payload, logo); }, filename);
}

// ---- The consolidated workbook's registry ------------------------------------------------------

namespace {

// registry_mutex guards every read and write of the map, because registrations and the
// consolidated export can happen on different threads.
std::mutex registry_mutex;
std::map<std::string, PayloadMaker>& registry() {
  // The map is a function-local static, so it is built on first use even when another module
  // registers a sheet during its own static initialisation.
  static std::map<std::string, PayloadMaker> makers;
  return makers;
}

// This list fixes the order of sheets in the consolidated workbook. A maker is only used when its
// label matches one of these strings exactly, including case (for example "To buy"); a label
// registered outside this list is never asked for.
const char* const kConsolidatedOrder[] = {"Balance Sheet",    "Income Statement", "Sales",
                                          "Inventory",        "To buy",           "Aged Inventory",
                                          "Aged Receivables", "Aged Payables",    "Profitability",
                                          "Expenses by category", "Shareholders", "General Ledger",
                                          "Activity log"};

}  // namespace

void register_consolidated_sheet(const std::string& label, PayloadMaker make) {
  std::lock_guard lock(registry_mutex);
  // A second registration under the same label replaces the first, so the order of a module's
  // registration relative to install_exports decides which maker stays.
  registry()[label] = std::move(make);
}

// ---- Gathering the figures ---------------------------------------------------------------------

namespace {

// This expects a YYYY-MM-DD day: "YYYY-MM-17" becomes "YYYY-MM-01". Here it is only ever given
// today_date().
std::string first_of_month(const std::string& day) { return day.substr(0, 8) + "01"; }

// It prefers the name from coa_name, then the raw code, and "Uncategorised" only when both are
// empty.
std::string account_label(const Context& ctx, const std::string& code, const std::string& name) {
  const std::string label = coa_name(code, name, ctx.lang);
  if (!label.empty()) return label;
  return code.empty() ? "Uncategorised" : code;
}

// Every figure, net revenue and gross profit included, is copied from profit_and_loss rather than
// worked out again, so the workbook shows the same numbers as the page. Expenses keep the order of
// pl.expenses, and the secondary rate is the one at the period's end.
Payload income_statement(Context& ctx, Db& db, const PlFilter& f) {
  ensure_integration_schema(db);
  const PlFigures pl = profit_and_loss(db, f);
  IncomeStatement s;
  s.sales_total = pl.sales_total;
  s.discount = pl.discount;
  s.returns = pl.returns_rev;
  s.sales_cogs = pl.sales_cogs;
  s.returns_cogs = pl.returns_cogs;
  s.direct_cost_bills = pl.direct_cost_bills;
  s.inventory_adjustments = pl.inv_adj;
  s.net_revenue = pl.rev;
  s.gross_profit = pl.gp;
  for (const auto& e : pl.expenses) s.expenses.push_back({account_label(ctx, e.coa_code, e.coa_name), e.total});
  s.total_expenses = pl.total_exp;
  s.net_income = pl.net;
  return export_income_statement(s, f.start, f.end, secondary_rate(db, f.end));
}

// The page's figures on `as_of`; the secondary column at `rate`.
Payload balance_sheet(Db& db, const std::string& as_of, std::optional<double> rate = std::nullopt) {
  ensure_integration_schema(db);
  const BalanceSheet f = balance_sheet_figures(db, as_of);
  BalanceSheetFigures b;
  b.cash = f.cash_tmt;
  b.bank = f.bank_tmt;
  b.receivables = f.ar_tmt;
  b.inventory = f.inv_tmt;
  b.employee_advances = f.emp_advance_tmt;
  b.supplier_prepayments = f.sup_prepay_tmt;
  b.payables = f.ap_tmt;
  b.customer_advances = f.cust_advance_tmt;
  b.backorder_owed = f.backorder_tmt;
  b.capital = f.capital_tmt;
  b.retained = f.retained_tmt;
  b.prior_adjustment = f.opening_adj_tmt;
  // The sheet is labelled with f.as_of as the figures report it, not with the argument that was
  // passed in.
  return export_balance_sheet(b, f.as_of, rate.value_or(f.cur_fx));
}

// The shareholders page's rows today, with the result from documents over all time beside them.
Payload shareholders(Db& db) {
  ensure_integration_schema(db);
  const std::string today = today_date();
  // The figures are always taken at today, whatever period the caller asked for.
  const ShareholderFigures f = shareholder_figures(db, today);
  std::vector<ShareholderLine> rows;
  for (const auto& r : f.rows)
    rows.push_back({r.code, r.name, r.share_pct, r.capital_usd, r.capital_tmt, r.share_of_re.tmt, r.dividends_tmt,
                    r.equity.tmt});
  // retained_earnings_tmt(db) goes into pos_retained, and the figures' own total retained goes
  // into total_accumulated.
  return export_shareholders(rows, retained_earnings_tmt(db), f.total_retained.tmt, today,
                             secondary_rate(db, today));
}

Payload aged(Db& db, AgingSide side, const std::string& as_of) {
  const AgedReport report = aged_report(db, side, as_of);
  std::vector<AgedRow> rows;
  for (const auto& p : report.parties)
    rows.push_back({p.code, p.name, p.aging.d0_30, p.aging.d31_60, p.aging.d61_90, p.aging.d91_plus, p.aging.total});
  const AgingBuckets& t = report.totals;
  // The totals row has an empty code and name. The receivable flag only tells the builder which
  // side it is laying out.
  return export_aged(side == AgingSide::receivable, rows, {"", "", t.d0_30, t.d31_60, t.d61_90, t.d91_plus, t.total},
                     as_of, secondary_rate(db, as_of));
}

Payload stock(Context& ctx, Db& db) {
  const json report = stock_valuation_report(db, 0, reports::branch_scope(db, ctx));
  // The units of all items are loaded with one query instead of one lookup per row. A row whose
  // item_id is missing from the map gets an empty unit, because operator[] inserts "".
  std::map<int64_t, std::string> uom;
  {
    SQLite::Statement q(db, "SELECT id, COALESCE(uom, '') FROM item");
    while (q.executeStep()) uom[q.getColumn(0).getInt64()] = q.getColumn(1).getString();
  }
  std::vector<StockRow> rows;
  for (const auto& r : report["rows"])
    rows.push_back({r["item_code"].get<std::string>(), r["item_name"].get<std::string>(),
                    uom[r["item_id"].get<int64_t>()], r["qty_on_hand"].get<double>(), r["value_tmt"].get<double>(),
                    r["value_usd"].get<double>()});
  // Rows are ordered by primary value, largest first; stable_sort keeps the report's order among
  // rows with equal values.
  std::stable_sort(rows.begin(), rows.end(), [](const StockRow& a, const StockRow& b) { return a.value_tmt > b.value_tmt; });
  const std::string today = today_date();
  return export_stock(rows, report["total_tmt"].get<double>(), report["total_usd"].get<double>(),
                      report["backorder_tmt"].get<double>(), today, secondary_rate(db, today));
}

Payload to_buy(Db& db, const ToBuyWindow& w) {
  const std::string today = today_date();
  const ToBuy report = compute_to_buy(db, w.days, w.horizon, w.cover, today);
  std::vector<ToBuyLine> rows;
  for (const auto& r : report.rows)
    rows.push_back({r.code, r.name, r.sold, r.per_day, r.on_hand, r.days_left, r.suggest, r.last_sold, r.supplier,
                    r.last_cost});
  return export_to_buy(rows, w.days, w.horizon, w.cover, today, secondary_rate(db, today));
}

// The default is 90 days, and a negative value is refused with a 400, which guarded turns into a
// return to the page. The cap of 36500 keeps the int cast in aged_inventory in range.
int64_t threshold_days(Context& ctx) {
  const int64_t threshold = Input::query(ctx).whole("threshold_days", 90);
  if (threshold < 0) throw ctx.refusal(400, "agi.err_threshold");
  return std::min<int64_t>(threshold, 36500);
}

Payload aged_inventory(Context& ctx, Db& db, int64_t threshold) {
  const std::string today = today_date();
  const json report = aged_inventory_report(db, static_cast<int>(threshold), today, reports::branch_scope(db, ctx));
  std::vector<AgedLot> lots;
  for (const auto& r : report["rows"])
    lots.push_back({r["item_code"].get<std::string>() + " \u2014 " + r["item_name"].get<std::string>(),
                    r["received_at"].get<std::string>().substr(0, 10), r["warehouse_name"].get<std::string>(),
                    r["age_days"].get<int64_t>(), r["qty_remaining"].get<double>(), r["unit_cost_tmt"].get<double>(),
                    r["value_tmt"].get<double>()});
  return export_aged_inventory(lots, today, secondary_rate(db, today));
}

// The register is not loaded here. export_sales keeps `each` and calls it while the sheet is
// written, so db must stay open until the workbook file is done. In both workbook_response and
// all_export the Db outlives the write. p and scope are copied into the lambda.
Payload sales(Context& ctx, Db& db, const reports::Period& p) {
  const auto scope = reports::branch_scope(db, ctx);
  // The sheet reads the register row by row while it is written: the connection outlives it.
  SaleSource each = [&db, p, scope](const std::function<void(const SaleLine&)>& out) {
    for_each_sale(db, p.start, p.end, scope, [&](const SaleEntry& e) {
      out({e.doc_no, e.doc_date.substr(0, 10), e.customer_name, e.total_tmt, e.cogs_tmt});
    });
  };
  return export_sales(each, p.start, p.end, secondary_rate(db, p.end));
}

// limit comes from the route, or is the int64 maximum in the consolidated workbook. The secondary
// rate is today's, not the one at the period's end.
Payload profitability(Context& ctx, Db& db, const reports::Period& p, int64_t limit) {
  const json rows = item_profitability(db, p.start, p.end, limit, reports::branch_scope(db, ctx));
  std::vector<ProfitLine> lines;
  for (const auto& r : rows)
    lines.push_back({r["code"].get<std::string>(), r["name"].get<std::string>(), r["qty_sold"].get<double>(),
                     r["revenue_tmt"].get<double>(), r["cogs_tmt"].get<double>()});
  const std::string today = today_date();
  return export_profitability(lines, today, secondary_rate(db, today));
}

Payload expenses(Context& ctx, Db& db, const reports::Period& p) {
  const json report = expenses_query(db, p.start, p.end, reports::branch_scope(db, ctx));
  std::vector<ExpenseCategory> cats;
  for (const auto& c : report["by_cat"]) {
    const std::string code = c["coa_code"].get<std::string>();
    cats.push_back({code, account_label(ctx, code, c["coa_name"].get<std::string>()), c["n"].get<int64_t>(),
                    c["total"].get<double>()});
  }
  // Fields that are null or not strings become "", so a line without a document number or notes
  // does not throw; coa_code and amount_tmt are read directly and must be present.
  auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::vector<ExpenseDetail> lines;
  for (const auto& l : report["lines"]) {
    const std::string code = l["coa_code"].get<std::string>();
    // The kind is shown through the translation key "rep_exp.kind_" followed by the raw kind.
    lines.push_back({text(l["doc_no"]), text(l["doc_date"]).substr(0, 10), ctx.t("rep_exp.kind_" + text(l["kind"])),
                     account_label(ctx, code, text(l["coa_name"])), text(l["account_name"]), text(l["notes"]),
                     l["amount_tmt"].get<double>()});
  }
  return export_expenses_by_category(cats, lines, p.start, p.end, secondary_rate(db, p.end));
}

// The ledger sheet holds at most this many rows; its totals and trial balance cover them all.
constexpr int64_t kLedgerRows = 50000;

// The source column reads "table#id", or just the table when the id is 0. The totals and the trial
// balance come from the report itself, not from the rows capped by kLedgerRows.
Payload general_ledger(Context& ctx, Db& db, const std::string& start, const std::string& end) {
  GlFilter f;
  f.start = start;
  f.end = end;
  f.limit = kLedgerRows;
  const json report = gl_report(db, f);
  std::vector<xlsx::GlLine> rows;
  for (const auto& r : report["rows"]) {
    const std::string code = r["coa_code"].get<std::string>(), tag = r["source_table"].get<std::string>();
    const int64_t id = r["source_id"].get<int64_t>();
    rows.push_back({r["dated_at"].get<std::string>().substr(0, 10),
                    code + " \u2014 " + coa_name(code, r["coa_name"].get<std::string>(), ctx.lang),
                    id == 0 ? tag : tag + "#" + std::to_string(id), r["memo"].get<std::string>(),
                    r["debit_tmt"].get<double>(), r["credit_tmt"].get<double>()});
  }
  std::vector<TrialLine> trial;
  for (const auto& t : report["tb"]) {
    const std::string code = t["coa_code"].get<std::string>(), type = t["coa_type"].get<std::string>();
    const std::string key = "rep_gl.type." + lower(type);
    std::string type_label = ctx.t(key);
    // When the translation lookup gives back the key itself, no label exists, so the raw account
    // type is shown instead.
    if (type_label == key) type_label = type;
    trial.push_back({code, coa_name(code, t["coa_name"].get<std::string>(), ctx.lang), type_label, t["dr"].get<double>(),
                     t["cr"].get<double>()});
  }
  return export_general_ledger(rows, report["totals"]["dr"].get<double>(), report["totals"]["cr"].get<double>(), trial,
                               start, end, secondary_rate(db, end));
}

// The log is fetched with the largest limit audit_log allows. Missing text fields become ""
// through `text`, in the same way as in expenses.
Payload activity_log(Db& db, const std::string& start, const std::string& end) {
  AuditFilter f;
  f.start = start;
  f.end = end;
  f.limit = AUDIT_LIMIT_MAX;
  const json report = audit_log(db, f);
  auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::vector<AuditLine> rows;
  for (const auto& r : report["rows"]) {
    const std::string username = text(r["username"]), full = text(r["full_name"]);
    std::string user = username.empty() ? "\u2014" : username;
    // The full name is added in parentheses only when it is present and differs from the username;
    // a row with no username shows an em dash.
    if (!full.empty() && full != username) user += " (" + full + ")";
    std::string target = text(r["table_name"]);
    // The "#id" suffix is added only when row_id is an integer, so rows without one show the table
    // name alone.
    if (r["row_id"].is_number_integer()) target += " #" + std::to_string(r["row_id"].get<int64_t>());
    rows.push_back({text(r["at"]), user, text(r["action"]), target, text(r["notes"])});
  }
  return export_activity_log(rows, start, end);
}

// ---- Routes ------------------------------------------------------------------------------------

// A filter the page would refuse: back to the page with what was typed, where the page says why.
Response guarded(Context& ctx, const std::string& page, const std::function<Response()>& build) {
  try {
    return build();
  } catch (const HttpError& e) {
    if (e.status != 400 || !ctx.req.wants_html()) throw;
    return Response::redirect(page + (ctx.req.query_string.empty() ? "" : "?" + ctx.req.query_string));
  }
}

Response stock_export(Context& ctx) {
  // This route reads no filters, so nothing can be refused and it is not wrapped in guarded.
  Db db = ctx.connect();
  return workbook_response(ctx, stock(ctx, db), "Quobanta_Inventory_" + today_date() + ".xlsx");
}

Response aged_inventory_export(Context& ctx) {
  return guarded(ctx, "/reports/aged-inventory", [&] {
    const int64_t threshold = threshold_days(ctx);
    Db db = ctx.connect();
    return workbook_response(ctx, aged_inventory(ctx, db, threshold),
                             "Quobanta_AgedInventory_" + today_date() + ".xlsx");
  });
}

Response balance_sheet_export(Context& ctx) {
  return guarded(ctx, "/reports/balance-sheet", [&] {
    const std::string as_of = Input::query(ctx).date("as_of", today_date());
    Db db = ctx.connect();
    return workbook_response(ctx, balance_sheet(db, as_of), "Quobanta_BalanceSheet_" + as_of + ".xlsx");
  });
}

Response aged_export(Context& ctx) {
  return guarded(ctx, "/reports/aged", [&] {
    std::string kind = trim(ctx.query_or("kind"));
    // With no kind given the receivables side is exported; aging_side decides how any other value
    // is handled.
    if (kind.empty()) kind = "AR";
    const AgingSide side = aging_side(kind);
    const std::string as_of = Input::query(ctx).date("as_of", today_date());
    Db db = ctx.connect();
    const std::string label = side == AgingSide::receivable ? "AgedReceivables" : "AgedPayables";
    return workbook_response(ctx, aged(db, side, as_of), "Quobanta_" + label + "_" + as_of + ".xlsx");
  });
}

Response expenses_export(Context& ctx) {
  return guarded(ctx, "/reports/expenses", [&] {
    // The default period runs from the start of the month to today.
    const reports::Period p = reports::read_period(ctx, reports::month_start(), today_date());
    Db db = ctx.connect();
    return workbook_response(ctx, expenses(ctx, db, p), "Quobanta_Expenses_" + p.start + "_to_" + p.end + ".xlsx");
  });
}

Response sales_export(Context& ctx) {
  return guarded(ctx, "/reports/sales", [&] {
    const std::string today = today_date();
    // Unlike the other period reports, the sales export defaults to today alone.
    const reports::Period p = reports::read_period(ctx, today, today);
    Db db = ctx.connect();
    return workbook_response(ctx, sales(ctx, db, p), "Quobanta_Sales_" + p.start + "_to_" + p.end + ".xlsx");
  });
}

Response profitability_export(Context& ctx) {
  return guarded(ctx, "/reports/profitability", [&] {
    const reports::Period p = reports::read_period(ctx, reports::month_start(), today_date());
    const int64_t limit = Input::query(ctx).whole("limit", 1000);
    // limit defaults to 1000, and anything below 1 is refused.
    if (limit < 1) throw ctx.refusal(400, "sr.err_limit");
    Db db = ctx.connect();
    return workbook_response(ctx, profitability(ctx, db, p, limit),
                             "Quobanta_Profitability_" + p.start + "_to_" + p.end + ".xlsx");
  });
}

Response pl_export(Context& ctx) {
  return guarded(ctx, "/reports/pl", [&] {
    const Input query = Input::query(ctx);
    const std::string today = today_date();
    PlFilter f;
    f.start = query.date("start", first_of_month(today));
    f.end = query.date("end", today);
    // Empty, zero or not a number: every store, as on the page.
    if (auto n = parse_int(trim(ctx.query_or("store"))); n && *n > 0) f.store_id = *n;
    Db db = ctx.connect();
    std::string tag;
    // The file name carries the store's id, which is replaced by its cleaned code when the store
    // is listed; for example store 7 with code "N2" gives "_N2".
    if (f.store_id) {
      tag = "_" + std::to_string(*f.store_id);
      for (const auto& s : list_stores(db))
        if (s.id == *f.store_id) tag = "_" + safe_name_part(s.code);
    }
    return workbook_response(ctx, income_statement(ctx, db, f),
                             "Quobanta_IncomeStatement" + tag + "_" + f.start + "_to_" + f.end + ".xlsx");
  });
}

Response to_buy_export(Context& ctx) {
  return guarded(ctx, "/reports/to-buy", [&] {
    const ToBuyWindow w = read_to_buy_window(ctx);
    Db db = ctx.connect();
    return workbook_response(ctx, to_buy(db, w), "Quobanta_ToBuy_" + today_date() + ".xlsx");
  });
}

// as_of defaults to end, and every sheet shares the secondary rate at `end`. A sheet whose maker
// returns no payload is simply left out.
Response all_export(Context& ctx) {
  return guarded(ctx, "/reports", [&] {
    const Input query = Input::query(ctx);
    const std::string start = query.date("start", reports::month_start());
    const std::string end = query.date("end", today_date());
    const std::string as_of = query.date("as_of", end);
    Db db = ctx.connect();
    ConsolidatedScope scope{ctx, db, start, end, as_of, secondary_rate(db, end)};
    std::vector<std::pair<std::string, PayloadMaker>> makers;
    {
      // The makers are copied under the lock and run after it is released, so a slow report does
      // not block registrations and a maker may register sheets without deadlocking.
      std::lock_guard lock(registry_mutex);
      for (const char* label : kConsolidatedOrder)
        if (auto it = registry().find(label); it != registry().end()) makers.emplace_back(label, it->second);
    }
    std::vector<LabelledPayload> payloads;
    for (const auto& [label, make] : makers)
      if (auto p = make(scope)) payloads.push_back({label, std::move(*p)});
    // Unlike workbook_response, this path fetches no banner logo; the writer gets the shared rate
    // and the period as text.
    return written([&](const std::string& path) { write_consolidated(path, payloads, scope.rate, start + " to " + end); },
                   "Quobanta_AllReports_" + start + "_to_" + end + ".xlsx");
  });
}

// The built-in sheets use fixed choices: all stores for the income statement, the default to-buy
// window, a 90-day threshold for aged inventory, no row limit for profitability, and shareholders
// as of today.
void register_builtin_sheets() {
  register_consolidated_sheet("Balance Sheet", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return balance_sheet(s.db, s.as_of, s.rate);
  });
  register_consolidated_sheet("Income Statement", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return income_statement(s.ctx, s.db, PlFilter{s.start, s.end, std::nullopt});
  });
  register_consolidated_sheet("Sales", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return sales(s.ctx, s.db, {s.start, s.end});
  });
  register_consolidated_sheet("Inventory", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return stock(s.ctx, s.db);
  });
  register_consolidated_sheet("To buy", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return to_buy(s.db, ToBuyWindow{});
  });
  register_consolidated_sheet("Aged Inventory", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return aged_inventory(s.ctx, s.db, 90);
  });
  register_consolidated_sheet("Aged Receivables", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return aged(s.db, AgingSide::receivable, s.as_of);
  });
  register_consolidated_sheet("Aged Payables", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return aged(s.db, AgingSide::payable, s.as_of);
  });
  register_consolidated_sheet("Profitability", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return profitability(s.ctx, s.db, {s.start, s.end}, std::numeric_limits<int64_t>::max());
  });
  register_consolidated_sheet("Expenses by category", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return expenses(s.ctx, s.db, {s.start, s.end});
  });
  register_consolidated_sheet("Shareholders", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return shareholders(s.db);
  });
  register_consolidated_sheet("General Ledger", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return general_ledger(s.ctx, s.db, s.start, s.end);
  });
  register_consolidated_sheet("Activity log", [](const ConsolidatedScope& s) -> std::optional<Payload> {
    return activity_log(s.db, s.start, s.end);
  });
}

}  // namespace

// Every export route needs the REPORTS role. The built-in sheets are registered last, so a module
// that registered one of their labels before this call is replaced.
void install_exports(App& app) {
  Router& r = app.router();
  r.get("/reports/stock/export.xlsx", stock_export, {role(REPORTS)});
  r.get("/reports/aged-inventory/export.xlsx", aged_inventory_export, {role(REPORTS)});
  r.get("/reports/aged/export.xlsx", aged_export, {role(REPORTS)});
  r.get("/reports/balance-sheet/export.xlsx", balance_sheet_export, {role(REPORTS)});
  r.get("/reports/expenses/export.xlsx", expenses_export, {role(REPORTS)});
  r.get("/reports/sales/export.xlsx", sales_export, {role(REPORTS)});
  r.get("/reports/profitability/export.xlsx", profitability_export, {role(REPORTS)});
  r.get("/reports/pl/export.xlsx", pl_export, {role(REPORTS)});
  r.get("/reports/to-buy/export.xlsx", to_buy_export, {role(REPORTS)});
  r.get("/reports/all/export.xlsx", all_export, {role(REPORTS)});
  register_builtin_sheets();
}

}  // namespace qb
