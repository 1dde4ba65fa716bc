// The general-ledger rebuild: the whole ledger thrown away and derived again from the documents
// and the opening markers, and the gate that refuses to keep a rebuilt ledger that does not
// reconcile with the subledgers.
//
// How a caller uses it (the ledger page's rebuild button, the opening-data imports):
//
//   Tx tx(db);                                      // one immediate transaction, begun by the caller
//   RebuildCounts n = rebuild_gl_from_sources(db, scope);
//   assert_gl_rebuild_sound(db);                    // HttpError 400 with the reason: let Tx roll back
//   tx.commit();
//
// Nothing here begins, commits or rolls back. The connection must have been opened with `scope`
// (its current store is what the store-attribution trigger stamps on each new row).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "frame/db.h"

namespace qb {

// What a rebuild re-posted. Journal entries are replayed but not counted; payments of no amount
// are skipped and not counted, every other posted payment is, whatever its kind.
struct RebuildCounts {
  int64_t sales = 0;
  int64_t purchases = 0;
  int64_t payments = 0;
  int64_t sales_returns = 0;
  int64_t purchase_returns = 0;
  int64_t stock_counts = 0;
  int64_t lot_adjusts = 0;
};

// Called now and then with the documents re-posted so far and the documents to re-post in all.
using RebuildProgress = std::function<void(int64_t done, int64_t total)>;

// The refusal on a ledger that holds synced rows (any gl_entry.sync_uid set): nothing is deleted.
inline constexpr const char* GL_REBUILD_SYNCED =
    "GL rebuild is disabled on a synced node: this ledger holds rows that have been synced (to or from HQ), and a "
    "rebuild would erase or duplicate them. Contact support \xE2\x80\x94 a sync-safe rebuild is coming.";

// Deletes every ledger row except the reclassification pairs (which record a setting no document
// derives) and posts again, in this order: the opening balances, sales, purchases, payments, sales
// returns, journal entries, purchase returns, stock counts, lot cost adjustments. Each document's
// rows are attributed to its store; opening rows and the later steps to the first active store.
// Refuses a synced ledger with HttpError 400 GL_REBUILD_SYNCED. The scope's current store is
// restored whatever happens. The counts say what was re-posted.
RebuildCounts rebuild_gl_from_sources(Db& db, DbScope& scope, const RebuildProgress& progress = {});

// The first step of the rebuild, on its own: opening party balances (1200 / 2000 against the
// 9999 suspense), seed stock lots at what was loaded (1300 / 9999), cash adjustments and opening
// cash (the account's cash code against 9999), capital injections (cash / 3000), then the suspense
// closed into opening capital (3000) and the result earned before go-live (3100).
void post_opening_balances_to_gl(Db& db);

// Refuses (HttpError 400, text in English, translation key and values for pages) a ledger whose
// debits and credits differ by more than a cent in either currency, or whose control accounts
// differ from their subledgers by more than a cent today (every failing account named).
void assert_gl_rebuild_sound(Db& db);

}  // namespace qb
