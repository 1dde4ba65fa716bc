// Routes on lots: the cost correction form of the item page and the warehouse stock list.
#include "access/access.h"
#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

Response save_lot_cost(Context& ctx) {
  const int64_t lot_id = ctx.path_int("lot_id");
  auto cost = parse_number(ctx.form_or("unit_cost_tmt"));
  if (!cost) throw HttpError(400, "unit_cost_tmt must be a number");
  Db db = ctx.connect();
  LotCostChange change =
      run_posting(db, [&] { return correct_lot_cost(db, lot_id, *cost, acting_user_id(ctx), today_date()); });
  ctx.flash(ctx.t("flash.saved"));
  return Response::redirect("/items/" + std::to_string(change.item_id));
}

// Book quantity per active item of one warehouse, with the average cost of its lots there:
// the list a full stock count starts from.
Response warehouse_stock(Context& ctx) {
  auto wh = parse_int(ctx.query_or("wh"));
  if (!wh) throw HttpError(400, "wh must be a warehouse id");
  Db db = ctx.connect();
  SQLite::Statement q(db,
                      "SELECT i.id, i.code, i.name, COALESCE(i.uom, ''), SUM(l.qty_remaining), "
                      "SUM(l.qty_remaining * COALESCE(l.unit_cost_tmt, 0)) "
                      "FROM lot l JOIN item i ON i.id = l.item_id "
                      "WHERE l.warehouse_id = ? AND i.active = 1 "
                      "GROUP BY i.id HAVING ABS(SUM(l.qty_remaining)) > ? ORDER BY i.name, i.id");
  q.bind(1, static_cast<int64_t>(*wh));
  q.bind(2, EPS_ZERO);
  json out = json::array();
  while (q.executeStep()) {
    const double book = q.getColumn(4).getDouble();
    const double value = q.getColumn(5).getDouble();
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", q.getColumn(1).getString()},
                   {"name", q.getColumn(2).getString()},
                   {"uom", q.getColumn(3).getString()},
                   {"book", book},
                   {"cost_tmt", book > 0 ? value / book : 0.0}});
  }
  return Response::json_body(out);
}

}  // namespace

namespace inventory_detail {

void register_lot_routes(Router& r) {
  r.post("/lots/{lot_id:int}/save", save_lot_cost, {role(MANAGEMENT)});
  r.get("/api/warehouse-stock", warehouse_stock, {role(MANAGEMENT), sections({"warehouse"})});
}

}  // namespace inventory_detail

}  // namespace qb
