// The warehouses page and its routes: the list with stock and value, create/edit, store assignment,
// delete while unused, and the quick-create used by document screens.
#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

using namespace inventory_detail;

namespace {

// Plain, untranslated text for the JSON quick-create, which answers with an HTTP error body rather
// than a flash.
std::string dup_text(const std::string& code) { return "Code already exists: " + code; }
// Flashes are escaped when shown: the code goes in as typed.
std::string dup_flash(const Context& ctx, const std::string& code) {
  return translate_plain("err.code_taken", ctx.lang, {{"code", code}});
}

// Every page action ends here: the message is flashed and the browser is sent back to the list.
Response to_warehouses(Context& ctx, const std::string& msg, const char* level = "success") {
  ctx.flash(msg, level);
  return Response::redirect("/warehouses");
}

// The value is trimmed and lowercased first, so " On " and "TRUE" count as ticked; anything else,
// blank included, counts as unticked.
bool ticked(const std::string& v) {
  const std::string t = lower(trim(v));
  return t == "1" || t == "on" || t == "true";
}

// Builds one row per warehouse from warehouse_list, marks as deletable only those absent from
// warehouses_in_use, and sums the stock value of every row into the page total.
Response warehouses_page(Context& ctx) {
  Db db = ctx.connect();
  const auto in_use = warehouses_in_use(db);
  json stores = json::array();
  for (const auto& s : list_stores(db, true))
    stores.push_back({{"id", std::to_string(s.id)}, {"code", s.code}, {"name", s.name}});
  json rows = json::array();
  double total_value = 0;
  for (const auto& w : warehouse_list(db)) {
    json store_options = json::array();
    // Each row gets its own copy of the store choices with its current store selected; ids are
    // compared as text because the store list holds them as strings.
    for (const auto& s : stores)
      store_options.push_back({{"value", s["id"]},
                               {"label", s["name"]},
                               {"selected", w.store_id && std::to_string(*w.store_id) == s["id"].get<std::string>()}});
    total_value += w.stock_value;
    rows.push_back({{"id", std::to_string(w.id)},
                    {"code", w.code},
                    {"name", w.name},
                    {"active", w.active},
                    {"store_id", w.store_id ? json(std::to_string(*w.store_id)) : json(nullptr)},
                    {"store_name", w.store_name},
                    {"in_transit", w.in_transit},
                    {"stock_qty", format_qty(w.stock_qty)},
                    {"stock_val_tmt", format_money(w.stock_value)},
                    {"deletable", in_use.count(w.id) == 0},
                    {"store_options", store_options}});
  }
  return ctx.render("warehouses.html", {{"title", ctx.t("wh.title")},
                                        {"rows", rows},
                                        {"stores", stores},
                                        {"total_val_tmt", format_money(total_value)}});
}

// Create and edit share one form: a blank id means a new warehouse, and any other id must name an
// existing one.
Response save_warehouse(Context& ctx) {
  const std::string raw_id = trim(ctx.form_or("id"));
  std::string code = upper_code(ctx.form_or("code"));
  const std::string name = trim(ctx.form_or("name"));
  // Checked before the database is opened, so a nameless form writes nothing.
  if (name.empty()) return to_warehouses(ctx, ctx.t("err.name_required"), "danger");
  Db db = ctx.connect();
  Tx tx(db);
  if (!raw_id.empty()) {
    // An id that is not a number and an id with no row both end in the same 404.
    auto wid = parse_int(raw_id);
    auto existing = wid ? find_warehouse(db, *wid) : std::nullopt;
    if (!existing) throw ctx.refusal(404, "err.warehouse_not_found");
    // A blank code keeps the current one: documents and people know the warehouse by it.
    if (code.empty()) code = existing->code;
    // The warehouse's own id is excluded, so saving it under its current code is not a clash.
    if (warehouse_code_taken(db, code, existing->id)) return to_warehouses(ctx, dup_flash(ctx, code), "danger");
    // The active flag is always rewritten from the checkbox, so saving with it unticked
    // deactivates the warehouse.
    update_warehouse(db, existing->id, code, name, ticked(ctx.form_or("active")));
    audit_action(db, ctx, "warehouse_update", "warehouse", existing->id, code);
  } else {
    // A blank code on create is generated inside the same transaction as the insert.
    if (code.empty()) code = next_warehouse_code(db);
    // Returning before commit here leaves nothing behind, since no row has been written yet on
    // this path.
    if (warehouse_code_taken(db, code)) return to_warehouses(ctx, dup_flash(ctx, code), "danger");
    const int64_t id = insert_warehouse(db, code, name);
    audit_action(db, ctx, "warehouse_create", "warehouse", id, code);
  }
  tx.commit();
  return to_warehouses(ctx, ctx.t("wh.saved"));
}

// A text field of a JSON body: strings as they are, numbers in their text form, else empty.
std::string body_text(const json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  if (it == body.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

// JSON counterpart of the create branch above: it answers with the new id, code and name instead
// of redirecting.
Response create_warehouse_api(Context& ctx) {
  const json& body = ctx.body_json();
  std::string code = upper_code(body_text(body, "code"));
  const std::string name = trim(body_text(body, "name"));
  // Rejected before any database work.
  if (name.empty()) throw HttpError(400, "name required");
  Db db = ctx.connect();
  const int64_t id = run_posting(db, [&] {
    // code is captured by reference, so a generated code is the one reported in the response.
    if (code.empty()) code = next_warehouse_code(db);
    if (warehouse_code_taken(db, code)) throw HttpError(400, dup_text(code));
    const int64_t wid = insert_warehouse(db, code, name);
    audit_action(db, ctx, "warehouse_create_api", "warehouse", wid, code);
    return wid;
  });
  return Response::json_body({{"id", id}, {"code", code}, {"name", name}});
}

Response assign_store(Context& ctx) {
  const int64_t wid = ctx.path_int("wid");
  std::optional<int64_t> store;
  // A blank or unparseable store_id leaves store empty, which clears the assignment; a fractional
  // number is cut toward zero by the cast, so 3.7 assigns store 3.
  if (auto v = parse_number(ctx.form_or("store_id"))) store = static_cast<int64_t>(*v);
  Db db = ctx.connect();
  if (!find_warehouse(db, wid)) throw ctx.refusal(404, "err.warehouse_not_found");
  // Only a given store is checked; clearing needs no check.
  if (store && !store_exists(db, *store)) throw ctx.refusal(400, "err.bad_store");
  set_warehouse_store(db, wid, store);
  return to_warehouses(ctx, ctx.t("usr.store_set"));
}

Response delete_warehouse(Context& ctx) {
  const int64_t wid = ctx.path_int("wid");
  Db db = ctx.connect();
  Tx tx(db);
  auto wh = find_warehouse(db, wid);
  if (!wh) throw ctx.refusal(404, "err.warehouse_not_found");
  // The in-use check runs inside the transaction and before the delete, so a referenced warehouse
  // gets a message instead of a failed delete.
  if (warehouses_in_use(db).count(wid)) return to_warehouses(ctx, ctx.t("wh.del_in_use"), "danger");
  delete_warehouse_row(db, wid);
  // The code comes from the row read before the delete, since the row is gone by now.
  audit_action(db, ctx, "warehouse_delete", "warehouse", wid, wh->code);
  tx.commit();
  return to_warehouses(ctx, ctx.t("wh.deleted"));
}

}  // namespace

namespace inventory_detail {

// The page routes need the management role; the JSON create is open to the operations role with
// the warehouse section.
void register_warehouse_routes(Router& r) {
  r.get("/warehouses", warehouses_page, {role(MANAGEMENT)});
  r.post("/warehouses/save", save_warehouse, {role(MANAGEMENT)});
  r.post("/warehouses/{wid:int}/store", assign_store, {role(MANAGEMENT)});
  r.post("/warehouses/{wid:int}/delete", delete_warehouse, {role(MANAGEMENT)});
  r.post("/api/warehouses/create", create_warehouse_api, {role(OPERATIONS), sections({"warehouse"})});
}

}  // namespace inventory_detail

}  // namespace qb
