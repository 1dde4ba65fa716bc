// The till: the cashier's screen, the customer-facing display with its in-memory channels, and
// taking a customer's payment on account from the till.
//
// The screen builds the cart in the browser and posts it to the sale route of the sales
// subsystem; nothing here writes a sale. The display is public (a second screen that is not
// signed in): it reads only what the till pushed to its channel, the shop name, the currency
// codes and the screen logo. In cloud mode a channel carries a signature of the company, so one
// company cannot find another's cart and the display can still find its company database.
#pragma once
#include "frame/app.h"

namespace qb {

// GET /pos, the display routes (/pos/display/push, /pos/display/state, /display, /display/logo)
// and the till's customer payment (/pos/customer-payment).
void install_pos(App& app);

}  // namespace qb
