// The ledger viewer, expenses by category and the activity log, with their pages.
#include "reports/ledger_reports.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "access/access.h"
#include "frame/columns.h"
#include "frame/dates.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "reports/internal.h"
#include "reports/rebuild.h"
#include "store/store.h"

namespace qb {

// Both queries share one WHERE clause. The bind lambda binds in the same order the clause appends
// its conditions, and returns the next free parameter index. The listing is capped at f.limit, but
// the trial balance and the totals cover every matching row.
json gl_report(Db& db, const GlFilter& f) {
  std::string where = " WHERE g.dated_at >= ? AND g.dated_at < ?";
  if (!f.coa_code.empty()) where += " AND g.coa_code = ?";
  if (!f.source.empty()) where += " AND g.source_table = ?";
  // The end date is inclusive. Comparing below the next day keeps entries whose stored date has a
  // time part on the end day.
  const std::string upto = add_days(f.end, 1);
  auto bind = [&](SQLite::Statement& q) {
    int n = 1;
    q.bind(n++, f.start);
    q.bind(n++, upto);
    if (!f.coa_code.empty()) q.bind(n++, f.coa_code);
    if (!f.source.empty()) q.bind(n++, f.source);
    return n;
  };

  json rows = json::array();
  {
    SQLite::Statement q(db, "SELECT g.id, g.dated_at, g.coa_code, c.name, g.debit_tmt, g.credit_tmt, g.source_table, "
                            "g.source_id, g.memo FROM gl_entry g LEFT JOIN coa c ON c.code = g.coa_code" +
                                where + " ORDER BY g.dated_at, g.id LIMIT ?");
    // bind returns the index after the last filter. With both coa_code and source set it returns
    // 5, so the LIMIT is bound as parameter 5.
    q.bind(bind(q), f.limit);
    while (q.executeStep())
      rows.push_back({{"id", q.getColumn(0).getInt64()},
                      {"dated_at", text_or_empty(q.getColumn(1))},
                      {"coa_code", text_or_empty(q.getColumn(2))},
                      {"coa_name", text_or_empty(q.getColumn(3))},
                      {"debit_tmt", number_or_zero(q.getColumn(4))},
                      {"credit_tmt", number_or_zero(q.getColumn(5))},
                      {"source_table", text_or_empty(q.getColumn(6))},
                      {"source_id", q.getColumn(7).isNull() ? 0 : q.getColumn(7).getInt64()},
                      {"memo", text_or_empty(q.getColumn(8))}});
  }

  // One pass over every matching row gives the trial balance, the totals and the count.
  json tb = json::array();
  double dr = 0, cr = 0;
  int64_t n = 0;
  {
    // Entries are grouped before coa is joined, so a code missing from coa still gets its row,
    // with an empty name and type.
    SQLite::Statement q(db, "SELECT t.coa_code, c.name, c.type, t.dr, t.cr, t.n FROM (SELECT g.coa_code, "
                            "SUM(g.debit_tmt) AS dr, SUM(g.credit_tmt) AS cr, COUNT(*) AS n FROM gl_entry g" +
                                where + " GROUP BY g.coa_code) t LEFT JOIN coa c ON c.code = t.coa_code ORDER BY t.coa_code");
    bind(q);
    while (q.executeStep()) {
      const double d = number_or_zero(q.getColumn(3)), c = number_or_zero(q.getColumn(4));
      dr += d;
      cr += c;
      // n adds up the per-code counts, so it is the number of every matching entry, not of the
      // listed rows. gl_view compares it with GL_ROW_CAP.
      n += q.getColumn(5).getInt64();
      tb.push_back({{"coa_code", text_or_empty(q.getColumn(0))},
                    {"coa_name", text_or_empty(q.getColumn(1))},
                    {"coa_type", text_or_empty(q.getColumn(2))},
                    {"dr", d},
                    {"cr", c}});
    }
  }
  return {{"rows", rows}, {"n", n}, {"totals", {{"dr", dr}, {"cr", cr}}}, {"tb", tb}};
}

// Payments of kinds expense, salary, advance and bonus give the categories and lines. Posted
// purchases whose cost_coa is neither 5000 nor 5200 are merged in as "accrued" lines and into
// their code's category. Dates are inclusive of end, and store filters every query when given.
json expenses_query(Db& db, const std::string& start, const std::string& end, std::optional<int64_t> store) {
  ensure_integration_schema(db);
  const std::string upto = add_days(end, 1);
  // The store condition and its parameter 3 are added together, so each query's placeholders match
  // what bind supplies.
  const std::string in_store = store ? " AND x.store_id = ?" : "";
  auto bind = [&](SQLite::Statement& q) {
    q.bind(1, start);
    q.bind(2, upto);
    if (store) q.bind(3, *store);
  };

  struct Cat {
    std::string code, name;
    int64_t n = 0;
    double total = 0;
  };
  // Categories arrive ordered by total descending, ties by code.
  std::vector<Cat> cats;
  {
    SQLite::Statement q(db, "SELECT x.coa_code, c.name, COUNT(*), SUM(x.amount_tmt) AS total FROM payment x "
                            "LEFT JOIN coa c ON c.code = x.coa_code WHERE x.status = 'posted' "
                            "AND x.kind IN ('expense', 'salary', 'advance', 'bonus') "
                            "AND x.doc_date >= ? AND x.doc_date < ?" + in_store +
                                " GROUP BY x.coa_code ORDER BY total DESC, x.coa_code");
    bind(q);
    while (q.executeStep())
      cats.push_back({text_or_empty(q.getColumn(0)), text_or_empty(q.getColumn(1)), q.getColumn(2).getInt64(),
                      number_or_zero(q.getColumn(3))});
  }

  struct Line {
    std::string date;
    int64_t id;
    json row;
  };
  std::vector<Line> lines;
  {
    SQLite::Statement q(db, "SELECT x.id, x.doc_no, x.doc_date, x.notes, x.kind, x.amount_tmt, x.coa_code, c.name, "
                            "a.name, p.name, e.full_name FROM payment x LEFT JOIN coa c ON c.code = x.coa_code "
                            "LEFT JOIN account a ON a.id = x.account_id LEFT JOIN party p ON p.id = x.party_id "
                            "LEFT JOIN employee e ON e.id = x.employee_id WHERE x.status = 'posted' "
                            "AND x.kind IN ('expense', 'salary', 'advance', 'bonus') "
                            "AND x.doc_date >= ? AND x.doc_date < ?" + in_store + " ORDER BY x.doc_date DESC, x.id DESC");
    bind(q);
    while (q.executeStep()) {
      const std::string date = text_or_empty(q.getColumn(2));
      const int64_t id = q.getColumn(0).getInt64();
      lines.push_back({date, id,
                       {{"id", id},
                        {"doc_no", text_or_empty(q.getColumn(1))},
                        {"doc_date", date},
                        {"notes", text_or_null(q.getColumn(3))},
                        {"kind", text_or_empty(q.getColumn(4))},
                        {"amount_tmt", number_or_zero(q.getColumn(5))},
                        {"coa_code", text_or_empty(q.getColumn(6))},
                        {"coa_name", text_or_empty(q.getColumn(7))},
                        {"account_name", text_or_null(q.getColumn(8))},
                        {"party_name", text_or_null(q.getColumn(9))},
                        {"employee_name", text_or_null(q.getColumn(10))}}});
    }
  }

  // Supplier bills charged straight to an expense account (not to stock or its cost).
  bool bills = false;
  {
    SQLite::Statement q(db, "SELECT x.cost_coa, c.name, COUNT(*), SUM(COALESCE(x.total_tmt, 0)) FROM purchase x "
                            "LEFT JOIN coa c ON c.code = x.cost_coa WHERE x.status = 'posted' AND x.cost_coa IS NOT NULL "
                            "AND x.cost_coa NOT IN ('5000', '5200') AND x.doc_date >= ? AND x.doc_date < ?" + in_store +
                                " GROUP BY x.cost_coa");
    bind(q);
    while (q.executeStep()) {
      bills = true;
      const std::string code = text_or_empty(q.getColumn(0));
      auto it = std::find_if(cats.begin(), cats.end(), [&](const Cat& c) { return c.code == code; });
      // A code used only by bills gets a new category starting at count 0 and total 0 before the
      // bill group is added.
      if (it == cats.end()) it = cats.insert(cats.end(), Cat{code, text_or_empty(q.getColumn(1))});
      it->n += q.getColumn(2).getInt64();
      it->total += number_or_zero(q.getColumn(3));
    }
  }
  // The bill lines query and both re-sorts run only when at least one bill group was found.
  // Without bills the SQL order stands.
  if (bills) {
    // After the merge, categories are re-sorted by total. Being stable, ties keep their earlier
    // order: codes in SQL order, then codes added by bills.
    std::stable_sort(cats.begin(), cats.end(), [](const Cat& a, const Cat& b) { return a.total > b.total; });
    SQLite::Statement q(db, "SELECT x.id, x.doc_no, x.doc_date, x.notes, COALESCE(x.total_tmt, 0), x.cost_coa, c.name, "
                            "p.name FROM purchase x LEFT JOIN coa c ON c.code = x.cost_coa "
                            "LEFT JOIN party p ON p.id = x.supplier_id WHERE x.status = 'posted' "
                            "AND x.cost_coa IS NOT NULL AND x.cost_coa NOT IN ('5000', '5200') "
                            "AND x.doc_date >= ? AND x.doc_date < ?" + in_store);
    bind(q);
    while (q.executeStep()) {
      const std::string date = text_or_empty(q.getColumn(2));
      const int64_t id = q.getColumn(0).getInt64();
      lines.push_back({date, id,
                       {{"id", id},
                        {"doc_no", text_or_empty(q.getColumn(1))},
                        {"doc_date", date},
                        {"notes", text_or_null(q.getColumn(3))},
                        {"kind", "accrued"},
                        {"amount_tmt", q.getColumn(4).getDouble()},
                        {"coa_code", text_or_empty(q.getColumn(5))},
                        {"coa_name", text_or_empty(q.getColumn(6))},
                        {"account_name", nullptr},
                        {"party_name", text_or_null(q.getColumn(7))},
                        {"employee_name", nullptr}}});
    }
    // Bill lines are appended after payment lines, so everything is re-sorted newest date first,
    // higher id first within a day. A payment and a bill with the same date and id keep
    // payment-first order because the sort is stable.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
      return a.date != b.date ? a.date > b.date : a.id > b.id;
    });
  }

  json by_cat = json::array(), out_lines = json::array();
  // The grand total is summed from the categories, so it includes the bills.
  double total = 0;
  for (const auto& c : cats) {
    by_cat.push_back({{"coa_code", c.code}, {"coa_name", c.name}, {"n", c.n}, {"total", c.total}});
    total += c.total;
  }
  for (auto& l : lines) out_lines.push_back(std::move(l.row));
  return {{"by_cat", by_cat}, {"lines", out_lines}, {"total", total}};
}

// limit is clamped to 1..AUDIT_LIMIT_MAX; a requested 0 becomes 1. total counts every match of the
// same WHERE clause without the limit, so the view can tell when rows were cut.
json audit_log(Db& db, const AuditFilter& f) {
  const int64_t limit = std::clamp<int64_t>(f.limit, 1, AUDIT_LIMIT_MAX);
  const std::string upto = add_days(f.end, 1);
  std::string where = " WHERE au.at >= ? AND au.at < ?";
  if (f.user_id) where += " AND au.user_id = ?";
  if (!f.action.empty()) where += " AND au.action = ?";
  // Notes and table names compared case folded, so a number typed in any case finds its rows.
  if (!f.q.empty())
    where += " AND (instr(fold_case(COALESCE(au.notes, '')), ?) > 0 OR instr(fold_case(COALESCE(au.table_name, '')), ?) > 0)";
  // The search text is folded here, and the query folds each column with fold_case. Both sides
  // then compare in the same case, and the folded text is bound twice, once for notes and once for
  // table_name.
  const std::string folded = fold_case(f.q);
  auto bind = [&](SQLite::Statement& q) {
    int n = 1;
    q.bind(n++, f.start);
    q.bind(n++, upto);
    if (f.user_id) q.bind(n++, *f.user_id);
    if (!f.action.empty()) q.bind(n++, f.action);
    if (!f.q.empty()) {
      q.bind(n++, folded);
      q.bind(n++, folded);
    }
    return n;
  };

  json rows = json::array();
  {
    SQLite::Statement q(db, "SELECT au.id, au.at, au.user_id, au.action, au.table_name, au.row_id, au.notes, u.username, "
                            "u.full_name FROM audit au LEFT JOIN app_user u ON u.id = au.user_id" +
                                where + " ORDER BY au.id DESC LIMIT ?");
    // As in gl_report, bind returns the next free index, which receives the LIMIT.
    q.bind(bind(q), limit);
    while (q.executeStep())
      rows.push_back({{"id", q.getColumn(0).getInt64()},
                      {"at", text_or_empty(q.getColumn(1))},
                      {"user_id", id_or_none(q.getColumn(2)) ? json(q.getColumn(2).getInt64()) : json(nullptr)},
                      {"action", text_or_empty(q.getColumn(3))},
                      {"table_name", text_or_null(q.getColumn(4))},
                      {"row_id", id_or_none(q.getColumn(5)) ? json(q.getColumn(5).getInt64()) : json(nullptr)},
                      {"notes", text_or_null(q.getColumn(6))},
                      {"username", text_or_null(q.getColumn(7))},
                      {"full_name", text_or_null(q.getColumn(8))}});
  }
  int64_t total = 0;
  {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM audit au" + where);
    bind(q);
    // If the count returns no row, total stays 0.
    if (q.executeStep()) total = q.getColumn(0).getInt64();
  }
  json users = json::array();
  {
    // Every user is listed for the filter, not only those appearing in the log.
    SQLite::Statement q(db, "SELECT id, username, full_name FROM app_user ORDER BY username, id");
    while (q.executeStep())
      users.push_back({{"id", q.getColumn(0).getInt64()},
                       {"username", text_or_empty(q.getColumn(1))},
                       {"full_name", text_or_empty(q.getColumn(2))}});
  }
  json actions = json::array();
  {
    // Offered actions are narrowed by the period alone, not by user, action or search. The action
    // dropdown therefore keeps its other choices while one is selected.
    SQLite::Statement q(db, "SELECT DISTINCT action FROM audit WHERE at >= ? AND at < ? ORDER BY action");
    q.bind(1, f.start);
    q.bind(2, upto);
    while (q.executeStep()) actions.push_back(text_or_empty(q.getColumn(0)));
  }
  return {{"rows", rows}, {"total", total}, {"limit", limit}, {"users", users}, {"actions", actions}};
}

namespace reports {

namespace {

// ---- Ledger viewer ---------------------------------------------------------------------------

// Source tags offered by the filter, each with its reader's name.
constexpr const char* kSources[] = {"sale",          "sales_return", "purchase",    "purchase_return", "payment",
                                    "journal",       "stock_count",  "lot_adjust",  "open_bal",        "open_bal_lot",
                                    "open_capital",  "capital",      "adjustment",  "reclassify"};

// Looks up "rep_gl.type." plus the lowercased type. For example, "Asset" uses "rep_gl.type.asset".
// When ctx.t hands the key back unchanged, no translation exists and the raw type is shown.
std::string coa_type_label(const Context& ctx, const std::string& type) {
  const std::string key = "rep_gl.type." + lower(type);
  std::string label = ctx.t(key);
  return label == key ? type : label;
}

// Turns gl_report's numbers into display text. Account names are localised and each row's source
// becomes a document reference. Zero debits or credits become empty strings, so a row shows only
// its side. Totals become text with a flag for whether debits and credits agree within EPS_MONEY.
json gl_view(Context& ctx, const GlFilter& f) {
  Db db = ctx.connect();
  json data = gl_report(db, f);
  DocRefs refs(db, ctx);
  for (auto& r : data["rows"]) {
    r["coa_name"] = coa_name(r["coa_code"].get<std::string>(), r["coa_name"].get<std::string>(), ctx.lang);
    r["source"] = refs.json_of(r["source_table"].get<std::string>(), r["source_id"].get<int64_t>());
    // The numbers are read before they are replaced with text; reading them again afterwards as
    // doubles would fail.
    const double d = r["debit_tmt"].get<double>(), c = r["credit_tmt"].get<double>();
    r["debit_tmt"] = d != 0 ? format_money(d) : "";
    r["credit_tmt"] = c != 0 ? format_money(c) : "";
  }
  for (auto& t : data["tb"]) {
    const double d = t["dr"].get<double>(), c = t["cr"].get<double>();
    t["coa_name"] = coa_name(t["coa_code"].get<std::string>(), t["coa_name"].get<std::string>(), ctx.lang);
    t["coa_type"] = coa_type_label(ctx, t["coa_type"].get<std::string>());
    // net is computed from the doubles before money_fields replaces dr and cr with text.
    t["net"] = format_money(d - c);
    money_fields(t, {"dr", "cr"});
  }
  const double dr = data["totals"]["dr"].get<double>(), cr = data["totals"]["cr"].get<double>();
  data["totals"] = {{"dr", format_money(dr)}, {"cr", format_money(cr)}, {"diff", format_money(dr - cr)},
                    {"balanced", std::abs(dr - cr) < EPS_MONEY}};
  // This must run before n becomes text, because get<int64_t> would fail on the string.
  data["truncated"] = data["n"].get<int64_t>() > GL_ROW_CAP;
  data["n"] = std::to_string(data["n"].get<int64_t>());

  json coas = json::array();
  SQLite::Statement q(db, "SELECT code, name FROM coa ORDER BY code");
  while (q.executeStep()) {
    const std::string code = text_or_empty(q.getColumn(0));
    coas.push_back({{"code", code}, {"name", coa_name(code, text_or_empty(q.getColumn(1)), ctx.lang)},
                    {"selected", code == f.coa_code}});
  }
  json sources = json::array();
  // An empty source counts as known. A typed tag not in kSources is appended as its own selected
  // option, so the dropdown still shows what was filtered on.
  bool known = f.source.empty();
  for (const char* s : kSources) {
    sources.push_back({{"tag", s}, {"label", ctx.t(std::string("rep_gl.src.") + s)}, {"selected", f.source == s}});
    known = known || f.source == s;
  }
  if (!known) sources.push_back({{"tag", f.source}, {"label", f.source}, {"selected", true}});

  data["coas"] = coas;
  data["sources"] = sources;
  data["start"] = f.start;
  data["end"] = f.end;
  data["coa_code"] = f.coa_code;
  data["source"] = f.source;
  data["title"] = ctx.t("rep_gl.title");
  // The rebuild's redirect names what it re-posted: sales_purchases_payments_rows.
  if (auto rebuilt = ctx.query("rebuilt")) {
    const auto parts = split(*rebuilt, '_');
    if (parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return parse_int(p).has_value(); }))
      data["rebuild_done"] = ctx.t("rep_gl.rebuild_done",
                                   {{"sales", parts[0]}, {"purchases", parts[1]}, {"payments", parts[2]}, {"rows", parts[3]}});
  }
  return data;
}

// The default period is the last 30 days to today. coa_code is capped at 20 characters and source
// at 40. The fallback shows the same period unfiltered.
Response gl_page(Context& ctx) {
  const std::string today = today_date();
  return report_page(ctx, "report_gl.html", {"start", "end", "coa_code", "source"},
                     [&] {
                       const Input in = Input::query(ctx);
                       return gl_view(ctx, {in.date("start", add_days(today, -30)), in.date("end", today),
                                            in.text("coa_code", 20), in.text("source", 40)});
                     },
                     [&] { return gl_view(ctx, {add_days(today, -30), today, "", ""}); });
}

// ---- Ledger rebuild --------------------------------------------------------------------------

// How far each company's running rebuild has got, for the page's progress bar. Keyed by the
// company file (empty in desktop mode, which has one).
struct RebuildRun {
  // done and total are the counts the rebuild's progress callback last reported.
  int64_t done = 0, total = 0;
};
// Guards rebuild_runs, which every request thread reads or writes only while holding this lock.
std::mutex rebuild_mutex;
std::map<std::string, RebuildRun> rebuild_runs;

// An empty key when the connection has no active path.
std::string rebuild_key(const Context& ctx) { return ctx.db.active_path.value_or(""); }

// The reconciliation rows of a refused rebuild, in the reader's language.
void translate_recon_rows(Context& ctx, HttpError& e) {
  // Only a refusal with the key rep_gl.err_recon and a "failing" list is touched. Each failing
  // row's translation key becomes its label. Its sub, gl and delta fill the row sentence, and the
  // rows are joined with "; ".
  if (e.key != "rep_gl.err_recon" || !e.values.contains("failing")) return;
  std::string rows;
  for (const auto& r : e.values["failing"]) {
    if (!rows.empty()) rows += "; ";
    const json values = {{"label", ctx.t(r["key"].get<std::string>())}, {"sub", r["sub"]}, {"gl", r["gl"]}, {"delta", r["delta"]}};
    rows += ctx.app.translator().translate_plain("rep_gl.err_recon_row", ctx.lang, &values);
  }
  e.values["rows"] = rows;
}

Response gl_rebuild(Context& ctx) {
  const std::string today = today_date();
  return ctx.form_page(
      "report_gl.html", [&] { return gl_view(ctx, {add_days(today, -30), today, "", ""}); },
      [&] {
        const std::string key = rebuild_key(ctx);
        {
          std::lock_guard lock(rebuild_mutex);
          // The entry is reset to zero before any work, so the progress endpoint reports running
          // from the start.
          rebuild_runs[key] = {};
        }
        struct Clear {
          std::string key;
          // Runs on every exit from the handler, whether it succeeds, refuses or fails, so
          // progress stops reporting running once the rebuild is over.
          ~Clear() {
            std::lock_guard lock(rebuild_mutex);
            rebuild_runs.erase(key);
          }
        } clear{key};
        RebuildCounts n;
        int64_t rows = 0;
        try {
          Db db = ctx.connect();
          // The rebuild, its checks and the audit note share one transaction, which commits only
          // after all three succeed.
          Tx tx(db);
          // Each progress report overwrites this company's entry under the lock, so the progress
          // endpoint sees the latest done and total.
          n = rebuild_gl_from_sources(db, ctx.db, [&](int64_t done, int64_t total) {
            std::lock_guard lock(rebuild_mutex);
            rebuild_runs[key] = {done, total};
          });
          // Any throw here or in the rebuild skips the commit below.
          assert_gl_rebuild_sound(db);
          // The row count and totals are read inside the transaction, so the audit note describes
          // the newly built ledger.
          SQLite::Statement q(db, "SELECT COUNT(*), TOTAL(debit_tmt), TOTAL(credit_tmt) FROM gl_entry");
          q.executeStep();
          rows = q.getColumn(0).getInt64();
          const double dr = q.getColumn(1).getDouble(), cr = q.getColumn(2).getDouble();
          audit_action(db, ctx, "gl_rebuild", "gl_entry", 0,
                       "sales=" + std::to_string(n.sales) + " purchases=" + std::to_string(n.purchases) +
                           " payments=" + std::to_string(n.payments) + " sret=" + std::to_string(n.sales_returns) +
                           " pret=" + std::to_string(n.purchase_returns) + " rows=" + std::to_string(rows) +
                           " DR=" + fixed_text(dr, 2) + " CR=" + fixed_text(cr, 2) + " diff=" + fixed_text(dr - cr, 2));
          tx.commit();
        } catch (HttpError& e) {
          // An HttpError, such as the reconciliation refusal, is rethrown after its failing rows
          // are put into the reader's language.
          translate_recon_rows(ctx, e);
          throw;
        } catch (const std::exception& e) {
          // Rolled back: the old ledger stands. A database failure is told as it is.
          throw HttpError(400, e.what());
        }
        // The four counts are joined in the order gl_view splits them: sales, purchases, payments,
        // rows.
        return Response::redirect("/reports/gl?rebuilt=" + std::to_string(n.sales) + "_" + std::to_string(n.purchases) +
                                  "_" + std::to_string(n.payments) + "_" + std::to_string(rows));
      });
}

// {running, done, total} of this company's rebuild.
Response gl_rebuild_progress(Context& ctx) {
  // No entry means no rebuild is running for this company, reported as zeros.
  std::lock_guard lock(rebuild_mutex);
  auto it = rebuild_runs.find(rebuild_key(ctx));
  if (it == rebuild_runs.end()) return Response::json_body({{"running", false}, {"done", 0}, {"total", 0}});
  return Response::json_body({{"running", true}, {"done", it->second.done}, {"total", it->second.total}});
}

// ---- Expenses by category --------------------------------------------------------------------

json expenses_view(Context& ctx, const Period& p) {
  Db db = ctx.connect();
  // Non-administrators in a multi-store company see only their own store's expenses.
  json data = expenses_query(db, p.start, p.end, branch_scope(db, ctx));
  const double total = data["total"].get<double>();
  for (auto& c : data["by_cat"]) {
    const double v = c["total"].get<double>();
    c["coa_name"] = coa_name(c["coa_code"].get<std::string>(), c["coa_name"].get<std::string>(), ctx.lang);
    // Each category's share of the total has one decimal; for example, 250 of 1000 gives "25.0".
    // It is "0.0" when the total is zero.
    c["share"] = total != 0 ? fixed_text(v / total * 100, 1) : "0.0";
    c["n"] = std::to_string(c["n"].get<int64_t>());
    money_fields(c, {"total"});
  }
  // Permission is checked once per document kind against a sample path. Bill lines link to
  // purchases and other lines to payments, each only when the reader may open that kind.
  const bool payments = ctx.app.router().permits("GET", "/payments/1", ctx.user());
  const bool purchases = ctx.app.router().permits("GET", "/purchases/1", ctx.user());
  for (auto& l : data["lines"]) {
    const std::string kind = l["kind"].get<std::string>();
    const bool bill = kind == "accrued";
    l["kind_label"] = ctx.t("rep_exp.kind_" + kind);
    l["coa_name"] = coa_name(l["coa_code"].get<std::string>(), l["coa_name"].get<std::string>(), ctx.lang);
    if (bill ? purchases : payments)
      l["href"] = (bill ? "/purchases/" : "/payments/") + std::to_string(l["id"].get<int64_t>());
    money_fields(l, {"amount_tmt"});
  }
  money_fields(data, {"total"});
  data["start"] = p.start;
  data["end"] = p.end;
  data["title"] = ctx.t("rep_exp.title");
  // The export link is offered only to readers allowed to fetch it, and it carries the same
  // period.
  if (ctx.app.router().permits("GET", "/reports/expenses/export.xlsx", ctx.user()))
    data["export_href"] = "/reports/expenses/export.xlsx?start=" + p.start + "&end=" + p.end;
  return data;
}

Response expenses_page(Context& ctx) {
  // Both the page and its fallback default to the current month up to today.
  return report_page(ctx, "report_expenses.html", {"start", "end"},
                     [&] { return expenses_view(ctx, read_period(ctx, month_start(), today_date())); },
                     [&] { return expenses_view(ctx, {month_start(), today_date()}); });
}

// ---- Activity log ----------------------------------------------------------------------------

// Rows that are not documents, named by what they are.
std::string target_label(const Context& ctx, const std::string& table) {
  // Uses the translation when one exists. Otherwise underscores become spaces, so "app_setting"
  // shows as "app setting".
  const std::string key = "audit.tbl." + table;
  std::string label = ctx.t(key);
  if (label != key) return label;
  std::string words = table;
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

// Rows in these tables are shown through DocRefs as document references. Any other table gets a
// plain label.
constexpr const char* kDocumentTables[] = {"sale", "payment", "purchase", "journal_entry", "sales_return",
                                           "purchase_return", "stock_count", "stock_transfer", "customer_order",
                                           "transfer_request"};

json audit_view(Context& ctx, const AuditFilter& f) {
  Db db = ctx.connect();
  json data = audit_log(db, f);
  DocRefs refs(db, ctx);
  const bool items = ctx.app.router().permits("GET", "/items/1", ctx.user());
  for (auto& r : data["rows"]) {
    r["action_label"] = audit_action_label(ctx, r["action"].get<std::string>());
    if (r["table_name"].is_string()) {
      const std::string table = r["table_name"].get<std::string>();
      // A missing or non-integer row_id counts as 0, meaning no row to name or link.
      const int64_t id = r["row_id"].is_number_integer() ? r["row_id"].get<int64_t>() : 0;
      const bool document = std::any_of(std::begin(kDocumentTables), std::end(kDocumentTables),
                                        [&](const char* t) { return table == t; });
      // A document needs a positive id to be referenced. Otherwise the label carries "#id" when
      // there is one. Only item (when permitted), party and employee rows get a link.
      if (document && id > 0) {
        r["target"] = refs.json_of(table, id);
      } else {
        json target = {{"label", target_label(ctx, table) + (id > 0 ? " #" + std::to_string(id) : "")}, {"href", ""}};
        if (id > 0 && table == "item" && items) target["href"] = "/items/" + std::to_string(id);
        if (id > 0 && table == "party") target["href"] = "/parties/" + std::to_string(id);
        if (id > 0 && table == "employee") target["href"] = "/employees/" + std::to_string(id);
        r["target"] = target;
      }
    }
    // The user id is sent as text, like the other ids in the view.
    if (r["user_id"].is_number_integer()) r["user_id"] = std::to_string(r["user_id"].get<int64_t>());
  }
  const int64_t total = data["total"].get<int64_t>(), limit = data["limit"].get<int64_t>();
  // True when more events match than the limit let through.
  data["truncated"] = total > limit;
  data["events_match"] = ctx.t("audit.events_match", {{"n", std::to_string(total)}});
  for (auto& u : data["users"]) {
    // selected is decided while id is still a number, before it is replaced with text.
    u["selected"] = f.user_id && u["id"].get<int64_t>() == *f.user_id;
    u["id"] = std::to_string(u["id"].get<int64_t>());
  }
  json actions = json::array();
  for (const auto& a : data["actions"])
    actions.push_back({{"action", a}, {"label", audit_action_label(ctx, a.get<std::string>())}, {"selected", a == f.action}});
  data["actions"] = actions;
  data["total"] = std::to_string(total);
  data["limit"] = std::to_string(limit);
  data["start"] = f.start;
  data["end"] = f.end;
  data["user_id"] = f.user_id ? std::to_string(*f.user_id) : "";
  data["action"] = f.action;
  data["q"] = f.q;
  data["title"] = ctx.t("audit.title");
  return data;
}

Response audit_page(Context& ctx) {
  const std::string today = today_date();
  return report_page(ctx, "audit.html", {"start", "end", "q", "limit"},
                     [&] {
                       const Input in = Input::query(ctx);
                       // The default period is the last 14 days to today. action is capped at 100
                       // characters, the search at 200, and limit defaults to 500 before audit_log
                       // clamps it.
                       AuditFilter f{.start = in.date("start", add_days(today, -14)),
                                     .end = in.date("end", today),
                                     .user_id = in.id("user_id"),
                                     .action = in.text("action", 100),
                                     .q = in.text("q", 200),
                                     .limit = in.whole("limit", 500)};
                       return audit_view(ctx, f);
                     },
                     [&] { return audit_view(ctx, {.start = add_days(today, -14), .end = today}); });
}

}  // namespace

void install_ledger_reports(Router& r) {
  // The ledger viewer, its rebuild and progress, and the activity log are for administrators only.
  // Expenses are open to the reports role.
  r.get("/reports/gl", gl_page, {role(ADMIN_ONLY)});
  r.post("/reports/gl/rebuild", gl_rebuild, {role(ADMIN_ONLY)});
  r.get("/reports/gl/rebuild/progress", gl_rebuild_progress, {role(ADMIN_ONLY)});
  r.get("/reports/expenses", expenses_page, {role(REPORTS)});
  r.get("/audit", audit_page, {role(ADMIN_ONLY)});
}

}  // namespace reports

}  // namespace qb
