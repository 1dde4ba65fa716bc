// Units of measure: the list and the save (insert or replace by code).
#include "frame/input.h"
#include "access/access.h"
#include "catalog/items_internal.h"
#include "catalog/routes.h"
#include "frame/text.h"

namespace qb {

using namespace catalog_detail;

namespace {

// Builds the data shared by the plain list and a refused save: the unit rows, plus an "add" object
// that starts the add form with sort order "0".
json units_page(Context& ctx) {
  Db db = ctx.connect();
  return {{"title", ctx.t("uom.title")}, {"rows", unit_rows(db)}, {"add", {{"sort_order", "0"}}}};
}

Response uoms_page(Context& ctx) { return ctx.render("uoms.html", units_page(ctx)); }

// Code and name are trimmed, and each empty one is refused with 400 before any connection opens. A
// blank category becomes null through blank_null, sort_order falls back to 0, and an absent
// "active" field reads as "on".
Response uom_save_form(Context& ctx) {
  UnitFields u;
  u.code = trim(ctx.form_or("code"));
  if (u.code.empty()) throw ctx.refusal(400, "err.code_required");
  u.name = trim(ctx.form_or("name"));
  if (u.name.empty()) throw ctx.refusal(400, "err.name_required");
  u.category = blank_null(ctx.form_or("category"));
  u.sort_order = Input::form(ctx).whole("sort_order", 0);
  u.active = truthy(ctx.form_or("active", "on"));
  Db db = ctx.connect();
  save_unit(db, u);
  ctx.flash(ctx.t("flash.uom_saved"));
  return Response::redirect("/uoms");
}

// A refused unit comes back in the add form, as typed.
Response uom_save(Context& ctx) {
  // On refusal the page is rebuilt and the four text fields are put back from the request;
  // "active" is not among them, so the form shows its own default for it.
  auto refused = [&] {
    json data = units_page(ctx);
    for (const char* f : {"code", "name", "category", "sort_order"}) data["add"][f] = ctx.form_or(f);
    return data;
  };
  return ctx.form_page("uoms.html", refused, [&] { return uom_save_form(ctx); });
}

}  // namespace

void install_uom_routes(Router& r) {
  r.get("/uoms", uoms_page, {role(MANAGEMENT)});
  r.post("/uoms/save", uom_save, {role(MANAGEMENT)});
}

}  // namespace qb
