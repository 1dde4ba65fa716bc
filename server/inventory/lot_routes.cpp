// Routes on lots: the cost correction form of the item page and the warehouse stock list.
#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "inventory/internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

Response save_lot_cost(Context& ctx) {
  const int64_t lot_id = ctx.path_int("lot_id");
  const double cost = Input::form(ctx).required_number("unit_cost_tmt");
  Db db = ctx.connect();
  LotCostChange change =
      run_posting(db, [&] { return correct_lot_cost(db, lot_id, cost, acting_user_id(ctx), today_date()); });
  ctx.flash(ctx.t("flash.saved"));
  return Response::redirect("/items/" + std::to_string(change.item_id));
}

// The list a full stock count of one warehouse starts from.
Response warehouse_stock(Context& ctx) {
  const int64_t wh = Input::query(ctx).required_id("wh");
  Db db = ctx.connect();
  return Response::json_body(inventory_detail::warehouse_book_stock(db, wh));
}

}  // namespace

namespace inventory_detail {

void register_lot_routes(Router& r) {
  r.post("/lots/{lot_id:int}/save", save_lot_cost, {role(MANAGEMENT)});
  r.get("/api/warehouse-stock", warehouse_stock, {role(MANAGEMENT), sections({"warehouse"})});
}

}  // namespace inventory_detail

}  // namespace qb
