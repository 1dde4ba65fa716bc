// The item master, units of measure and parties: codes, the item search, selling-price updates,
// and the pages and JSON routes of items, units, customers and suppliers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Codes -----------------------------------------------------------------------------------

// The next free server item code: ORV- and at least five digits, one above the highest ORV- code
// (compared as text), walking forward past codes already taken. Other prefixes never count.
std::string next_item_code(Db& db);

// The next free party code for type letter C, S or B: the letter, "-", and (parties of that type + 1)
// with at least four digits, walking forward past codes already taken.
std::string next_party_code(Db& db, char type);

// ---- Item search -----------------------------------------------------------------------------

// Creates, once per database, what the item searches use: item_fold (each item's code and name case
// folded, with an index to walk it by name) and a trigram index over the same folded text, both kept
// current by triggers on item, and refills them whenever one of the triggers was missing. Cheap when
// everything is in place. Returns false when the trigram index cannot be used here; the searches then
// walk by name.
bool ensure_item_search(Db& db);

// Active items whose code or name contains `q` (case folded in every language: fold_case), and,
// with `or_barcode`, the item whose barcode equals `q`; ordered by name then id, at most `limit`.
// An empty `q` finds nothing.
std::vector<int64_t> match_items(Db& db, std::string_view q, int limit, bool or_barcode = false);

// The answer of GET /api/items/search: [{id, code, name, barcode, uom, retail_tmt, wholesale_tmt,
// is_service, qty, committed}] for a barcode (or code) lookup, else up to 25 name/code matches.
// `wh` 0 sums stock over every warehouse.
json search_items(Db& db, std::string_view q, std::string_view barcode, int64_t wh);

// ---- Selling prices --------------------------------------------------------------------------

struct PriceUpdate {
  int64_t item_id = 0;
  std::optional<double> retail;
  std::optional<double> wholesale;
};

// Sets the given selling prices inside the caller's transaction, in list order. Unknown items are
// skipped; a price moves only when it differs by more than 1e-9; every changed item gets an audit
// row (price_update, notes "via {source}"). Returns the number of distinct items changed.
int apply_item_price_updates(Db& db, const std::vector<PriceUpdate>& updates, std::optional<int64_t> user_id,
                             std::string_view source);

// ---- Routes ----------------------------------------------------------------------------------

// Registers the item, unit and party pages and their JSON routes.
void install_catalog(App& app);

}  // namespace qb
