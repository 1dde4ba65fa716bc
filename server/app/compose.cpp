/*
 * Assembles the application and its desktop start-up. build_app runs the schema hooks on the bare
 * Config, wraps it in an App and installs each subsystem onto that App in a fixed sequence.
 * desktop_start_work returns at once in cloud mode; otherwise it initialises the desktop database,
 * makes the local backup when one is due and starts the off-site check-in on a background thread.
 */
#include "app/compose.h"

#include "access/access.h"
#include "api/api.h"
#include "backup/backup.h"
#include "catalog/catalog.h"
#include "dashboard/dashboard.h"
#include "exports/exports.h"
#include "imports/imports.h"
#include "i18n/i18n.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "mobile/mobile.h"
#include "money/money.h"
#include "pos/pos.h"
#include "purchasing/purchasing.h"
#include "receipts/receipts.h"
#include "reports/reports.h"
#include "reports/replenish.h"
#include "sales/sales.h"
#include "store/store.h"
#include "sync/sync.h"

namespace qb {

std::unique_ptr<App> build_app(Config cfg) {
  install_schema_hooks(cfg);
  auto app = std::make_unique<App>(std::move(cfg));
  install_i18n(*app);
  install_access(*app);
  install_ledger(*app);
  install_money(*app);
  install_catalog(*app);
  install_inventory(*app);
  install_purchasing(*app);
  install_sales(*app);
  install_pos(*app);
  install_receipts(*app);
  install_reports(*app);
  install_replenishment(*app);
  install_exports(*app);
  install_imports(*app);
  install_mobile(*app);
  // install_api returns the API object that install_sync needs, so the API is installed before
  // sync.
  auto api = install_api(*app);
  install_sync(*app, *api);
  install_backup(*app);
  install_dashboard(*app);
  return app;
}

void desktop_start_work(App& app) {
  // Cloud installations have no desktop database, backups or check-in.
  if (app.config().cloud) return;
  init_desktop_database(app.config());
  backup_if_due(app.config());
  // In the background: the start-up never waits on the network.
  start_checkin(app.config());
}

}  // namespace qb
