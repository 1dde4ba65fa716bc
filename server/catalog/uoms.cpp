// Units of measure: the list and the save (insert or replace by code).
#include "access/access.h"
#include "catalog/common.h"
#include "catalog/routes.h"
#include "frame/text.h"

namespace qb {

using namespace catalog_detail;

namespace {

Response uoms_page(Context& ctx) {
  Db db = ctx.connect();
  json rows = json::array();
  SQLite::Statement st(db, "SELECT code, name, category, sort_order, active FROM uom ORDER BY sort_order, code");
  while (st.executeStep()) {
    rows.push_back({{"form_id", "uom-row-" + std::to_string(rows.size())},
                    {"code", st.getColumn(0).getString()},
                    {"name", st.getColumn(1).getString()},
                    {"category", text_of(st.getColumn(2))},
                    {"sort_order", st.getColumn(3).isNull() ? "0" : std::to_string(st.getColumn(3).getInt64())},
                    {"active", st.getColumn(4).getInt() == 1}});
  }
  return ctx.render("uoms.html", {{"title", ctx.t("uom.title")}, {"rows", rows}});
}

Response uom_save(Context& ctx) {
  const std::string code = trim(ctx.form_or("code"));
  if (code.empty()) throw HttpError(400, "Code required");
  const std::string name = trim(ctx.form_or("name"));
  if (name.empty()) throw HttpError(400, "Name required");
  const auto category = blank_null(ctx.form_or("category"));
  const int64_t sort_order = form_integer(ctx, "sort_order", 0);
  const bool active = truthy(ctx.form_or("active", "on"));

  Db db = ctx.connect();
  SQLite::Statement st(db,
                       "INSERT INTO uom(code, name, category, sort_order, active) VALUES(?, ?, ?, ?, ?) "
                       "ON CONFLICT(code) DO UPDATE SET name = excluded.name, category = excluded.category, "
                       "sort_order = excluded.sort_order, active = excluded.active");
  st.bind(1, code);
  st.bind(2, name);
  bind_text_or_null(st, 3, category);
  st.bind(4, sort_order);
  st.bind(5, active ? 1 : 0);
  st.exec();
  ctx.flash(ctx.t("flash.uom_saved"));
  return Response::redirect("/uoms");
}

}  // namespace

void install_uom_routes(Router& r) {
  r.get("/uoms", uoms_page, {role(MANAGEMENT)});
  r.post("/uoms/save", uom_save, {role(MANAGEMENT)});
}

}  // namespace qb
