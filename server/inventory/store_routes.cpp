// The stores page and its routes: list, create, save, activate or deactivate.
#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"

namespace qb {

using namespace inventory_detail;

namespace {

// Flashes the translated message for key at the given level, then sends the browser back to the
// stores page. Every form handler here ends through it, so each outcome shows as a message after
// the redirect.
Response to_stores(Context& ctx, const char* key, const char* level = "success") {
  ctx.flash(ctx.t(key), level);
  return Response::redirect("/settings/stores");
}

// A number for an input's value: shortest form, whole numbers without ".0".
std::string input_number(double v) {
  std::string t = number_text(v);
  // The size check leaves texts of two characters or fewer alone. "1500.0" becomes "1500", while
  // "2.5" keeps its form.
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

Response stores_page(Context& ctx) {
  Db db = ctx.connect();
  auto activity = store_activity(db);
  json stores = json::array(), sale_counts = json::object(), staff_counts = json::object();
  for (const auto& s : list_stores(db)) {
    const std::string id = std::to_string(s.id);
    // A store with no sales, or no active users, is absent from the activity maps. The count()
    // check gives it 0 without adding an entry.
    const std::string n_sales = std::to_string(activity.sales.count(s.id) ? activity.sales[s.id] : 0);
    const std::string n_staff = std::to_string(activity.staff.count(s.id) ? activity.staff[s.id] : 0);
    sale_counts[id] = n_sales;
    staff_counts[id] = n_staff;
    // Each target appears twice: the bare number fills the edit input, and the money form is for
    // display. An unset target gives empty strings for both.
    stores.push_back({{"id", id},
                      {"code", s.code},
                      {"name", s.name},
                      {"address", s.address},
                      {"phone", s.phone},
                      {"daily_target_tmt", s.daily_target_tmt ? input_number(*s.daily_target_tmt) : ""},
                      {"monthly_target_tmt", s.monthly_target_tmt ? input_number(*s.monthly_target_tmt) : ""},
                      {"daily_target_fmt", s.daily_target_tmt ? format_money(*s.daily_target_tmt) : ""},
                      {"monthly_target_fmt", s.monthly_target_tmt ? format_money(*s.monthly_target_tmt) : ""},
                      {"active", s.active},
                      {"sale_count", n_sales},
                      {"staff_count", n_staff}});
  }
  return ctx.render("settings_stores.html", {{"title", ctx.t("st.title")},
                                             {"stores", stores},
                                             {"sale_counts", sale_counts},
                                             {"staff_counts", staff_counts}});
}

Response create_store_route(Context& ctx) {
  NewStore s;
  s.code = upper_code(ctx.form_or("code"));
  s.name = trim(ctx.form_or("name"));
  // This is checked before connecting, so a blank code or name never reaches the database.
  if (s.code.empty() || s.name.empty()) return to_stores(ctx, "st.bad_input", "danger");
  s.address = trim(ctx.form_or("address"));
  s.phone = trim(ctx.form_or("phone"));
  Db db = ctx.connect();
  // create_store also answers duplicate for the reserved shared code, so both cases show the same
  // message.
  if (create_store(db, s) == StoreChange::duplicate) return to_stores(ctx, "st.dup", "danger");
  return to_stores(ctx, "st.added");
}

Response save_store(Context& ctx) {
  const int64_t sid = ctx.path_int("sid");
  StoreEdit e;
  e.name = trim(ctx.form_or("name"));
  Db db = ctx.connect();
  // Existence is checked before the name, so an unknown id answers 404 even when the form is
  // blank.
  if (!store_exists(db, sid)) throw ctx.refusal(404, "err.store_not_found");
  if (e.name.empty()) return to_stores(ctx, "st.bad_input", "danger");
  e.address = trim(ctx.form_or("address"));
  e.phone = trim(ctx.form_or("phone"));
  // A target that is blank or not a number is stored as none.
  e.daily_target_tmt = parse_number(ctx.form_or("daily_target_tmt"));
  e.monthly_target_tmt = parse_number(ctx.form_or("monthly_target_tmt"));
  // All five fields are overwritten, so a field left blank clears its stored value.
  update_store(db, sid, e);
  return to_stores(ctx, "st.saved");
}

Response toggle_store(Context& ctx) {
  Db db = ctx.connect();
  switch (toggle_store_active(db, ctx.path_int("sid"))) {
    case StoreChange::unknown: throw ctx.refusal(404, "err.store_not_found");
    case StoreChange::last_store: return to_stores(ctx, "st.last_store", "danger");
    // toggle_store_active returns only unknown, last_store or done, so this branch is the success
    // path for both activating and deactivating.
    default: return to_stores(ctx, "st.active_set");
  }
}

}  // namespace

namespace inventory_detail {

void register_store_routes(Router& r) {
  // Every stores route needs ADMIN_ONLY. The two per-store POSTs take the store id from the sid
  // segment of the path.
  r.get("/settings/stores", stores_page, {role(ADMIN_ONLY)});
  r.post("/settings/stores/create", create_store_route, {role(ADMIN_ONLY)});
  r.post("/settings/stores/{sid:int}/save", save_store, {role(ADMIN_ONLY)});
  r.post("/settings/stores/{sid:int}/active", toggle_store, {role(ADMIN_ONLY)});
}

}  // namespace inventory_detail

}  // namespace qb
