// Puts the application together: every subsystem's routes, globals and hooks on one App.
#pragma once
#include <memory>

#include "frame/app.h"

namespace qb {

std::unique_ptr<App> build_app(Config cfg);

// Server load step 8 (desktop only): database initialisation and the due background jobs.
void desktop_start_work(App& app);

}  // namespace qb
