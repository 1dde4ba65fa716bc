// Helpers shared by the inventory sources; not part of the subsystem's public face.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/db.h"
#include "frame/router.h"
#include "frame/sql.h"

namespace qb::inventory_detail {

// Writers run inside the document's transaction; outside one, a failure halfway would leave
// half a document behind.
// A code as stored: trimmed and upper-cased (letters of any script).
std::string upper_code(std::string_view raw);
// Text of a number as "general" form: at most six significant digits, no trailing zeros.
std::string general_number(double v);

void register_lot_routes(Router& r);
void register_store_routes(Router& r);
void register_warehouse_routes(Router& r);

}  // namespace qb::inventory_detail
