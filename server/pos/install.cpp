/*
 * Registers the till's cashier screen, customer display and customer payment routes.
 */
#include "pos/internal.h"
#include "pos/pos.h"

namespace qb {

void install_pos(App& app) {
  pos::install_screen_routes(app.router());
  pos::install_display_routes(app.router());
  pos::install_customer_payment_routes(app.router());
}

}  // namespace qb
