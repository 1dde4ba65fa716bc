// The stock-count pages: the list, the counting screen (new or a resumed draft), saving a draft and
// completing it (JSON), the detail page and reversal.
#include "access/access.h"
#include "frame/columns.h"
#include "frame/input.h"
#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"

namespace qb {

using namespace inventory_detail;

namespace {

// ---- Views -----------------------------------------------------------------------------------

json count_rows(Db& db) {
  // The subquery counts each count's lines. The LEFT JOIN keeps counts whose warehouse row is
  // gone, and shows them with an empty name. Newest counts come first.
  SQLite::Statement q(db,
                      "SELECT c.id, c.doc_no, c.doc_date, c.status, w.name, "
                      "(SELECT COUNT(*) FROM stock_count_line l WHERE l.count_id = c.id), c.shrink_tmt, c.surplus_tmt "
                      "FROM stock_count c LEFT JOIN warehouse w ON w.id = c.warehouse_id "
                      "ORDER BY c.doc_date DESC, c.id DESC");
  json rows = json::array();
  while (q.executeStep()) {
    const std::string status = text_or_empty(q.getColumn(3));
    // The status text becomes three flags for the template, and the line count is sent as a
    // string.
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"draft", status == "draft"},
                    {"posted", status == "posted"},
                    {"reversed", status == "reversed"},
                    {"wh_name", text_or_empty(q.getColumn(4))},
                    {"n_lines", std::to_string(q.getColumn(5).getInt64())},
                    {"shrink_tmt", format_money(number_or_zero(q.getColumn(6)))},
                    {"surplus_tmt", format_money(number_or_zero(q.getColumn(7)))}});
  }
  return rows;
}

// Only active warehouses are offered on the counting screen.
json active_warehouses(Db& db) {
  SQLite::Statement q(db, "SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
  json out = json::array();
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))}});
  return out;
}

// A draft as the counting screen resumes it; null unless `cid` is a draft.
json draft_view(Db& db, int64_t cid) {
  // Stays null when no draft matches, which includes the cid of 0 that count_new uses for a new
  // count.
  json draft = nullptr;
  {
    SQLite::Statement q(db, "SELECT warehouse_id, doc_no, notes FROM stock_count WHERE id = ? AND status = 'draft'");
    q.bind(1, cid);
    if (!q.executeStep()) return draft;
    draft = {{"cid", cid},
             {"warehouse_id", q.getColumn(0).getInt64()},
             {"doc_no", text_or_empty(q.getColumn(1))},
             {"notes", text_or_empty(q.getColumn(2))}};
  }
  // Lines come in the order they were first saved, as raw numbers, because the screen edits them
  // further.
  json lines = json::array();
  SQLite::Statement q(
      db,
      "SELECT l.item_id, i.code, i.name, i.uom, l.book_qty, l.counted_qty, l.unit_cost_tmt "
      "FROM stock_count_line l LEFT JOIN item i ON i.id = l.item_id WHERE l.count_id = ? ORDER BY l.id");
  q.bind(1, cid);
  while (q.executeStep())
    lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                     {"code", text_or_empty(q.getColumn(1))},
                     {"name", text_or_empty(q.getColumn(2))},
                     {"uom", text_or_empty(q.getColumn(3))},
                     {"book_qty", q.getColumn(4).getDouble()},
                     {"counted_qty", q.getColumn(5).getDouble()},
                     {"unit_cost_tmt", q.getColumn(6).getDouble()}});
  draft["lines"] = lines;
  return draft;
}

// ---- Pages -----------------------------------------------------------------------------------

Response counts_page(Context& ctx) {
  Db db = ctx.connect();
  // The list page renders every count, whatever its status.
  return ctx.render("stock_counts.html", {{"title", ctx.t("cnt.title")}, {"rows", count_rows(db)}});
}

Response count_new(Context& ctx) {
  // Without a cid the query value is 0, so draft_view finds nothing and the screen starts a new
  // count.
  const int64_t cid = Input::query(ctx).whole("cid", 0);
  Db db = ctx.connect();
  json draft = draft_view(db, cid);
  const bool resuming = !draft.is_null();
  // A resumed draft is titled by its document number. Its JSON is dumped compactly, and the
  // replace handler puts replacement characters in place of invalid UTF-8 in names or notes
  // instead of throwing.
  return ctx.render("stock_count_new.html",
                    {{"title", resuming ? draft["doc_no"].get<std::string>() : ctx.t("cnt.new")},
                     {"warehouses", active_warehouses(db)},
                     {"draft", draft},
                     {"draft_json", resuming ? draft.dump(-1, ' ', false, json::error_handler_t::replace) : ""},
                     {"primary", currency_config(db).primary}});
}

// Saves the counting screen's JSON body as a draft and answers with JSON rather than a page.
Response count_save(Context& ctx) {
  const Input body = Input::body(ctx);
  CountDraftInput in;
  in.warehouse_id = body.required_id("warehouse_id");
  in.count_id = body.id("cid");
  const json& lines = body.list("lines");
  // Each line needs an item id and a counted quantity; an entry that fails its check refuses the
  // whole save.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    in.lines.push_back({l.required_id("item_id"), l.required_quantity("counted_qty")});
  }
  in.notes = body.text("notes");
  in.user_id = acting_user_id(ctx);
  // The date is today, but save_stock_count_draft uses it only when it creates a new count, so a
  // resumed draft keeps its original date and number.
  in.doc_date = today_date();
  Db db = ctx.connect();
  // The save runs through run_posting, because save_stock_count_draft refuses to run outside a
  // transaction.
  const int64_t cid = run_posting(db, [&] { return save_stock_count_draft(db, in); });
  ctx.flash(ctx.t("cnt.saved"));
  // The flash message is shown on the page the client goes to next, using the redirect field.
  return Response::json_body({{"ok", true}, {"cid", cid}, {"redirect", "/stock-counts/" + std::to_string(cid)}});
}

// Completes a draft and reports, in JSON, every line whose shortage was larger than the stock on
// hand.
Response count_complete(Context& ctx) {
  const int64_t cid = ctx.path_int("cid");
  Db db = ctx.connect();
  const auto capped = run_posting(db, [&] { return complete_stock_count_in_tx(db, cid, acting_user_id(ctx)); });
  json list = json::array();
  // Each capped line gets its item's code and name from one cached statement. That statement is
  // reset after each use so it can be bound again; a missing item leaves both fields blank.
  if (!capped.empty()) {
    auto q = db.cached("SELECT code, name FROM item WHERE id = ?");
    for (const auto& c : capped) {
      q->bind(1, c.item_id);
      std::string code, name;
      if (q->executeStep()) {
        code = text_or_empty(q->getColumn(0));
        name = text_or_empty(q->getColumn(1));
      }
      q->reset();
      list.push_back({{"item_id", c.item_id},
                      {"item_code", code},
                      {"item_name", name},
                      {"requested", round_qty(c.requested)},
                      {"capped", round_qty(c.capped)}});
    }
  }
  // Capped lines are not an error here: the count is still completed, and the list only informs
  // the screen.
  return Response::json_body({{"ok", true}, {"redirect", "/stock-counts/" + std::to_string(cid)}, {"capped", list}});
}

// A count that is not found is refused with 404.
Response count_detail(Context& ctx) {
  const int64_t id = ctx.path_int("cid");
  Db db = ctx.connect();
  json sc;
  {
    SQLite::Statement q(db,
                        "SELECT c.doc_no, c.doc_date, c.status, c.notes, c.created_at, c.shrink_tmt, c.surplus_tmt, "
                        "w.name, u.full_name, u.username "
                        "FROM stock_count c LEFT JOIN warehouse w ON w.id = c.warehouse_id "
                        "LEFT JOIN app_user u ON u.id = c.user_id WHERE c.id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw ctx.refusal(404, "cnt.err_not_found");
    const std::string status = text_or_empty(q.getColumn(2));
    // A draft has no detail page and is sent back to the counting screen to be resumed.
    if (status == "draft") return Response::redirect("/stock-counts/new?cid=" + std::to_string(id));
    const double shrink = number_or_zero(q.getColumn(5)), surplus = number_or_zero(q.getColumn(6));
    // The user's full name is shown when it is set, and the username otherwise.
    const std::string full = text_or_empty(q.getColumn(8));
    sc = {{"id", id},
          {"doc_no", text_or_empty(q.getColumn(0))},
          {"doc_date", text_or_empty(q.getColumn(1))},
          {"status", status},
          {"reversed", status == "reversed"},
          {"notes", text_or_empty(q.getColumn(3))},
          {"created_at", text_or_empty(q.getColumn(4))},
          {"shrink_tmt", format_money(shrink)},
          {"surplus_tmt", format_money(surplus)},
          {"net_tmt", format_money(surplus - shrink)},
          {"wh_name", text_or_empty(q.getColumn(7))},
          {"user_name", full.empty() ? text_or_empty(q.getColumn(9)) : full}};
  }
  json lines = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT l.item_id, i.code, i.name, i.uom, l.book_qty, l.counted_qty, l.variance, "
                        "l.unit_cost_tmt, l.value_tmt FROM stock_count_line l LEFT JOIN item i ON i.id = l.item_id "
                        "WHERE l.count_id = ? ORDER BY l.id");
    q.bind(1, id);
    while (q.executeStep()) {
      // A variance below zero means fewer units were counted than the books held. Values within
      // EPS_ZERO of zero are flagged neither short nor over.
      const double variance = q.getColumn(6).getDouble();
      lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                       {"item_code", text_or_empty(q.getColumn(1))},
                       {"item_name", text_or_empty(q.getColumn(2))},
                       {"uom", text_or_empty(q.getColumn(3))},
                       {"book_qty", format_qty(q.getColumn(4).getDouble())},
                       {"counted_qty", format_qty(q.getColumn(5).getDouble())},
                       {"variance", format_qty(variance)},
                       {"short", variance < -EPS_ZERO},
                       {"over", variance > EPS_ZERO},
                       {"unit_cost_tmt", format_money(q.getColumn(7).getDouble())},
                       {"value_tmt", format_money(q.getColumn(8).getDouble())}});
    }
  }
  const std::string doc_no = sc["doc_no"];
  // The secondary currency is sent as null when the company has none configured.
  const CurrencyConfig cfg = currency_config(db);
  return ctx.render("stock_count_detail.html", {{"title", doc_no},
                                                {"sc", sc},
                                                {"lines", lines},
                                                {"gl_entries", document_gl_rows(db, ctx.lang, "stock_count", id)},
                                                {"audit_rows", document_audit_rows(db, ctx, "stock_count", id)},
                                                {"primary", cfg.primary},
                                                {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

// The delete route reverses the count rather than removing it. The flash message is "success" when
// a reversal happened, and "info" when the count was already reversed.
Response count_delete(Context& ctx) {
  const int64_t id = ctx.path_int("cid");
  Db db = ctx.connect();
  const bool reversed = run_posting(db, [&] { return reverse_stock_count_in_tx(db, id, acting_user_id(ctx)); });
  ctx.flash(ctx.t("cnt.reversed_done"), reversed ? "success" : "info");
  return Response::redirect("/stock-counts/" + std::to_string(id));
}

}  // namespace

namespace inventory_detail {

// Every stock-count route, reading or writing, is limited to the MANAGEMENT role.
void register_count_routes(Router& r) {
  r.get("/stock-counts", counts_page, {role(MANAGEMENT)});
  r.get("/stock-counts/new", count_new, {role(MANAGEMENT)});
  r.post("/stock-counts/save", count_save, {role(MANAGEMENT)});
  r.get("/stock-counts/{cid:int}", count_detail, {role(MANAGEMENT)});
  r.post("/stock-counts/{cid:int}/complete", count_complete, {role(MANAGEMENT)});
  r.post("/stock-counts/{cid:int}/delete", count_delete, {role(MANAGEMENT)});
}

}  // namespace inventory_detail

}  // namespace qb
