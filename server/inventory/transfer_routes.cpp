// The transfer pages: the list, the scanning screen, saving (JSON), the detail page and reversal.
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

json transfer_rows(Db& db) {
  // Builds one row per transfer. Correlated subqueries give each transfer's line count and its
  // summed qty and cost. LEFT JOINs keep transfers whose warehouse row is missing, showing empty
  // names. Rows run newest document date first, with id breaking ties.
  SQLite::Statement q(db,
                      "SELECT t.id, t.doc_no, t.doc_date, t.status, fw.name, tw.name, "
                      "(SELECT COUNT(*) FROM stock_transfer_line l WHERE l.transfer_id = t.id), "
                      "(SELECT COALESCE(SUM(l.qty), 0) FROM stock_transfer_line l WHERE l.transfer_id = t.id), "
                      "(SELECT COALESCE(SUM(l.cost_tmt), 0) FROM stock_transfer_line l WHERE l.transfer_id = t.id) "
                      "FROM stock_transfer t LEFT JOIN warehouse fw ON fw.id = t.from_wh_id "
                      "LEFT JOIN warehouse tw ON tw.id = t.to_wh_id ORDER BY t.doc_date DESC, t.id DESC");
  json rows = json::array();
  // Reversed transfers stay in the list, flagged from their status. Counts and totals reach the
  // template as ready-formatted strings.
  while (q.executeStep())
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"reversed", text_or_empty(q.getColumn(3)) == "reversed"},
                    {"from_name", text_or_empty(q.getColumn(4))},
                    {"to_name", text_or_empty(q.getColumn(5))},
                    {"n_lines", std::to_string(q.getColumn(6).getInt64())},
                    {"tot_qty", format_qty(q.getColumn(7).getDouble())},
                    {"tot_tmt", format_money(q.getColumn(8).getDouble())}});
  return rows;
}

// Every active warehouse by id, the in-transit one flagged.
json transfer_warehouses(Db& db) {
  // Unlike sellable_warehouses, this includes in-transit warehouses, flagged so the page can tell
  // them apart.
  SQLite::Statement q(db, "SELECT id, code, name, COALESCE(in_transit, 0) FROM warehouse WHERE active = 1 ORDER BY id");
  json out = json::array();
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))},
                   {"in_transit", q.getColumn(3).getInt64() != 0}});
  return out;
}

// ---- GET /transfers, /transfers/new ---------------------------------------------------------

Response transfers_page(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("transfers.html", {{"title", ctx.t("tr.title")}, {"rows", transfer_rows(db)}});
}

Response transfer_new(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("transfer_new.html", {{"title", ctx.t("tr.new")}, {"warehouses", transfer_warehouses(db)}});
}

// ---- POST /transfers/save ---------------------------------------------------------------------

std::vector<MoveLine> read_lines(const Input& body) {
  // Reads the lines array entry by entry, and item_id must be present. Quantities are not checked
  // here: zero, negative or non-finite ones are dropped later by merge_stock_lines.
  const json& lines = body.list("lines");
  std::vector<MoveLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    out.push_back({l.required_id("item_id"), l.quantity("qty", 0.0)});
  }
  return out;
}

Response transfer_save(Context& ctx) {
  // Input comes as a JSON body. The date is today's and the user is the acting one; neither is
  // taken from the client.
  const Input body = Input::body(ctx);
  TransferInput in;
  in.from_wh_id = body.required_id("from_wh_id");
  in.to_wh_id = body.required_id("to_wh_id");
  in.lines = read_lines(body);
  in.notes = body.text("notes");
  in.user_id = acting_user_id(ctx);
  in.doc_date = today_date();
  Db db = ctx.connect();
  // do_transfer_in_tx checks for an open transaction, so here it runs only through run_posting.
  // Its refusals (same_wh, no_lines, stock_short) leave as errors before the flash below is set.
  const int64_t id = run_posting(db, [&] { return do_transfer_in_tx(db, in); });
  // The flash is queued here and shows on the page the client opens through the returned redirect.
  ctx.flash(ctx.t("tr.saved"));
  return Response::json_body({{"ok", true}, {"id", id}, {"redirect", "/transfers/" + std::to_string(id)}});
}

// ---- GET /transfers/{tid} ---------------------------------------------------------------------

Response transfer_detail(Context& ctx) {
  // Loads the header and the lines in two queries, and sums the totals from the lines themselves.
  const int64_t id = ctx.path_int("tid");
  Db db = ctx.connect();
  json tr;
  {
    SQLite::Statement q(db,
                        "SELECT t.doc_no, t.doc_date, t.status, t.notes, t.created_at, t.from_wh_id, t.to_wh_id, "
                        "fw.name, tw.name, u.full_name, u.username "
                        "FROM stock_transfer t LEFT JOIN warehouse fw ON fw.id = t.from_wh_id "
                        "LEFT JOIN warehouse tw ON tw.id = t.to_wh_id LEFT JOIN app_user u ON u.id = t.user_id "
                        "WHERE t.id = ?");
    q.bind(1, id);
    // An unknown id answers 404 before any lines are read.
    if (!q.executeStep()) throw ctx.refusal(404, "tr.err_not_found");
    // user_name is the full name, or the username when that is empty or null.
    const std::string full = text_or_empty(q.getColumn(9));
    tr = {{"id", id},
          {"doc_no", text_or_empty(q.getColumn(0))},
          {"doc_date", text_or_empty(q.getColumn(1))},
          {"status", text_or_empty(q.getColumn(2))},
          {"reversed", text_or_empty(q.getColumn(2)) == "reversed"},
          {"notes", text_or_empty(q.getColumn(3))},
          {"created_at", text_or_empty(q.getColumn(4))},
          {"from_name", text_or_empty(q.getColumn(7))},
          {"to_name", text_or_empty(q.getColumn(8))},
          {"user_name", full.empty() ? text_or_empty(q.getColumn(10)) : full}};
  }
  json lines = json::array();
  double qty = 0, value = 0;
  {
    SQLite::Statement q(db,
                        "SELECT l.id, l.item_id, i.code, i.name, i.uom, l.qty, l.cost_tmt, l.cost_usd "
                        "FROM stock_transfer_line l LEFT JOIN item i ON i.id = l.item_id "
                        "WHERE l.transfer_id = ? ORDER BY l.id");
    q.bind(1, id);
    while (q.executeStep()) {
      // Unit cost is derived: a line of qty 4 costing 100 shows 25, and qty 0 shows 0 instead of
      // dividing.
      const double line_qty = q.getColumn(5).getDouble(), cost = q.getColumn(6).getDouble();
      qty += line_qty;
      value += cost;
      lines.push_back({{"item_id", q.getColumn(1).getInt64()},
                       {"item_code", text_or_empty(q.getColumn(2))},
                       {"item_name", text_or_empty(q.getColumn(3))},
                       {"uom", text_or_empty(q.getColumn(4))},
                       {"qty", format_qty(line_qty)},
                       {"unit_cost_tmt", format_money(line_qty > 0 ? cost / line_qty : 0)},
                       {"cost_tmt", format_money(cost)}});
    }
  }
  // doc_no is copied out of the JSON to serve as the page title.
  const std::string doc_no = tr["doc_no"];
  return ctx.render("transfer_detail.html", {{"title", doc_no},
                                             {"tr", tr},
                                             {"lines", lines},
                                             {"tot_qty", format_qty(qty)},
                                             {"tot_tmt", format_money(value)},
                                             {"audit_rows", document_audit_rows(db, ctx, "stock_transfer", id)},
                                             {"primary", currency_config(db).primary}});
}

// ---- POST /transfers/{tid}/delete -------------------------------------------------------------

Response transfer_delete(Context& ctx) {
  // The delete route reverses the transfer and keeps its record, marking it reversed.
  const int64_t id = ctx.path_int("tid");
  Db db = ctx.connect();
  // false means the transfer was already reversed. The same message then shows at info level
  // instead of success, and the detail page follows either way.
  const bool reversed = run_posting(db, [&] { return reverse_transfer_in_tx(db, id, acting_user_id(ctx)); });
  ctx.flash(ctx.t("tr.reversed_done"), reversed ? "success" : "info");
  return Response::redirect("/transfers/" + std::to_string(id));
}

}  // namespace

namespace inventory_detail {

void register_transfer_routes(Router& r) {
  // All transfer routes need MANAGEMENT.
  r.get("/transfers", transfers_page, {role(MANAGEMENT)});
  r.get("/transfers/new", transfer_new, {role(MANAGEMENT)});
  r.post("/transfers/save", transfer_save, {role(MANAGEMENT)});
  r.get("/transfers/{tid:int}", transfer_detail, {role(MANAGEMENT)});
  r.post("/transfers/{tid:int}/delete", transfer_delete, {role(MANAGEMENT)});
}

}  // namespace inventory_detail

}  // namespace qb
