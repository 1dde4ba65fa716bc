// Shared by the sync files; not for other subsystems.
#pragma once
#include <string>
#include <string_view>

#include "api/api.h"
#include "frame/db.h"

namespace qb::sync {

// "b2 " -> "B2": codes are compared and stored upper-case (ASCII).
std::string upper_code(std::string_view code);

// Within 0.01 after rounding to cents, as headquarters checks a batch.
bool balanced(double dt, double du);

void add_hq_operations(Api& api);
void register_node_pages(Router& r);

}  // namespace qb::sync
