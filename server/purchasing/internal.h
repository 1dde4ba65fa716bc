// The purchase pages' registration and views; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <string>

#include "frame/context.h"
#include "frame/db.h"
#include "frame/router.h"

namespace qb::purchasing {

void install_purchase_routes(Router& r);
void install_purchase_return_routes(Router& r);

// 400 unless the money account exists and is active.
void require_money_account(Db& db, int64_t account_id);
// 400 unless the party exists.
void require_supplier(Db& db, int64_t supplier_id);

// ---- Views (views.cpp) ------------------------------------------------------------------------

// The latest purchases, newest first, with supplier and line count.
json purchase_list_view(Db& db, int limit);
// A purchase as the receive screen reloads it for editing: 404 when missing, 400 when voided or
// when its stock has moved since.
json purchase_edit_data(Db& db, int64_t purchase_id);
// Active suppliers (S and B) by name, plus `keep_supplier` whatever its state.
json supplier_choices(Db& db, int64_t keep_supplier);
// Active warehouses stock can be received into, by id.
json receiving_warehouses(Db& db);
// Active units by their order.
json uom_choices(Db& db);

// One purchase's header: the page's view plus the figures the page works with; 404 when missing.
struct PurchaseHeader {
  json view;
  int64_t supplier_id = 0;
  std::string doc_date, status;
  double total = 0, paid = 0;
};
PurchaseHeader purchase_header_view(Db& db, int64_t id);
// Its lines in line order; `untouched` turns false when stock has left any of their lots.
json purchase_lines_view(Db& db, int64_t id, bool& untouched);
// The supplier's payments (kind bill, out) dated on or after `from_date`, by date then id.
json supplier_payments_since(Db& db, const Context& ctx, int64_t supplier_id, const std::string& from_date);

}  // namespace qb::purchasing
