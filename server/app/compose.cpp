#include "app/compose.h"

namespace qb {

std::unique_ptr<App> build_app(Config cfg) {
  auto app = std::make_unique<App>(std::move(cfg));
  return app;
}

void desktop_start_work(App& app) {
  if (app.config().cloud) return;
  init_desktop_database(app.config());
}

}  // namespace qb
