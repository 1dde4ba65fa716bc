// Item search: substring matches on code and name that stay fast on a large catalogue.
//
// A substring test cannot use an ordinary index, so two helpers keep the search off full scans:
// a trigram full-text index over code and name finds the few candidates of a selective query,
// and an index on (name, code, active) lets a query that matches many items walk the items in name
// order, without touching the table, and stop after the first page of hits. The final word on a
// match is always the exact test in SQL: LIKE with its wildcards escaped, which folds ASCII letters
// only, as the search must. The trigram index only has to find a superset of the matches.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "catalog/catalog.h"
#include "catalog/common.h"
#include "frame/text.h"

namespace qb {

namespace {

using catalog_detail::text_or_null;

constexpr const char* kSearchObjects[] = {"item_search", "trg_item_search_i", "trg_item_search_u",
                                          "trg_item_search_d", "ix_item_name_code"};
constexpr const char* kWalkIndex = "CREATE INDEX IF NOT EXISTS ix_item_name_code ON item(name, code, active)";

// A stale trigram row only adds a candidate that the exact test drops again, so the insert trigger
// clears the row id first: an INSERT OR REPLACE on item (which fires no delete trigger) stays safe.
constexpr const char* kTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS trg_item_search_i AFTER INSERT ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = NEW.id; "
    "INSERT INTO item_search(rowid, code, name) VALUES(NEW.id, NEW.code, NEW.name); END",
    "CREATE TRIGGER IF NOT EXISTS trg_item_search_u AFTER UPDATE OF id, code, name ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = OLD.id; "
    "INSERT INTO item_search(rowid, code, name) VALUES(NEW.id, NEW.code, NEW.name); END",
    "CREATE TRIGGER IF NOT EXISTS trg_item_search_d AFTER DELETE ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = OLD.id; END",
};

// Above this many trigram candidates the query is not selective: walking by name finds a page sooner.
constexpr int kCandidateCap = 2000;

int search_objects_present(Db& db) {
  SQLite::Statement q(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                      "('item_search', 'trg_item_search_i', 'trg_item_search_u', 'trg_item_search_d', 'ix_item_name_code')");
  q.executeStep();
  return q.getColumn(0).getInt();
}

bool trigram_table_present(Db& db) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'item_search'");
  return q.executeStep();
}

void create_search_objects(Db& db) {
  db.exec(kWalkIndex);
  db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS item_search USING fts5(code, name, tokenize = 'trigram')");
  SQLite::Statement missing(db,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                            "('trg_item_search_i', 'trg_item_search_u', 'trg_item_search_d')");
  missing.executeStep();
  if (missing.getColumn(0).getInt() == 3) return;
  // Item rows may have changed while a trigger was missing: refill from the table.
  for (const char* t : kTriggers) db.exec(t);
  db.exec("DELETE FROM item_search");
  db.exec("INSERT INTO item_search(rowid, code, name) SELECT id, code, name FROM item");
}

// Characters, not bytes: the trigram index needs three of them to look anything up.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string fts_phrase(std::string_view q) {
  std::string out = "\"";
  for (char c : q) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ids_json(const std::vector<int64_t>& ids) {
  json a = json::array();
  for (auto id : ids) a.push_back(id);
  return a.dump();
}

// Candidate ids from the trigram index, or none when the query is too short or too common for it.
std::optional<std::vector<int64_t>> trigram_candidates(Db& db, std::string_view q) {
  if (utf8_length(q) < 3) return std::nullopt;
  SQLite::Statement st(db, "SELECT rowid FROM item_search WHERE item_search MATCH ? LIMIT ?");
  st.bind(1, fts_phrase(q));
  st.bind(2, kCandidateCap + 1);
  std::vector<int64_t> ids;
  while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
  if (ids.size() > static_cast<std::size_t>(kCandidateCap)) return std::nullopt;
  return ids;
}

// "contains q", ASCII letters folded: LIKE folds exactly those; its wildcards in q are escaped.
const char* kExactMatch = "(i.code LIKE :pat ESCAPE '\\' OR i.name LIKE :pat ESCAPE '\\')";

std::string like_pattern(std::string_view q) {
  std::string out = "%";
  for (char c : q) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

struct Hit {
  std::string name;
  int64_t id;
  bool operator<(const Hit& o) const { return name != o.name ? name < o.name : id < o.id; }
};

}  // namespace

bool ensure_item_search(Db& db) {
  if (search_objects_present(db) == static_cast<int>(std::size(kSearchObjects))) return true;
  const bool own_tx = sqlite3_get_autocommit(db.getHandle()) != 0;
  try {
    if (own_tx) {
      Tx tx(db);
      create_search_objects(db);  // another connection may have done it meanwhile: every step is idempotent
      tx.commit();
    } else {
      create_search_objects(db);
    }
  } catch (const SQLite::Exception&) {
    // No trigram tokenizer in this SQLite build: the searches fall back to the walk by name.
    if (!own_tx) throw;
    db.exec(kWalkIndex);
  }
  return trigram_table_present(db);
}

std::vector<int64_t> match_items(Db& db, std::string_view q, int limit, bool or_barcode) {
  std::vector<int64_t> out;
  if (q.empty() || limit <= 0) return out;
  const bool trigram = ensure_item_search(db);
  std::optional<std::vector<int64_t>> candidates;
  if (trigram) candidates = trigram_candidates(db, q);

  std::vector<Hit> hits;
  if (!candidates || !candidates->empty()) {
    const std::string sql =
        candidates ? std::string("SELECT i.name, i.id FROM item i WHERE i.id IN (SELECT value FROM json_each(:ids)) "
                                 "AND i.active = 1 AND ") +
                         kExactMatch + " ORDER BY i.name, i.id LIMIT :lim"
                   : std::string("SELECT i.name, i.id FROM item i INDEXED BY ix_item_name_code WHERE i.active = 1 AND ") +
                         kExactMatch + " ORDER BY i.name, i.id LIMIT :lim";
    SQLite::Statement st(db, sql);
    st.bind(":pat", like_pattern(q));
    st.bind(":lim", limit);
    if (candidates) st.bind(":ids", ids_json(*candidates));
    while (st.executeStep()) hits.push_back({st.getColumn(0).getString(), st.getColumn(1).getInt64()});
  }
  // A whole-barcode match joins the list at its place by name (barcodes are unique: one item at most).
  if (or_barcode) {
    SQLite::Statement bc(db, "SELECT name, id FROM item WHERE barcode = ? AND active = 1");
    bc.bind(1, std::string(q));
    if (bc.executeStep()) {
      Hit h{bc.getColumn(0).getString(), bc.getColumn(1).getInt64()};
      if (std::none_of(hits.begin(), hits.end(), [&](const Hit& x) { return x.id == h.id; })) {
        hits.insert(std::upper_bound(hits.begin(), hits.end(), h), h);
        if (hits.size() > static_cast<std::size_t>(limit)) hits.pop_back();
      }
    }
  }
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

json search_items(Db& db, std::string_view q, std::string_view barcode, int64_t wh) {
  json out = json::array();
  std::vector<int64_t> ids;
  if (!barcode.empty()) {
    SQLite::Statement st(db, "SELECT id FROM item WHERE active = 1 AND (barcode = ?1 OR code = ?1)");
    st.bind(1, std::string(barcode));
    while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
  } else if (!q.empty()) {
    ids = match_items(db, q, 25);
  }
  if (ids.empty()) return out;

  SQLite::Statement st(db,
                       "SELECT i.id, i.code, i.name, i.barcode, i.uom, i.retail_tmt, i.wholesale_tmt, i.is_service, "
                       "COALESCE((SELECT SUM(l.qty_remaining) FROM lot l WHERE l.item_id = i.id "
                       "          AND (?2 = 0 OR l.warehouse_id = ?2)), 0), "
                       "COALESCE((SELECT SUM(ol.qty - ol.qty_fulfilled) FROM customer_order_line ol "
                       "          JOIN customer_order o ON o.id = ol.order_id "
                       "          WHERE ol.item_id = i.id AND o.status IN ('open', 'partial')), 0) "
                       "FROM item i WHERE i.id IN (SELECT value FROM json_each(?1))");
  st.bind(1, ids_json(ids));
  st.bind(2, wh);
  std::unordered_map<int64_t, json> by_id;
  while (st.executeStep()) {
    int64_t id = st.getColumn(0).getInt64();
    by_id[id] = {{"id", id},
                 {"code", st.getColumn(1).getString()},
                 {"name", st.getColumn(2).getString()},
                 {"barcode", text_or_null(st.getColumn(3))},
                 {"uom", text_or_null(st.getColumn(4))},
                 {"retail_tmt", st.getColumn(5).getDouble()},
                 {"wholesale_tmt", st.getColumn(6).getDouble()},
                 {"is_service", st.getColumn(7).getInt()},
                 {"qty", st.getColumn(8).getDouble()},
                 {"committed", st.getColumn(9).getDouble()}};
  }
  for (auto id : ids)
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(std::move(it->second));
  return out;
}

}  // namespace qb
