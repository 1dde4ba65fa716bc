// Store-to-headquarters sync. A node (one shop's installation) pushes its ledger lines and stock to
// headquarters and pulls the item master and the other shops' stock from it; headquarters answers
// three operations of the integration API (push, stock, pull).
#pragma once
#include <cstdint>
#include <string>

#include "api/api.h"
#include "frame/app.h"

namespace qb {

// The sync's own tables (the outbox of voided lines with its trigger, the node bindings of keys)
// and the index of unsent lines; idempotent.
void ensure_sync_schema(Db& db);

// This node's code: the stored one, else MAIN when a store MAIN exists, else LOCAL.
std::string sync_node_code(Db& db);

struct SyncResult {
  int64_t pushed = 0;       // lines HQ took in this exchange (contra lines of voids included)
  int64_t own_items = 0;    // items in this node's stock snapshot
  int64_t peers = 0;        // other nodes whose stock came back
  int64_t master_items = 0; // item master rows applied
};

// One full exchange with HQ on `db`, which must not be inside a transaction: never holds the
// write lock while waiting for HQ. 400 when HQ is not configured; any failure on the way is
// thrown as its reason (the unsent lines stay unsent).
SyncResult sync_with_hq(Db& db);

// The view data of the sync card: stored address and node code, whether a key is stored (never
// the key), the exchange state and what the signed-in user may do.
json sync_card_view(Context& ctx, Db& db);

// The node's settings page and "Sync now"; headquarters' push, stock and pull operations.
void install_sync(App& app, Api& api);

}  // namespace qb
