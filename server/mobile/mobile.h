// The phone companion under /m: its own sign-in, the item lookup (scan, code or name) with prices,
// stock per warehouse and last cost, the sell and receive pages, the JSON pickers that feed them and
// the web app manifest that makes them installable.
//
// The sell and receive pages post to the desktop screens' own routes (POST /pos/sale,
// POST /purchases/save): nothing here writes a document. The /m paths belong to no navigation
// section, so every route below checks access itself.
#pragma once
#include "frame/app.h"

namespace qb {

void install_mobile(App& app);

}  // namespace qb
