// The purchase pages' registration; not part of the subsystem's public header.
#pragma once
#include "frame/router.h"

namespace qb::purchasing {

void install_purchase_routes(Router& r);

}  // namespace qb::purchasing
