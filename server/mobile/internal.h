// Shared by the mobile route files; not for other subsystems.
#pragma once
#include "frame/app.h"

namespace qb::mobile {

// Pages: a visitor without a user goes to /m/login; then the sign-in check (company binding, the
// user row, the current store). Returns the user record.
json page_user(Context& ctx);
// Whether the user holds a navigation section (administrators hold all).
bool holds(const json& user, std::string_view section);

void install_pages(Router& r);
void install_pickers(Router& r);

}  // namespace qb::mobile
