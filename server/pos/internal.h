// Shared by the till's route files; not for other subsystems.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "frame/app.h"

namespace qb::pos {

// The display channel of this session: "shop" on a desktop installation (and for a cloud session
// without a company), "{slug}.{signature}" for a cloud company.
std::string session_channel(const Context& ctx);
// Cloud: the company slug a display channel stands for, when its signature is right.
std::optional<std::string> verify_channel(const Config& cfg, std::string_view channel);

void install_screen_routes(Router& r);
void install_display_routes(Router& r);
void install_customer_payment_routes(Router& r);

}  // namespace qb::pos
