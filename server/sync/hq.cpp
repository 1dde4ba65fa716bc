// Headquarters' side of the sync: three operations of the integration API. Lines are stored as the
// node posted them, at most once each (unique sync_uid); a key pushes for one node only.
#include <map>

#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "sync/internal.h"
#include "sync/sync.h"

namespace qb::sync {

using api::Field;
using api::Model;

namespace {

// Both limits are checked in the handlers before any connection is opened; larger bodies get 413.
constexpr std::size_t kMaxRows = 5000, kMaxItems = 50000;

const Model& gl_row() {
  // Built once on the first call; need marks a required field and otherwise gives the default for
  // an absent one, so debit_usd and credit_usd read as 0 when omitted.
  static const Model m = Model("SyncGlRow", "One general-ledger line of a node, as the node posted it.")
      .add(Field::text("dated_at", "Date of the line (YYYY-MM-DD).").need())
      .add(Field::text("coa_code", "Chart-of-accounts code.").need())
      .add(Field::number("debit_tmt", "Debit in the primary currency.").need())
      .add(Field::number("credit_tmt", "Credit in the primary currency.").need())
      .add(Field::number("debit_usd", "Debit in the secondary currency.").otherwise(0))
      .add(Field::number("credit_usd", "Credit in the secondary currency.").otherwise(0))
      .add(Field::text("source_table", "The node's source document table."))
      .add(Field::integer("source_id", "The node's source document id."))
      .add(Field::text("memo", "The line's memo."))
      .add(Field::text("store_code", "Code of the line's store at the node; none: the shared cost centre."))
      .add(Field::text("sync_uid", "The line's identity: the node code, a colon and the node's own line id.").need())
      .example_is({{"dated_at", "2025-03-20"},
                   {"coa_code", "1000"},
                   {"debit_tmt", 50},
                   {"credit_tmt", 0},
                   {"debit_usd", 2.5},
                   {"credit_usd", 0},
                   {"source_table", "sale"},
                   {"source_id", 17},
                   {"memo", "S-20250320-0001"},
                   {"store_code", "B2"},
                   {"sync_uid", "B2:1731"}});
  return m;
}

const Model& gl_envelope() {
  // An absent node defaults to "", which text_or in the ingest turns into "?", so such a batch's
  // sync_uids must then begin with "?:".
  static const Model m = Model("SyncGlEnvelope", "A batch of a node's ledger lines; its debits and credits balance.")
      .add(Field::text("node", "The pushing node's code.").otherwise(""))
      .add(Field::list("rows", gl_row(), "The lines, at most 5000.").need())
      .add(Field::integer("upto", "The highest line id the node sent (not used by headquarters).").otherwise(0));
  return m;
}

const Model& push_out() {
  static const Model m = Model("SyncPushOut", "What a push stored.")
      .add(Field::integer("applied", "Lines newly stored.").need())
      .add(Field::integer("received", "Lines in the batch.").need());
  return m;
}

const Model& stock_item() {
  static const Model m = Model("SyncStockItem", "One item's quantity on hand at the node.")
      .add(Field::text("code", "Item code.").need())
      .add(Field::number("qty", "Quantity on hand.").otherwise(0));
  return m;
}

const Model& stock_snapshot() {
  // A missing store_code falls back to the node code, and a missing store_name to the store code,
  // in ingest_stock.
  static const Model m = Model("SyncStockSnapshot", "A node's stock on hand; replaces its previous snapshot.")
      .add(Field::text("node", "The node's code.").need())
      .add(Field::text("store_code", "The node's store code; none: the node code."))
      .add(Field::text("store_name", "The node's store name; none: the store code."))
      .add(Field::list("items", stock_item(), "Items with stock on hand, at most 50000.").need())
      .example_is({{"node", "B2"},
                   {"store_code", "B2"},
                   {"store_name", "Branch 2"},
                   {"items", json::array({{{"code", "A100"}, {"qty", 12}}})}});
  return m;
}

const Model& stock_out() {
  static const Model m = Model("SyncStockOut", "What a snapshot stored.")
      .add(Field::text("node", "The node.").need())
      .add(Field::integer("items", "Items stored.").need());
  return m;
}

const Model& pull_query() {
  // node is trimmed by the handler; master_since 0 asks for every item.
  static const Model m = Model("SyncPullQuery", "")
      .add(Field::text("node", "The asking node: its own snapshot is left out.").otherwise(""))
      .add(Field::integer("master_since", "Item master version already held.").otherwise(0));
  return m;
}

const Model& peer_row() {
  static const Model m = Model("SyncPeerStock", "One item's stock at another node.")
      .add(Field::text("node", "").need())
      .add(Field::text("store_code", ""))
      .add(Field::text("store_name", ""))
      .add(Field::text("item_code", "").need())
      .add(Field::number("qty", "").need())
      .add(Field::text("updated_at", "When headquarters received it."));
  return m;
}

const Model& master_row() {
  // Only mver, code and name are always present; the other fields may be null, as written by the
  // optional_* helpers.
  static const Model m = Model("SyncMasterItem", "One item of headquarters' item master.")
      .add(Field::integer("mver", "Version of the item's last change.").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("uom", ""))
      .add(Field::text("barcode", ""))
      .add(Field::text("brand", ""))
      .add(Field::text("category", ""))
      .add(Field::number("retail_tmt", ""))
      .add(Field::number("wholesale_tmt", ""))
      .add(Field::integer("is_service", ""))
      .add(Field::integer("cover_days", ""))
      .add(Field::integer("active", ""));
  return m;
}

const Model& pull_out() {
  static const Model m = Model("SyncPullOut", "Other nodes' stock and the item master changes.")
      .add(Field::list("stock_peers", peer_row(), "Every other node's snapshot rows.").need())
      .add(Field::list("master_items", master_row(), "Items changed after master_since, oldest change first.").need())
      .add(Field::integer("master_max", "The latest item master version (0 without items).").need());
  return m;
}

std::string text_or(const json& v, const std::string& fallback) {
  // A missing, null or non-string value, or one that is blank after trimming, gives the fallback:
  // "  B2 " gives "B2", "   " gives fallback.
  if (!v.is_string()) return fallback;
  std::string t = trim(v.get<std::string>());
  return t.empty() ? fallback : t;
}

// A key pushes for one node and a node is pushed by one key: the first write binds them, so one
// shop can never write lines or stock in another shop's name.
void bind_node(Db& db, int64_t key_id, const std::string& node) {
  {
    // A key already bound must push for the same node, else 403; a match returns without writing.
    SQLite::Statement q(db, "SELECT node FROM sync_node_key WHERE key_id = ?");
    q.bind(1, key_id);
    if (q.executeStep()) {
      const std::string bound = q.getColumn(0).getString();
      if (bound != node) throw HttpError(403, "This API key is bound to node " + bound + ".");
      return;
    }
  }
  // An unbound key may claim only a node no other key holds; node's primary key and key_id's
  // UNIQUE back both rules.
  SQLite::Statement other(db, "SELECT 1 FROM sync_node_key WHERE node = ?");
  other.bind(1, node);
  if (other.executeStep()) throw HttpError(403, "Node " + node + " is bound to another API key.");
  SQLite::Statement ins(db, "INSERT INTO sync_node_key(node, key_id) VALUES(?, ?)");
  ins.bind(1, node);
  ins.bind(2, key_id);
  ins.exec();
}

// The HQ store of a line: the shared cost centre without a code or for SHARED, else the store with
// that code, made when HQ has none.
int64_t hq_store(Db& db, const std::string& code) {
  // An empty code or SHARED goes to the shared cost centre; an unknown code creates a store named
  // after its code.
  if (code.empty() || code == "SHARED") return shared_store_id(db);
  SQLite::Statement q(db, "SELECT id FROM store WHERE code = ?");
  q.bind(1, code);
  if (q.executeStep()) return q.getColumn(0).getInt64();
  SQLite::Statement ins(db, "INSERT INTO store(code, name) VALUES(?, ?)");
  ins.bind(1, code);
  ins.bind(2, code);
  ins.exec();
  return last_insert_id(db);
}

void note_peer(Db& db, const std::string& node, const std::string& last_uid) {
  // On conflict only last_in_uid and updated_at change, so an existing peer keeps its last_out_id;
  // a new peer starts at 0.
  SQLite::Statement q(db,
                      "INSERT INTO sync_state(peer, last_out_id, last_in_uid, updated_at) VALUES(?, 0, ?, datetime('now')) "
                      "ON CONFLICT(peer) DO UPDATE SET last_in_uid = excluded.last_in_uid, updated_at = excluded.updated_at");
  q.bind(1, node);
  q.bind(2, last_uid);
  q.exec();
}

json ingest_lines(Db& db, const KeyContext& key, const json& body) {
  const json& rows = body["rows"];
  const std::string node = text_or(body["node"], "?");
  double dt = 0, du = 0;
  for (const json& r : rows) {
    // Sums are taken before any write. For example, rows debit 50/credit 0 and debit 0/credit 50
    // give dt 0.
    dt += r["debit_tmt"].get<double>() - r["credit_tmt"].get<double>();
    du += r["debit_usd"].get<double>() - r["credit_usd"].get<double>();
  }
  Tx tx(db);
  // Binding comes first, so a key pushing for the wrong node gets 403 before its content is looked
  // at.
  bind_node(db, key.key_id, node);
  const std::string prefix = node + ":";
  for (const json& r : rows) {
    const std::string uid = r["sync_uid"].get<std::string>();
    // The uid must start with the prefix and be longer than it. For node B2, "B2:1731" passes,
    // while "B2:" and "B20:5" are refused.
    if (uid.size() <= prefix.size() || uid.compare(0, prefix.size(), prefix) != 0)
      throw HttpError(403, "sync_uid " + uid + " does not belong to node " + node + ".");
  }
  // An empty batch skips the balance check; balanced allows a difference of up to 0.01 after
  // rounding to cents in each currency.
  if (!rows.empty() && !balanced(dt, du))
    throw std::runtime_error("unbalanced sync batch (DR\xE2\x88\x92" "CR: " + fixed_text(round2(dt), 2) + " TMT, " +
                             fixed_text(round2(du), 2) + " USD) \xE2\x80\x94 rejected");
  // A repeated sync_uid makes the insert a no-op changing 0 rows, so resending a batch stores
  // nothing twice.
  SQLite::Statement ins(db,
                        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, "
                        "source_id, memo, store_id, sync_uid) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                        "ON CONFLICT(sync_uid) WHERE sync_uid IS NOT NULL DO NOTHING");
  // Store ids are cached per code for this batch, so hq_store runs once per distinct code.
  std::map<std::string, int64_t> stores;
  int64_t applied = 0;
  for (const json& r : rows) {
    // A missing or non-string store_code becomes "", which hq_store maps to the shared cost
    // centre.
    const std::string code = r["store_code"].is_string() ? trim(r["store_code"].get<std::string>()) : "";
    auto found = stores.find(code);
    const int64_t store = found != stores.end() ? found->second : (stores[code] = hq_store(db, code));
    ins.reset();
    ins.bind(1, r["dated_at"].get<std::string>());
    ins.bind(2, r["coa_code"].get<std::string>());
    ins.bind(3, r["debit_tmt"].get<double>());
    ins.bind(4, r["credit_tmt"].get<double>());
    ins.bind(5, r["debit_usd"].get<double>());
    ins.bind(6, r["credit_usd"].get<double>());
    // Absent or wrongly typed optional fields are bound as SQL NULL.
    if (r["source_table"].is_string()) ins.bind(7, r["source_table"].get<std::string>());
    else ins.bind(7);
    if (r["source_id"].is_number_integer()) ins.bind(8, r["source_id"].get<int64_t>());
    else ins.bind(8);
    if (r["memo"].is_string()) ins.bind(9, r["memo"].get<std::string>());
    else ins.bind(9);
    ins.bind(10, store);
    ins.bind(11, r["sync_uid"].get<std::string>());
    // exec returns the rows changed, 1 for a new line and 0 for a duplicate, so applied counts
    // only new lines.
    applied += ins.exec();
  }
  // The last row's uid is recorded whenever anything was applied, even if that last row itself was
  // a duplicate.
  if (applied > 0) note_peer(db, node, rows.back()["sync_uid"].get<std::string>());
  tx.commit();
  // received counts every row in the batch, duplicates included.
  return {{"applied", applied}, {"received", rows.size()}};
}

json ingest_stock(Db& db, const KeyContext& key, const json& body) {
  const std::string node = text_or(body["node"], "?");
  const std::string store_code = text_or(body["store_code"], node);
  const std::string store_name = text_or(body["store_name"], store_code);
  Tx tx(db);
  bind_node(db, key.key_id, node);
  {
    // Deleting the node's whole snapshot in the same transaction as the inserts drops items it no
    // longer reports, and a failure keeps the old snapshot.
    SQLite::Statement del(db, "DELETE FROM stock_snapshot WHERE node = ?");
    del.bind(1, node);
    del.exec();
  }
  // A code reported twice keeps its last quantity.
  SQLite::Statement ins(db,
                        "INSERT OR REPLACE INTO stock_snapshot(node, store_code, store_name, item_code, qty, updated_at) "
                        "VALUES(?, ?, ?, ?, ?, datetime('now'))");
  // count counts every reported item, so a code reported twice is counted twice but stored once.
  int64_t count = 0;
  for (const json& item : body["items"]) {
    ins.reset();
    ins.bind(1, node);
    ins.bind(2, store_code);
    ins.bind(3, store_name);
    ins.bind(4, item["code"].get<std::string>());
    ins.bind(5, item["qty"].get<double>());
    ins.exec();
    ++count;
  }
  tx.commit();
  return {{"node", node}, {"items", count}};
}

// SQL NULL columns become JSON null, and other values keep their type.
json optional_text(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getString()); }
json optional_int(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getInt64()); }
json optional_number(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getDouble()); }

json pull_answer(Db& db, const std::string& node, int64_t since) {
  json peers = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT node, store_code, store_name, item_code, qty, updated_at FROM stock_snapshot "
                        "WHERE node <> ? ORDER BY node, item_code");
    q.bind(1, node);
    while (q.executeStep())
      peers.push_back({{"node", q.getColumn(0).getString()},
                       {"store_code", optional_text(q.getColumn(1))},
                       {"store_name", optional_text(q.getColumn(2))},
                       {"item_code", q.getColumn(3).getString()},
                       {"qty", q.getColumn(4).getDouble()},
                       {"updated_at", optional_text(q.getColumn(5))}});
  }
  json items = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT mver, code, name, uom, barcode, brand, category, retail_tmt, wholesale_tmt, is_service, "
                        "cover_days, active FROM item WHERE mver > ? ORDER BY mver, id");
    q.bind(1, since);
    while (q.executeStep())
      items.push_back({{"mver", q.getColumn(0).getInt64()},
                       {"code", q.getColumn(1).getString()},
                       {"name", q.getColumn(2).getString()},
                       {"uom", optional_text(q.getColumn(3))},
                       {"barcode", optional_text(q.getColumn(4))},
                       {"brand", optional_text(q.getColumn(5))},
                       {"category", optional_text(q.getColumn(6))},
                       {"retail_tmt", optional_number(q.getColumn(7))},
                       {"wholesale_tmt", optional_number(q.getColumn(8))},
                       {"is_service", optional_int(q.getColumn(9))},
                       {"cover_days", optional_int(q.getColumn(10))},
                       {"active", optional_int(q.getColumn(11))}});
  }
  const int64_t max = query_int(db, "SELECT COALESCE(MAX(mver), 0) FROM item").value_or(0);
  return {{"stock_peers", peers}, {"master_items", items}, {"master_max", max}};
}

// Posting-route convention: refusals keep their status, any other failure is 400 with `what`.
template <class F>
json ingest(const char* what, F&& fn) {
  // HttpError passes through with its status; any other std::exception becomes 400 with the
  // prefix, e.g. "ingest failed: unbalanced sync batch ...".
  try {
    return fn();
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    throw HttpError(400, std::string(what) + e.what());
  }
}

}  // namespace

void add_hq_operations(Api& api) {
  api.add({.method = "POST",
           .path = "/sync/push",
           .tag = "Store sync",
           .summary = "Push a node's ledger lines",
           .description = "Stores a batch of a store node's general-ledger lines as the node posted them, each at "
                          "most once (by sync_uid). The batch must balance within 0.01 in both currencies. The "
                          "first write of a key binds it to the node code; every sync_uid must begin with that "
                          "code and a colon.",
           .write = true,
           .body = &gl_envelope(),
           .answers = {{200, "Lines stored.", &push_out()}},
           .refusals = {},
           .other_refusals = {{400, "The batch was refused whole (unbalanced, or a line could not be stored)."},
                              {413, "More than 5000 rows."}},
           .handler = [](ApiCall& c) {
             // Oversized batches are refused before a connection is opened.
             if (c.body["rows"].size() > kMaxRows) throw HttpError(413, "batch too large (max 5000 rows)");
             Db db = c.ctx.connect();
             // The sync tables and triggers must exist before bind_node reads sync_node_key and
             // the insert relies on the unique sync_uid.
             ensure_sync_schema(db);
             return Response::json_body(ingest("ingest failed: ", [&] { return ingest_lines(db, c.key, c.body); }));
           }});
  api.add({.method = "POST",
           .path = "/sync/stock",
           .tag = "Store sync",
           .summary = "Report a node's stock on hand",
           .description = "Replaces the node's stock snapshot: items it no longer reports are dropped.",
           .write = true,
           .body = &stock_snapshot(),
           .answers = {{200, "Snapshot stored.", &stock_out()}},
           .refusals = {},
           .other_refusals = {{400, "The snapshot could not be stored."}, {413, "More than 50000 items."}},
           .handler = [](ApiCall& c) {
             if (c.body["items"].size() > kMaxItems) throw HttpError(413, "snapshot too large");
             Db db = c.ctx.connect();
             ensure_sync_schema(db);
             return Response::json_body(
                 ingest("snapshot ingest failed: ", [&] { return ingest_stock(db, c.key, c.body); }));
           }});
  api.add({.method = "GET",
           .path = "/sync/pull",
           .tag = "Store sync",
           .summary = "Other nodes' stock and the item master",
           .description = "Every other node's stock snapshot rows, and the items changed after master_since in "
                          "version order.",
           .query = &pull_query(),
           .answers = {{200, "Stock of the other nodes and the item master changes.", &pull_out()}},
           .refusals = {},
           .handler = [](ApiCall& c) {
             Db db = c.ctx.connect();
             // A missing or non-string node becomes "", and master_since arrives defaulted to 0 by
             // the query model.
             const std::string node = c.query["node"].is_string() ? trim(c.query["node"].get<std::string>()) : "";
             return Response::json_body(pull_answer(db, node, c.query["master_since"].get<int64_t>()));
           }});
}

}  // namespace qb::sync
