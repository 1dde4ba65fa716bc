// Helpers shared by the sales sources; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frame/columns.h"
#include "frame/db.h"
#include "frame/router.h"
#include "frame/sql.h"

namespace qb::sales_detail {

void bind_opt(SQLite::Statement& q, int index, const std::optional<int64_t>& v);
void bind_opt(SQLite::Statement& q, int index, const std::optional<std::string>& v);

// The returns pages (return_routes.cpp).
void install_return_routes(Router& r);

}  // namespace qb::sales_detail
