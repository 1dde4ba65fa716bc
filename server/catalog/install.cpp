/*
 * Registers the item, label, unit and party route groups, and tells whether the signed-in user's
 * role is among the MANAGEMENT roles.
 */
#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/routes.h"
#include "frame/text.h"

namespace qb {

bool is_manager(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return false;
  const std::string r = u->value("role", "");
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), r) != MANAGEMENT.end();
}

void install_catalog(App& app) {
  Router& r = app.router();
  install_item_routes(r);
  install_label_routes(r);
  install_uom_routes(r);
  install_party_routes(r);
}

}  // namespace qb
