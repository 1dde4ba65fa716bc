/*
 * Registers the purchase and purchase return routes on the app's router.
 */
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"

namespace qb {

void install_purchasing(App& app) {
  purchasing::install_purchase_routes(app.router());
  purchasing::install_purchase_return_routes(app.router());
}

}  // namespace qb
