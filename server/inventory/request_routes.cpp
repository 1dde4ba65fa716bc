// The transfer-request pages: the list, the new-request screen, saving (JSON), the detail page with
// its send and receive screens (JSON), approval, cancel or recall, and write-off.
#include <functional>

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

// Reads the signed-in user's store_id. A missing user, a missing key or a non-integer value all
// give no store.
std::optional<int64_t> user_store(const Context& ctx) {
  const json* user = ctx.user();
  if (!user || !user->contains("store_id") || !(*user)["store_id"].is_number_integer()) return std::nullopt;
  return (*user)["store_id"].get<int64_t>();
}

// Admins get no store. Other users get their own, which is also empty when their record has no
// integer store_id. The resulting actor's acts_for gates each per-store action on these pages.
RequestActor actor_of(const Context& ctx) {
  return {acting_user_id(ctx), ctx.is_admin() ? std::nullopt : user_store(ctx)};
}

// Turns an absent store into JSON null for the templates.
json store_json(std::optional<int64_t> id) { return id ? json(*id) : json(nullptr); }

// Active branches with the warehouse each sends from, for the new-request screen.
json stores_json(Db& db) {
  json out = json::array();
  for (const auto& s : list_stores(db, true)) {
    // A store with no active non-transit warehouse gets wh_id 0.
    const auto wh = store_warehouse(db, s.id);
    out.push_back({{"id", s.id}, {"code", s.code}, {"name", s.name}, {"wh_id", wh ? *wh : 0}});
  }
  return out;
}

// Reads the lines of a send or receive post. Each line must name item_id, and its quantity comes
// from field when present, else from qty, else 0. Zero or non-finite quantities are kept here;
// summed_manifest drops them later.
std::vector<MoveLine> manifest(const Input& body, const char* field) {
  const json& lines = body.list("lines");
  std::vector<MoveLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    const double qty = l.has(field) ? l.quantity(field, 0.0) : l.quantity("qty", 0.0);
    out.push_back({l.required_id("item_id"), qty});
  }
  return out;
}

// ---- GET /transfers/requests -----------------------------------------------------------------

Response requests_page(Context& ctx) {
  Db db = ctx.connect();
  // Requests need at least two stores; with one or none the user is sent back to plain transfers.
  if (store_count(db) <= 1) return Response::redirect("/transfers");
  // Loads the newest 200 requests by id, each with both store codes and its line count.
  SQLite::Statement q(db,
                      "SELECT r.id, r.doc_no, r.status, r.needs_approval, r.approved_at, r.created_at, r.from_store_id, "
                      "r.to_store_id, fs.code, ts.code, "
                      "(SELECT COUNT(*) FROM transfer_request_line l WHERE l.request_id = r.id) "
                      "FROM transfer_request r LEFT JOIN store fs ON fs.id = r.from_store_id "
                      "LEFT JOIN store ts ON ts.id = r.to_store_id ORDER BY r.id DESC LIMIT 200");
  json rows = json::array();
  while (q.executeStep()) {
    const std::string status = text_or_empty(q.getColumn(2));
    // A request counts as approved once approved_at holds any text.
    const bool approved = !text_or_empty(q.getColumn(4)).empty();
    // open marks the two states that still allow an action. awaiting_approval is true only while a
    // request that needs approval is still requested and unapproved.
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"doc_no", text_or_empty(q.getColumn(1))},
                    {"status", status},
                    {"status_label", ctx.t("treq.st_" + status)},
                    {"open", status == "requested" || status == "sent"},
                    {"needs_approval", q.getColumn(3).getInt64() != 0},
                    {"awaiting_approval", q.getColumn(3).getInt64() != 0 && !approved && status == "requested"},
                    {"approved_at", text_or_empty(q.getColumn(4))},
                    {"created_at", text_or_empty(q.getColumn(5))},
                    {"from_store_id", q.getColumn(6).getInt64()},
                    {"to_store_id", q.getColumn(7).getInt64()},
                    {"from_code", text_or_empty(q.getColumn(8))},
                    {"to_code", text_or_empty(q.getColumn(9))},
                    {"n_lines", std::to_string(q.getColumn(10).getInt64())}});
  }
  // my_store is null for users without an integer store_id.
  return ctx.render("transfer_requests.html",
                    {{"title", ctx.t("treq.title")}, {"rows", rows}, {"my_store", store_json(user_store(ctx))}});
}

// ---- GET /transfers/requests/new -------------------------------------------------------------

Response request_new(Context& ctx) {
  Db db = ctx.connect();
  // Same guard as the list: no new requests on a single-store setup.
  if (store_count(db) <= 1) return Response::redirect("/transfers");
  json prefill = nullptr;
  // An item and quantity in the query, such as item=12 and qty=5, prefill the first line. An
  // unknown or inactive item gives no prefill, and a null active flag counts as active here.
  if (auto item = parse_int(ctx.query_or("item"))) {
    auto q = db.cached("SELECT id, code, name, uom FROM item WHERE id = ? AND COALESCE(active, 1) = 1");
    q->bind(1, static_cast<int64_t>(*item));
    if (q->executeStep()) {
      // A missing, unparsable or non-positive qty prefills 1.
      const auto qty = parse_number(ctx.query_or("qty"));
      prefill = {{"id", q->getColumn(0).getInt64()},
                 {"code", text_or_empty(q->getColumn(1))},
                 {"name", text_or_empty(q->getColumn(2))},
                 {"uom", text_or_empty(q->getColumn(3))},
                 {"qty", qty && *qty > 0 ? *qty : 1.0}};
    }
  }
  const auto my_store = user_store(ctx);
  const std::string from = ctx.query_or("from_store");
  std::string to = ctx.query_or("to_store");
  // The receiving side defaults to the user's own store when the query names none.
  if (to.empty() && my_store) to = std::to_string(*my_store);
  json stores = stores_json(db);
  for (auto& s : stores) {
    // Ids are compared as strings because from and to are the raw query text.
    s["from_selected"] = std::to_string(s["id"].get<int64_t>()) == from;
    s["to_selected"] = std::to_string(s["id"].get<int64_t>()) == to;
  }
  // prefill_json is compact JSON with invalid UTF-8 replaced rather than thrown on. It is an empty
  // string when nothing is prefilled.
  return ctx.render("transfer_request_new.html",
                    {{"title", ctx.t("treq.new")},
                     {"stores", stores},
                     {"my_store", store_json(my_store)},
                     {"from_store", from},
                     {"to_store", to},
                     {"prefill", prefill},
                     {"prefill_json", prefill.is_null() ? "" : prefill.dump(-1, ' ', false, json::error_handler_t::replace)}});
}

// ---- POST /transfers/requests/save -----------------------------------------------------------

Response request_save(Context& ctx) {
  const Input body = Input::body(ctx);
  NewTransferRequest in;
  const auto from = body.id("from_store_id");
  auto to = body.id("to_store_id");
  // As on the new-request screen, a missing destination falls back to the user's store. If either
  // end is still missing, the request is refused with 400.
  if (!to) to = user_store(ctx);
  if (!from || !to) throw ctx.refusal(400, "treq.err_pick_stores");
  in.from_store = *from;
  in.to_store = *to;
  const json& lines = body.list("lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Input l = body.entry("lines", lines, i);
    // A line without qty_requested gets 0. The create step merges lines per item before inserting
    // them.
    in.lines.push_back({l.required_id("item_id"), l.quantity("qty_requested", 0.0)});
  }
  in.notes = body.text("notes", 500);
  in.user_id = acting_user_id(ctx);
  Db db = ctx.connect();
  // The body is read before connecting, and the multistore check then refuses saving on a
  // single-store setup.
  if (store_count(db) <= 1) throw ctx.refusal(400, "treq.err_multistore");
  const std::string today = today_date();
  // create_transfer_request_in_tx calls require_transaction, so it is run through run_posting. It
  // returns the new id, the doc number and whether approval is needed.
  const CreatedTransferRequest made = run_posting(db, [&] { return create_transfer_request_in_tx(db, in, today); });
  ctx.flash(ctx.t("treq.requested"));
  // The client is handed the new request's detail path to go to next.
  return Response::json_body({{"id", made.id},
                              {"doc_no", made.doc_no},
                              {"needs_approval", made.needs_approval},
                              {"redirect", "/transfers/requests/" + std::to_string(made.id)}});
}

// ---- GET /transfers/requests/{rid} -----------------------------------------------------------

json request_view(Context& ctx, Db& db, int64_t rid) {
  // Builds the detail page model from the header, the lines, the allowed actions, the documents
  // that moved goods with a write-off's ledger rows, and the audit trail. An unknown id is refused
  // with 404.
  json r;
  {
    // Each person column shows the full name, or the username when the full name is empty or null.
    SQLite::Statement q(db,
                        "SELECT r.doc_no, r.status, r.needs_approval, r.approved_at, r.notes, r.created_at, r.sent_at, "
                        "r.received_at, r.from_store_id, r.to_store_id, fs.code, fs.name, ts.code, ts.name, "
                        "COALESCE(NULLIF(ru.full_name, ''), ru.username), COALESCE(NULLIF(au.full_name, ''), au.username), "
                        "COALESCE(NULLIF(su.full_name, ''), su.username), COALESCE(NULLIF(vu.full_name, ''), vu.username) "
                        "FROM transfer_request r LEFT JOIN store fs ON fs.id = r.from_store_id "
                        "LEFT JOIN store ts ON ts.id = r.to_store_id LEFT JOIN app_user ru ON ru.id = r.requested_by "
                        "LEFT JOIN app_user au ON au.id = r.approved_by LEFT JOIN app_user su ON su.id = r.sent_by "
                        "LEFT JOIN app_user vu ON vu.id = r.received_by WHERE r.id = ?");
    q.bind(1, rid);
    if (!q.executeStep()) throw ctx.refusal(404, "treq.err_not_found");
    const std::string status = text_or_empty(q.getColumn(1));
    r = {{"id", rid},
         {"doc_no", text_or_empty(q.getColumn(0))},
         {"status", status},
         {"status_label", ctx.t("treq.st_" + status)},
         {"needs_approval", q.getColumn(2).getInt64() != 0},
         {"approved_at", text_or_empty(q.getColumn(3))},
         {"notes", text_or_empty(q.getColumn(4))},
         {"created_at", text_or_empty(q.getColumn(5))},
         {"sent_at", text_or_empty(q.getColumn(6))},
         {"received_at", text_or_empty(q.getColumn(7))},
         {"from_store_id", q.getColumn(8).getInt64()},
         {"to_store_id", q.getColumn(9).getInt64()},
         {"from_code", text_or_empty(q.getColumn(10))},
         {"from_name", text_or_empty(q.getColumn(11))},
         {"to_code", text_or_empty(q.getColumn(12))},
         {"to_name", text_or_empty(q.getColumn(13))},
         {"requested_by", text_or_empty(q.getColumn(14))},
         {"approved_by", text_or_empty(q.getColumn(15))},
         {"sent_by", text_or_empty(q.getColumn(16))},
         {"received_by", text_or_empty(q.getColumn(17))}};
  }
  json lines = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT l.item_id, i.code, i.name, i.uom, i.barcode, l.qty_requested, l.qty_sent, l.qty_received "
                        "FROM transfer_request_line l LEFT JOIN item i ON i.id = l.item_id "
                        "WHERE l.request_id = ? ORDER BY l.id");
    q.bind(1, rid);
    while (q.executeStep()) {
      const double requested = number_or_zero(q.getColumn(5)), sent = number_or_zero(q.getColumn(6)),
                   received = number_or_zero(q.getColumn(7));
      // What is still on the way is sent minus received, never below 0. For example, sent 10 and
      // received 7 shows 3.
      const double outstanding = std::max(0.0, sent - received);
      // Quantities are given formatted for display; requested and outstanding are also given as
      // plain number text.
      lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                       {"code", text_or_empty(q.getColumn(1))},
                       {"name", text_or_empty(q.getColumn(2))},
                       {"uom", text_or_empty(q.getColumn(3))},
                       {"barcode", text_or_empty(q.getColumn(4))},
                       {"qty_requested", format_qty(requested)},
                       {"qty_sent", format_qty(sent)},
                       {"qty_received", format_qty(received)},
                       {"outstanding", format_qty(outstanding)},
                       {"requested_num", number_text(requested)},
                       {"outstanding_num", number_text(outstanding)}});
    }
  }
  const std::string status = r["status"];
  const bool approved = !r["approved_at"].get<std::string>().empty();
  const RequestActor actor = actor_of(ctx);
  // source and destination say whether the viewer may act for the sending or the receiving store.
  const bool source = actor.acts_for(r["from_store_id"]), destination = actor.acts_for(r["to_store_id"]);
  const bool requested = status == "requested", sent = status == "sent";
  const bool blocked = r["needs_approval"].get<bool>() && !approved;
  // These flags mirror the checks in requests.cpp. Approve needs requested, source and no approval
  // yet, so it also shows when approval is not needed. Send waits for any needed approval. Receive
  // is for the destination while the request is sent. Cancel, recall and write-off are for the
  // source.
  json actions = {{"approve", requested && source && !approved},
                  {"send", requested && source && !blocked},
                  {"receive", sent && destination},
                  {"cancel", requested && source},
                  {"recall", sent && source},
                  {"writeoff", sent && source}};
  r["awaiting_approval"] = requested && blocked;

  // The documents that moved the goods, with their ledger pairs (a write-off's loss).
  json moves = json::array(), gl = json::array();
  // The move table exists only once some request has moved goods; before that, no moves are
  // listed.
  if (table_exists(db, "transfer_request_move")) {
    DocRefs refs(db, ctx);
    SQLite::Statement q(db,
                        "SELECT step, transfer_id, count_id, created_at FROM transfer_request_move "
                        "WHERE request_id = ? ORDER BY id");
    q.bind(1, rid);
    while (q.executeStep()) {
      const std::string step = text_or_empty(q.getColumn(0));
      const auto transfer = id_or_none(q.getColumn(1));
      const auto count = id_or_none(q.getColumn(2));
      // A move row carries either a transfer or a count, and rows without a transfer are shown as
      // their count document.
      json doc = transfer ? refs.json_of("stock_transfer", *transfer) : refs.json_of("stock_count", *count);
      moves.push_back({{"step", ctx.t("treq.step_" + step)}, {"at", text_or_empty(q.getColumn(3))}, {"doc", doc}});
      // Only write-offs make counts, so gl holds just their ledger rows, and has_writeoff follows
      // from it.
      if (count)
        for (auto& row : document_gl_rows(db, ctx.lang, "stock_count", *count)) gl.push_back(row);
    }
  }
  const CurrencyConfig cfg = currency_config(db);
  // send_wh is the source store's first active warehouse for a viewer who can send. It is 0 for
  // anyone else or when the store has none.
  return {{"title", r["doc_no"]},
          {"r", r},
          {"lines", lines},
          {"actions", actions},
          {"send_wh", source ? json(store_warehouse(db, r["from_store_id"]).value_or(0)) : json(0)},
          {"moves", moves},
          {"has_moves", !moves.empty()},
          {"gl_entries", gl},
          {"has_writeoff", !gl.empty()},
          {"audit_rows", document_audit_rows(db, ctx, "transfer_request", rid)},
          {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}};
}

Response request_detail(Context& ctx) {
  const int64_t rid = ctx.path_int("rid");
  Db db = ctx.connect();
  return ctx.render("transfer_request_detail.html", request_view(ctx, db, rid));
}

// The request's form posts re-show its page with the reason when they are refused.
Response request_form(Context& ctx, const std::function<Response(Db&, int64_t)>& action) {
  // Both callbacks share this one connection and the rid taken from the path.
  const int64_t rid = ctx.path_int("rid");
  Db db = ctx.connect();
  return ctx.form_page("transfer_request_detail.html", [&] { return request_view(ctx, db, rid); },
                       [&] { return action(db, rid); });
}

std::string detail_path(int64_t rid) { return "/transfers/requests/" + std::to_string(rid); }

// ---- POST /transfers/requests/{rid}/approve --------------------------------------------------

Response request_approve(Context& ctx) {
  // The status read, the store check and the update all run inside one run_posting call.
  return request_form(ctx, [&](Db& db, int64_t rid) {
    const bool done = run_posting(db, [&] {
      auto q = db.cached("SELECT status, from_store_id, doc_no FROM transfer_request WHERE id = ?");
      q->bind(1, rid);
      // The refusals are thrown inside the posting, and request_form turns them into the detail
      // page with the reason.
      if (!q->executeStep()) throw ctx.refusal(404, "treq.err_not_found");
      const std::string status = text_or_empty(q->getColumn(0)), doc_no = text_or_empty(q->getColumn(2));
      const int64_t from = q->getColumn(1).getInt64();
      q->reset();
      // Only someone acting for the sending store may approve.
      if (!actor_of(ctx).acts_for(from)) throw ctx.refusal(403, "treq.err_approve_source");
      // A request that is no longer requested is not an error: the lambda returns false and a
      // warning is flashed instead.
      if (status != "requested") return false;
      auto upd = db.cached("UPDATE transfer_request SET approved_by = ?, approved_at = datetime('now') WHERE id = ?");
      // Without an acting user, approved_by is stored as null. approved_at is still set, and that
      // is what marks the request approved.
      if (auto user = acting_user_id(ctx))
        upd->bind(1, *user);
      else
        upd->bind(1);
      upd->bind(2, rid);
      upd->exec();
      write_audit(db, acting_user_id(ctx), "transfer_request_approve", "transfer_request", rid, doc_no);
      return true;
    });
    if (done)
      ctx.flash(ctx.t("tr.req_approved"));
    else
      ctx.flash(ctx.t("tr.req_not_pending"), "warning");
    return Response::redirect(detail_path(rid));
  });
}

// ---- POST /transfers/requests/{rid}/send, /receive -------------------------------------------

Response request_send(Context& ctx) {
  const int64_t rid = ctx.path_int("rid");
  // The manifest is read from qty_sent, falling back to qty per line, before the database is
  // opened.
  const std::vector<MoveLine> lines = manifest(Input::body(ctx), "qty_sent");
  Db db = ctx.connect();
  const std::string today = today_date();
  // Every check on status, store, approval, warehouse and lines happens in
  // send_transfer_request_in_tx. A refusal there is thrown out of this handler instead of this
  // JSON.
  const int64_t tid = run_posting(db, [&] { return send_transfer_request_in_tx(db, rid, lines, actor_of(ctx), today); });
  ctx.flash(ctx.t("treq.sent"));
  return Response::json_body({{"ok", true}, {"transfer_id", tid}, {"redirect", detail_path(rid)}});
}

Response request_receive(Context& ctx) {
  const int64_t rid = ctx.path_int("rid");
  // Same as sending, but quantities come from qty_received.
  const std::vector<MoveLine> lines = manifest(Input::body(ctx), "qty_received");
  Db db = ctx.connect();
  const std::string today = today_date();
  const int64_t tid =
      run_posting(db, [&] { return receive_transfer_request_in_tx(db, rid, lines, actor_of(ctx), today); });
  ctx.flash(ctx.t("treq.received"));
  return Response::json_body({{"ok", true}, {"transfer_id", tid}, {"redirect", detail_path(rid)}});
}

// ---- POST /transfers/requests/{rid}/cancel, /writeoff ----------------------------------------

Response request_cancel(Context& ctx) {
  return request_form(ctx, [&](Db& db, int64_t rid) {
    const std::string today = today_date();
    // A request on its way is recalled; one not yet sent is cancelled.
    const bool recalled = run_posting(db, [&] {
      auto q = db.cached("SELECT status FROM transfer_request WHERE id = ?");
      q->bind(1, rid);
      // A missing request reads as not on the way, so it goes to cancel, where read_request
      // refuses it with 404.
      const bool on_the_way = q->executeStep() && text_or_empty(q->getColumn(0)) == "sent";
      q->reset();
      // The status is read inside the same posting as the action it selects.
      if (on_the_way)
        recall_transfer_request_in_tx(db, rid, actor_of(ctx), today);
      else
        cancel_transfer_request_in_tx(db, rid, actor_of(ctx));
      return on_the_way;
    });
    // The flash says which of the two happened.
    ctx.flash(ctx.t(recalled ? "tr.recalled" : "tr.cancelled"));
    return Response::redirect(detail_path(rid));
  });
}

Response request_writeoff(Context& ctx) {
  return request_form(ctx, [&](Db& db, int64_t rid) {
    const std::string today = today_date();
    // A stock_short or other refusal from the write-off reaches request_form, which re-shows the
    // detail page with it.
    run_posting(db, [&] { writeoff_transfer_request_in_tx(db, rid, actor_of(ctx), today); });
    ctx.flash(ctx.t("tr.written_off"));
    return Response::redirect(detail_path(rid));
  });
}

}  // namespace

namespace inventory_detail {

// Every request route requires the MANAGEMENT role. Rights for a particular store are checked
// inside each action through the actor's store.
void register_request_routes(Router& r) {
  r.get("/transfers/requests", requests_page, {role(MANAGEMENT)});
  r.get("/transfers/requests/new", request_new, {role(MANAGEMENT)});
  r.post("/transfers/requests/save", request_save, {role(MANAGEMENT)});
  r.get("/transfers/requests/{rid:int}", request_detail, {role(MANAGEMENT)});
  r.post("/transfers/requests/{rid:int}/approve", request_approve, {role(MANAGEMENT)});
  r.post("/transfers/requests/{rid:int}/send", request_send, {role(MANAGEMENT)});
  r.post("/transfers/requests/{rid:int}/receive", request_receive, {role(MANAGEMENT)});
  r.post("/transfers/requests/{rid:int}/cancel", request_cancel, {role(MANAGEMENT)});
  r.post("/transfers/requests/{rid:int}/writeoff", request_writeoff, {role(MANAGEMENT)});
}

}  // namespace inventory_detail

}  // namespace qb
