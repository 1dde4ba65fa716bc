// The catalog's route groups, registered by install_catalog.
#pragma once
#include "frame/context.h"
#include "frame/router.h"

namespace qb {

void install_item_routes(Router& r);
void install_uom_routes(Router& r);
void install_party_routes(Router& r);
void install_label_routes(Router& r);

// Whether the request's user may change master data (pages hide the forms otherwise).
bool is_manager(const Context& ctx);

}  // namespace qb
