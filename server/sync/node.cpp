// The node's side of the sync: one exchange with headquarters. The write lock is never held while
// HQ is asked: the unsent lines are read in a short read, posted outside any transaction, and only
// HQ's answer is followed by a short transaction that stamps exactly the lines it took. HQ stores
// each identity once, so a batch sent again after a lost answer stores nothing twice.
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <map>

#include "frame/http_client.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "sync/internal.h"
#include "sync/sync.h"

namespace qb {

namespace {

constexpr std::size_t kBatchRows = 500;   // a batch is at least this long when that many lines wait
constexpr std::size_t kMaxRows = 5000;    // what HQ takes in one batch
constexpr std::chrono::seconds kWait{30};

// One line of a batch: a ledger row not yet sent, or the contra line of a sent one since deleted.
struct OutLine {
  bool contra = false;
  int64_t row_id = 0;  // gl_entry.id, or sync_outbox.id for a contra line
  std::string uid;
  std::string dated_at, coa_code;
  double debit_tmt = 0, credit_tmt = 0, debit_usd = 0, credit_usd = 0;
  std::optional<std::string> source_table, memo, store_code;
  std::optional<int64_t> source_id, store_id;

  json wire() const {
    return {{"dated_at", dated_at},
            {"coa_code", coa_code},
            {"debit_tmt", debit_tmt},
            {"credit_tmt", credit_tmt},
            {"debit_usd", debit_usd},
            {"credit_usd", credit_usd},
            {"source_table", source_table ? json(*source_table) : json()},
            {"source_id", source_id ? json(*source_id) : json()},
            {"memo", memo ? json(*memo) : json()},
            {"store_code", store_code ? json(*store_code) : json()},
            {"sync_uid", uid}};
  }
  bool same_document(const OutLine& o) const {
    return source_id && *source_id != 0 && source_id == o.source_id && source_table == o.source_table;
  }
};

std::optional<std::string> opt_text(const SQLite::Column& c) {
  return c.isNull() ? std::nullopt : std::optional<std::string>(c.getString());
}
std::optional<int64_t> opt_int(const SQLite::Column& c) {
  return c.isNull() ? std::nullopt : std::optional<int64_t>(c.getInt64());
}

// The line's columns from `first` on: dated_at, coa_code, four amounts, source_table, source_id,
// memo, store_id, store code.
void read_line(SQLite::Statement& q, int first, OutLine& l) {
  l.dated_at = q.getColumn(first).isNull() ? "" : q.getColumn(first).getString();
  l.coa_code = q.getColumn(first + 1).getString();
  l.debit_tmt = q.getColumn(first + 2).getDouble();
  l.credit_tmt = q.getColumn(first + 3).getDouble();
  l.debit_usd = q.getColumn(first + 4).getDouble();
  l.credit_usd = q.getColumn(first + 5).getDouble();
  l.source_table = opt_text(q.getColumn(first + 6));
  l.source_id = opt_int(q.getColumn(first + 7));
  l.memo = opt_text(q.getColumn(first + 8));
  l.store_id = opt_int(q.getColumn(first + 9));
  l.store_code = opt_text(q.getColumn(first + 10));
}

constexpr const char* kLineColumns =
    "x.dated_at, x.coa_code, x.debit_tmt, x.credit_tmt, x.debit_usd, x.credit_usd, x.source_table, x.source_id, "
    "x.memo, x.store_id, s.code";

// The identity of the ledger row at `id`: node:id, or node:id~k when k lines that once stood at
// that id went to HQ and were deleted since (SQLite gives a freed highest id again).
std::string line_identity(Db& db, const std::string& node, int64_t id) {
  auto q = db.cached("SELECT COUNT(*) FROM sync_outbox WHERE gl_id = ?");
  q.bind(1, id);
  q.executeStep();
  const int64_t reused = q.getColumn(0).getInt64();
  return node + ":" + std::to_string(id) + (reused > 0 ? "~" + std::to_string(reused) : "");
}

// Contra lines first, then unsent ledger rows in id order: at least 500 when that many wait,
// extended until the batch balances within 0.01 and no document straddles its end; never above
// what HQ takes.
std::vector<OutLine> collect_batch(Db& db, const std::string& node) {
  std::vector<OutLine> lines;
  // One read: the outbox and the ledger seen at the same moment.
  SQLite::Transaction read(db.database(), SQLite::TransactionBehavior::DEFERRED);
  {
    SQLite::Statement q(db, std::string("SELECT x.id, x.uid, ") + kLineColumns +
                                " FROM sync_outbox x LEFT JOIN store s ON s.id = x.store_id "
                                "WHERE x.sent_at IS NULL ORDER BY x.id LIMIT ?");
    q.bind(1, static_cast<int64_t>(kMaxRows + 1));
    while (q.executeStep()) {
      OutLine l;
      l.contra = true;
      l.row_id = q.getColumn(0).getInt64();
      l.uid = q.getColumn(1).getString();
      read_line(q, 2, l);
      lines.push_back(std::move(l));
    }
  }
  if (lines.size() <= kMaxRows) {
    SQLite::Statement q(db, std::string("SELECT x.id, ") + kLineColumns +
                                " FROM gl_entry x LEFT JOIN store s ON s.id = x.store_id "
                                "WHERE x.sync_uid IS NULL ORDER BY x.id LIMIT ?");
    q.bind(1, static_cast<int64_t>(kMaxRows + 1 - lines.size()));
    while (q.executeStep()) {
      OutLine l;
      l.row_id = q.getColumn(0).getInt64();
      read_line(q, 1, l);
      lines.push_back(std::move(l));
    }
  }
  for (OutLine& l : lines)
    if (!l.contra) l.uid = line_identity(db, node, l.row_id);
  read.commit();

  // Where the batch may end: balanced, and not inside one document's lines.
  std::size_t cut = 0, last_good = 0;
  double dt = 0, du = 0;
  for (std::size_t i = 0; i < lines.size() && i < kMaxRows; ++i) {
    dt += lines[i].debit_tmt - lines[i].credit_tmt;
    du += lines[i].debit_usd - lines[i].credit_usd;
    const bool may_end = sync::balanced(dt, du) && (i + 1 == lines.size() || !lines[i].same_document(lines[i + 1]));
    if (!may_end) continue;
    last_good = i + 1;
    if (last_good >= kBatchRows) break;
  }
  cut = last_good;
  // No balanced end at all: the lines go as they are and HQ's refusal says why.
  if (cut == 0) cut = std::min(lines.size(), kMaxRows);
  lines.resize(cut);
  return lines;
}

// HQ's answer as JSON (an empty body is an empty object); a failure carries HQ's own reason.
json ask_hq(const HttpCall& call) {
  HttpReply reply;
  try {
    reply = http_call(call);
  } catch (const HttpCallFailure& f) {
    throw std::runtime_error(f.kind == "timeout" ? "HQ did not answer within 30 seconds" : "HQ unreachable: " + std::string(f.what()));
  }
  json body = trim(reply.body).empty() ? json::object() : json::parse(reply.body, nullptr, false);
  if (reply.status < 200 || reply.status >= 300) {
    std::string why;
    if (body.is_object() && body.contains("detail"))
      why = body["detail"].is_string() ? body["detail"].get<std::string>() : body["detail"].dump();
    throw std::runtime_error("HQ answered " + std::to_string(reply.status) + (why.empty() ? "" : ": " + why));
  }
  if (body.is_discarded()) throw std::runtime_error("HQ answered with something that is not JSON");
  return body;
}

struct Hq {
  std::string base, key;

  HttpCall post(const std::string& path, const json& body) const {
    return {.method = "POST",
            .url = base + path,
            .headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}},
            .body = body.dump(-1, ' ', false, json::error_handler_t::replace),
            .timeout = kWait};
  }
  HttpCall get(const std::string& path) const {
    return {.method = "GET", .url = base + path, .headers = {{"Authorization", "Bearer " + key}}, .timeout = kWait};
  }
};

// After HQ took the batch: stamps the rows it took, marks the contra lines sent, and moves the
// watermark. A row deleted meanwhile (HQ has it, this ledger no longer does) leaves its contra
// line; a row whose id was given to a new line meanwhile is not stamped in its place.
void stamp_batch(Db& db, const std::vector<OutLine>& lines) {
  Tx tx(db);
  int64_t upto = 0;
  for (const OutLine& l : lines) {
    if (l.contra) {
      SQLite::Statement q(db, "UPDATE sync_outbox SET sent_at = datetime('now') WHERE id = ? AND sent_at IS NULL");
      q.bind(1, l.row_id);
      q.exec();
      continue;
    }
    upto = std::max(upto, l.row_id);
    SQLite::Statement q(db, std::string("SELECT x.sync_uid, ") + kLineColumns +
                                " FROM gl_entry x LEFT JOIN store s ON s.id = x.store_id WHERE x.id = ?");
    q.bind(1, l.row_id);
    if (q.executeStep()) {
      const auto stamped = opt_text(q.getColumn(0));
      if (stamped == l.uid) continue;  // another exchange stamped it
      OutLine now;
      read_line(q, 1, now);
      const bool same = !stamped && now.dated_at == l.dated_at && now.coa_code == l.coa_code &&
                        now.debit_tmt == l.debit_tmt && now.credit_tmt == l.credit_tmt &&
                        now.debit_usd == l.debit_usd && now.credit_usd == l.credit_usd &&
                        now.source_table == l.source_table && now.source_id == l.source_id && now.memo == l.memo &&
                        now.store_id == l.store_id;
      if (same) {
        SQLite::Statement up(db, "UPDATE gl_entry SET sync_uid = ? WHERE id = ?");
        up.bind(1, l.uid);
        up.bind(2, l.row_id);
        up.exec();
        continue;
      }
    }
    SQLite::Statement ins(db,
                          "INSERT OR IGNORE INTO sync_outbox(gl_id, uid, dated_at, coa_code, debit_tmt, credit_tmt, "
                          "debit_usd, credit_usd, source_table, source_id, memo, store_id) "
                          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, l.row_id);
    ins.bind(2, l.uid + ":v");
    ins.bind(3, l.dated_at);
    ins.bind(4, l.coa_code);
    ins.bind(5, l.credit_tmt);
    ins.bind(6, l.debit_tmt);
    ins.bind(7, l.credit_usd);
    ins.bind(8, l.debit_usd);
    if (l.source_table) ins.bind(9, *l.source_table);
    if (l.source_id) ins.bind(10, *l.source_id);
    if (l.memo) ins.bind(11, *l.memo);
    if (l.store_id) ins.bind(12, *l.store_id);
    ins.exec();
  }
  if (upto > 0) {
    SQLite::Statement q(db,
                        "INSERT INTO sync_state(peer, last_out_id, updated_at) VALUES('HQ', ?, datetime('now')) "
                        "ON CONFLICT(peer) DO UPDATE SET last_out_id = MAX(last_out_id, excluded.last_out_id), "
                        "updated_at = excluded.updated_at");
    q.bind(1, upto);
    q.exec();
  }
  tx.commit();
}

json own_snapshot(Db& db, const std::string& node) {
  std::string name = node;
  {
    SQLite::Statement q(db, "SELECT name FROM store WHERE code = ?");
    q.bind(1, node);
    if (q.executeStep() && !q.getColumn(0).isNull()) name = q.getColumn(0).getString();
  }
  json items = json::array();
  SQLite::Statement q(db,
                      "SELECT i.code, SUM(l.qty_remaining) FROM lot l JOIN item i ON i.id = l.item_id "
                      "JOIN warehouse w ON w.id = l.warehouse_id "
                      "WHERE l.qty_remaining > 0 AND COALESCE(w.in_transit, 0) = 0 "
                      "GROUP BY i.code HAVING SUM(l.qty_remaining) > 0 ORDER BY i.code");
  while (q.executeStep()) items.push_back({{"code", q.getColumn(0).getString()}, {"qty", q.getColumn(1).getDouble()}});
  return {{"node", node}, {"store_code", node}, {"store_name", name}, {"items", items}};
}

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return "";
}

void bind_json(SQLite::Statement& q, int index, const json& v) {
  if (v.is_string()) q.bind(index, v.get<std::string>());
  else if (v.is_number_integer()) q.bind(index, v.get<int64_t>());
  else if (v.is_number()) q.bind(index, v.get<double>());
  else if (v.is_boolean()) q.bind(index, v.get<bool>() ? 1 : 0);
  else q.bind(index);
}

// HQ's values win: an item is inserted, or its ten other columns overwritten; a barcode another
// local item holds is dropped rather than the item.
bool apply_master_item(Db& db, const json& item) {
  const std::string code = trim(text_of(item.value("code", json())));
  const std::string name = text_of(item.value("name", json()));
  if (code.empty() || trim(name).empty()) return false;
  json barcode = item.value("barcode", json());
  if (barcode.is_string() && trim(barcode.get<std::string>()).empty()) barcode = nullptr;
  auto write = [&](const json& bc) {
    SQLite::Statement q(db,
                        "INSERT INTO item(code, name, uom, barcode, brand, category, retail_tmt, wholesale_tmt, "
                        "is_service, cover_days, active) VALUES(?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, 0), ?, ?) "
                        "ON CONFLICT(code) DO UPDATE SET name = excluded.name, uom = excluded.uom, "
                        "barcode = excluded.barcode, brand = excluded.brand, category = excluded.category, "
                        "retail_tmt = excluded.retail_tmt, wholesale_tmt = excluded.wholesale_tmt, "
                        "is_service = excluded.is_service, cover_days = excluded.cover_days, active = excluded.active");
    q.bind(1, code);
    q.bind(2, name);
    bind_json(q, 3, item.value("uom", json()));
    bind_json(q, 4, bc);
    bind_json(q, 5, item.value("brand", json()));
    bind_json(q, 6, item.value("category", json()));
    bind_json(q, 7, item.value("retail_tmt", json()));
    bind_json(q, 8, item.value("wholesale_tmt", json()));
    bind_json(q, 9, item.value("is_service", json()));
    bind_json(q, 10, item.value("cover_days", json()));
    bind_json(q, 11, item.value("active", json()));
    q.exec();
  };
  db.exec("SAVEPOINT master_item");
  try {
    write(barcode);
    db.exec("RELEASE master_item");
    return true;
  } catch (const SQLite::Exception& e) {
    db.exec("ROLLBACK TO master_item");
    db.exec("RELEASE master_item");
    if ((e.getErrorCode() & 0xFF) != SQLITE_CONSTRAINT || barcode.is_null()) throw;
  }
  write(nullptr);
  return true;
}

void replace_snapshot(Db& db, const std::string& node, const std::vector<const json*>& rows) {
  {
    SQLite::Statement del(db, "DELETE FROM stock_snapshot WHERE node = ?");
    del.bind(1, node);
    del.exec();
  }
  SQLite::Statement ins(db,
                        "INSERT OR REPLACE INTO stock_snapshot(node, store_code, store_name, item_code, qty, updated_at) "
                        "VALUES(?, ?, ?, ?, ?, datetime('now'))");
  for (const json* r : rows) {
    const std::string code = trim(text_of(r->value("item_code", json())));
    if (code.empty()) continue;
    std::string store_code = trim(text_of(r->value("store_code", json())));
    if (store_code.empty()) store_code = node;
    std::string store_name = trim(text_of(r->value("store_name", json())));
    if (store_name.empty()) store_name = store_code;
    const json qty = r->value("qty", json(0));
    ins.reset();
    ins.bind(1, node);
    ins.bind(2, store_code);
    ins.bind(3, store_name);
    ins.bind(4, code);
    ins.bind(5, qty.is_number() ? qty.get<double>() : 0.0);
    ins.exec();
  }
}

}  // namespace

SyncResult sync_with_hq(Db& db) {
  std::string base = trim(get_setting(db, "sync_hq_url").value_or(""));
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string key = trim(get_setting(db, "sync_hq_key").value_or(""));
  if (base.empty() || key.empty())
    throw HttpError::translated(400, "sync.not_configured",
                                "HQ sync is not configured (set the HQ URL and key in Settings \xE2\x86\x92 Sync).");
  ensure_sync_schema(db);
  const std::string node = sync_node_code(db);
  const Hq hq{base, key};
  SyncResult result;

  // 1. Lines: read, post with no lock held, stamp what HQ took.
  const std::vector<OutLine> batch = collect_batch(db, node);
  if (!batch.empty()) {
    json rows = json::array();
    int64_t upto = 0;
    for (const OutLine& l : batch) {
      rows.push_back(l.wire());
      if (!l.contra) upto = std::max(upto, l.row_id);
    }
    ask_hq(hq.post("/api/v1/sync/push", {{"node", node}, {"rows", rows}, {"upto", upto}}));
    stamp_batch(db, batch);
    result.pushed = static_cast<int64_t>(batch.size());
  }

  // 2. Own stock.
  json snapshot;
  {
    SQLite::Transaction read(db.database(), SQLite::TransactionBehavior::DEFERRED);
    snapshot = own_snapshot(db, node);
    read.commit();
  }
  result.own_items = static_cast<int64_t>(snapshot["items"].size());
  ask_hq(hq.post("/api/v1/sync/stock", snapshot));

  // 3. Other nodes' stock and the item master.
  const std::string since = trim(get_setting(db, "sync_master_since").value_or(""));
  const json pulled = ask_hq(hq.get("/api/v1/sync/pull?node=" + url_encode(node) +
                                    "&master_since=" + url_encode(since.empty() ? "0" : since)));
  std::map<std::string, std::vector<const json*>> peers;
  if (pulled.contains("stock_peers") && pulled["stock_peers"].is_array())
    for (const json& r : pulled["stock_peers"]) {
      if (!r.is_object()) continue;
      const std::string peer = trim(text_of(r.value("node", json())));
      if (!peer.empty() && peer != node) peers[peer].push_back(&r);
    }
  Tx tx(db);
  // HQ answers every other node's stock: a node it no longer reports for holds nothing any more.
  {
    SQLite::Statement gone(db, "DELETE FROM stock_snapshot WHERE node <> ?");
    gone.bind(1, node);
    gone.exec();
  }
  for (const auto& [peer, rows] : peers) replace_snapshot(db, peer, rows);
  if (pulled.contains("master_items") && pulled["master_items"].is_array())
    for (const json& item : pulled["master_items"])
      if (item.is_object() && apply_master_item(db, item)) ++result.master_items;
  const json max = pulled.value("master_max", json(0));
  if (max.is_number_integer() && max.get<int64_t>() != 0)
    set_setting(db, "sync_master_since", std::to_string(max.get<int64_t>()));
  tx.commit();
  result.peers = static_cast<int64_t>(peers.size());
  return result;
}

}  // namespace qb
