/*
 * Registers the phone pages first and then the JSON pickers, both on the application's router.
 */
#include "mobile/internal.h"
#include "mobile/mobile.h"

namespace qb {

void install_mobile(App& app) {
  mobile::install_pages(app.router());
  mobile::install_pickers(app.router());
}

}  // namespace qb
