// Reports: the hub and the report pages.
#pragma once
#include "frame/app.h"

namespace qb {

// The reports hub and every report page under /reports, and the activity log /audit.
void install_reports(App& app);

}  // namespace qb
