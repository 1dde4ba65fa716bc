/*
 * Installs the inventory subsystem by registering each group of its routes (lots, stores,
 * warehouses, transfers, counts, requests) on the app's router.
 */
#include "inventory/internal.h"
#include "inventory/inventory.h"

namespace qb {

void install_inventory(App& app) {
  Router& r = app.router();
  inventory_detail::register_lot_routes(r);
  inventory_detail::register_store_routes(r);
  inventory_detail::register_warehouse_routes(r);
  inventory_detail::register_transfer_routes(r);
  inventory_detail::register_count_routes(r);
  inventory_detail::register_request_routes(r);
}

}  // namespace qb
