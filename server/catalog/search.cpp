// Item search: substring matches on code and name, case folded for every language, that stay fast on a large
// catalogue.
//
// Triggers on item keep two helpers: item_fold, one row per item with its code and name case folded
// (fold_case), and a trigram full-text index over the same folded text. The trigram index finds the few
// candidates of a selective query; a query that matches many items walks item_fold in name order through an
// index that holds the folded text, without touching the table, and stops after the first page of hits. The
// final word on a match is always the exact test: the folded query inside the folded text. The trigram index
// only has to find a superset of the matches.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "catalog/catalog.h"
#include "catalog/common.h"
#include "frame/text.h"

namespace qb {

namespace {

using catalog_detail::text_or_null;

constexpr const char* kSearchObjects[] = {"item_search",       "item_fold",         "trg_item_search_i",
                                          "trg_item_search_u", "trg_item_search_d", "ix_item_fold_walk"};

// Code and name apart, so that no match spans the two.
#define QB_FOLDED(row) "fold_case(" row ".code) || char(10) || fold_case(" row ".name)"

// A stale row only adds a candidate that the exact test drops again, so the insert trigger clears the
// row id first: an INSERT OR REPLACE on item (which fires no delete trigger) stays safe.
constexpr const char* kFtsTriggers[] = {
    "CREATE TRIGGER trg_item_search_i AFTER INSERT ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = NEW.id; "
    "INSERT INTO item_search(rowid, code, name) VALUES(NEW.id, fold_case(NEW.code), fold_case(NEW.name)); "
    "INSERT OR REPLACE INTO item_fold(id, name, active, folded) VALUES(NEW.id, NEW.name, NEW.active, " QB_FOLDED("NEW") "); END",
    "CREATE TRIGGER trg_item_search_u AFTER UPDATE OF id, code, name, active ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = OLD.id; DELETE FROM item_fold WHERE id = OLD.id; "
    "INSERT INTO item_search(rowid, code, name) VALUES(NEW.id, fold_case(NEW.code), fold_case(NEW.name)); "
    "INSERT OR REPLACE INTO item_fold(id, name, active, folded) VALUES(NEW.id, NEW.name, NEW.active, " QB_FOLDED("NEW") "); END",
    "CREATE TRIGGER trg_item_search_d AFTER DELETE ON item BEGIN "
    "DELETE FROM item_search WHERE rowid = OLD.id; DELETE FROM item_fold WHERE id = OLD.id; END",
};
// The same without the trigram index, for an SQLite built without its tokenizer.
constexpr const char* kFoldTriggers[] = {
    "CREATE TRIGGER trg_item_search_i AFTER INSERT ON item BEGIN "
    "INSERT OR REPLACE INTO item_fold(id, name, active, folded) VALUES(NEW.id, NEW.name, NEW.active, " QB_FOLDED("NEW") "); END",
    "CREATE TRIGGER trg_item_search_u AFTER UPDATE OF id, code, name, active ON item BEGIN "
    "DELETE FROM item_fold WHERE id = OLD.id; "
    "INSERT OR REPLACE INTO item_fold(id, name, active, folded) VALUES(NEW.id, NEW.name, NEW.active, " QB_FOLDED("NEW") "); END",
    "CREATE TRIGGER trg_item_search_d AFTER DELETE ON item BEGIN DELETE FROM item_fold WHERE id = OLD.id; END",
};

// Above this many trigram candidates the query is not selective: walking by name finds a page sooner.
constexpr int kCandidateCap = 2000;

int search_objects_present(Db& db) {
  SQLite::Statement q(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('item_search', 'item_fold', "
                      "'trg_item_search_i', 'trg_item_search_u', 'trg_item_search_d', 'ix_item_fold_walk')");
  q.executeStep();
  return q.getColumn(0).getInt();
}

bool object_present(Db& db, const char* name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
  q.bind(1, name);
  return q.executeStep();
}

// Every step is idempotent: another connection may have done it meanwhile.
void create_search_objects(Db& db) {
  if (!object_present(db, "item_fold")) {
    // Triggers of an older layout fed the trigram index unfolded text: replaced below, and the index refilled.
    for (const char* t : {"trg_item_search_i", "trg_item_search_u", "trg_item_search_d"})
      db.exec(std::string("DROP TRIGGER IF EXISTS ") + t);
    db.exec("DROP INDEX IF EXISTS ix_item_name_code");
  }
  db.exec("CREATE TABLE IF NOT EXISTS item_fold(id INTEGER PRIMARY KEY, name TEXT, active INTEGER, folded TEXT)");
  db.exec("CREATE INDEX IF NOT EXISTS ix_item_fold_walk ON item_fold(active, name, id, folded)");
  bool fts = true;
  try {
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS item_search USING fts5(code, name, tokenize = 'trigram')");
  } catch (const SQLite::Exception&) {
    fts = false;
  }
  SQLite::Statement missing(db,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                            "('trg_item_search_i', 'trg_item_search_u', 'trg_item_search_d')");
  missing.executeStep();
  if (missing.getColumn(0).getInt() == 3) return;
  // Item rows may have changed while a trigger was missing: refill from the table.
  for (const char* t : {"trg_item_search_i", "trg_item_search_u", "trg_item_search_d"})
    db.exec(std::string("DROP TRIGGER IF EXISTS ") + t);
  if (fts) {
    for (const char* t : kFtsTriggers) db.exec(t);
  } else {
    for (const char* t : kFoldTriggers) db.exec(t);
  }
  db.exec("DELETE FROM item_fold");
  db.exec("INSERT INTO item_fold(id, name, active, folded) SELECT id, name, active, " QB_FOLDED("item") " FROM item");
  if (fts) {
    db.exec("DELETE FROM item_search");
    db.exec("INSERT INTO item_search(rowid, code, name) SELECT id, fold_case(code), fold_case(name) FROM item");
  }
}

#undef QB_FOLDED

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
std::optional<std::vector<int64_t>> trigram_candidates(Db& db, std::string_view folded_q) {
  if (code_points(folded_q) < 3) return std::nullopt;
  SQLite::Statement st(db, "SELECT rowid FROM item_search WHERE item_search MATCH ? LIMIT ?");
  st.bind(1, fts_phrase(folded_q));
  st.bind(2, kCandidateCap + 1);
  std::vector<int64_t> ids;
  while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
  if (ids.size() > static_cast<std::size_t>(kCandidateCap)) return std::nullopt;
  return ids;
}

// "contains q": the folded query inside the folded code and name.
const char* kExactMatch = "instr(f.folded, :q) > 0";

struct Hit {
  std::string name;
  int64_t id;
  bool operator<(const Hit& o) const { return name != o.name ? name < o.name : id < o.id; }
};

}  // namespace

bool ensure_item_search(Db& db) {
  if (search_objects_present(db) == static_cast<int>(std::size(kSearchObjects))) return true;
  if (sqlite3_get_autocommit(db.getHandle()) != 0) {
    Tx tx(db);
    create_search_objects(db);
    tx.commit();
  } else {
    create_search_objects(db);
  }
  return object_present(db, "item_search");
}

std::vector<int64_t> match_items(Db& db, std::string_view q, int limit, bool or_barcode) {
  std::vector<int64_t> out;
  if (q.empty() || limit <= 0) return out;
  const bool trigram = ensure_item_search(db);
  const std::string folded = fold_case(q);
  std::optional<std::vector<int64_t>> candidates;
  if (trigram) candidates = trigram_candidates(db, folded);

  std::vector<Hit> hits;
  if (!candidates || !candidates->empty()) {
    const std::string sql =
        candidates ? std::string("SELECT f.name, f.id FROM item_fold f WHERE f.id IN (SELECT value FROM json_each(:ids)) "
                                 "AND f.active = 1 AND ") +
                         kExactMatch + " ORDER BY f.name, f.id LIMIT :lim"
                   : std::string("SELECT f.name, f.id FROM item_fold f INDEXED BY ix_item_fold_walk WHERE f.active = 1 AND ") +
                         kExactMatch + " ORDER BY f.name, f.id LIMIT :lim";
    SQLite::Statement st(db, sql);
    st.bind(":q", folded);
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
