// The company settings page with its logo, and (later) the dashboard and the first-run pages.
#pragma once
#include "frame/app.h"
#include "frame/router.h"

namespace qb {

// GET /dashboard, POST /settings/onboarding/dismiss, GET /welcome, GET /onboarding/import, GET /help,
// GET and POST /settings/company, POST /settings/company/lock-books, POST /settings/company/logo,
// POST /settings/company/logo/delete, GET /company/logo.
void install_dashboard(App& app);

void install_home(Router& r);

}  // namespace qb
