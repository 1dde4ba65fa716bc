// Route registration inside the access subsystem.
#pragma once
#include "frame/router.h"

namespace qb {
void register_signin_routes(Router& r);
void register_user_routes(Router& r);
}  // namespace qb
