/*
 * Checks /api/items/search and the matching behind it: barcode lookups, the fields and quantities
 * in each answer, name and code matching with its order and cap of 25, and agreement between
 * match_items and a plain scan using fold_contains. search() sends a query string with the admin's
 * cookies, expects 200 and returns the JSON array, and codes() keeps only each row's code. The
 * last two tests damage the search objects made by ensure_item_search and check that the next
 * search repairs them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "catalog_fixture.h"
#include "frame/text.h"

namespace qb::test {
namespace {

class Search : public ::testing::Test {
 protected:
  Shop s;
  json search(const std::string& query) {
    TestClient api(*s.co.app, false);
    api.cookies = s.admin.cookies;
    auto r = api.get("/api/items/search" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body();
  }
  static std::vector<std::string> codes(const json& a) {
    std::vector<std::string> out;
    for (const auto& row : a) out.push_back(row["code"]);
    return out;
  }
};

// barcode takes priority over q and must equal an active item's whole barcode or whole code. An
// empty or absent query returns an empty array.
TEST_F(Search, BarcodeLooksUpBarcodeOrCodeAndIgnoresQ) {
  s.item({"ORV-00001", "Tea", "4600001"});
  // Its barcode only contains ORV-00001, so the code lookup must still return ORV-00001 alone.
  s.item({"ORV-00002", "Tea two", "ORV-00001X"});
  s.item({"4600001X", "Sugar", "5"});
  s.item({"ORV-00004", "Gone", "777", /*active=*/false});
  EXPECT_EQ(codes(search("?barcode=4600001&q=sugar")), (std::vector<std::string>{"ORV-00001"}));
  EXPECT_EQ(codes(search("?barcode=ORV-00001")), (std::vector<std::string>{"ORV-00001"}));  // by code, barcode differs
  EXPECT_EQ(codes(search("?barcode=4600001X")), (std::vector<std::string>{"4600001X"}));
  EXPECT_EQ(search("?barcode=777"), json::array());  // inactive
  EXPECT_EQ(search("?barcode=460000"), json::array());  // whole values only
  EXPECT_EQ(search(""), json::array());
  EXPECT_EQ(search("?q=&barcode="), json::array());
}

// qty sums all the item's lots, negative ones included (5 + 0 - 2 = 3), or one warehouse's lots
// when wh is given. committed counts open and partial orders only, giving 5 (4 less 1, plus 2). A
// service with no lots reports qty 0 and a null barcode.
TEST_F(Search, AnswerCarriesPricesStockAndCommittedQuantities) {
  const int64_t main = s.warehouse("MAIN"), shop = s.warehouse("SHOP");
  const int64_t tea = s.item({"ORV-00001", "Tea", "4601", true, false, 12.5, 10});
  const int64_t svc = s.item({"ORV-00002", "Tea tasting", std::nullopt, true, true, 30, 0});
  s.lot(tea, main, 5);
  s.lot(tea, main, 0);
  s.lot(tea, shop, -2);  // a placeholder lot below zero counts here, unlike on the item list
  s.order(s.walk_in(), tea, 4, 1, "open");
  s.order(s.walk_in(), tea, 2, 0, "partial");
  s.order(s.walk_in(), tea, 9, 0, "fulfilled");
  s.order(s.walk_in(), tea, 9, 0, "cancelled");
  const json all = search("?q=tea");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (json{{"id", tea},
                          {"code", "ORV-00001"},
                          {"name", "Tea"},
                          {"barcode", "4601"},
                          {"uom", "pcs"},
                          {"retail_tmt", 12.5},
                          {"wholesale_tmt", 10.0},
                          {"is_service", 0},
                          {"qty", 3.0},
                          {"committed", 5.0}}));
  EXPECT_EQ(all[1]["id"], svc);
  EXPECT_EQ(all[1]["barcode"], nullptr);
  EXPECT_EQ(all[1]["is_service"], 1);
  EXPECT_EQ(all[1]["qty"], 0.0);
  EXPECT_EQ(search("?q=tea&wh=" + std::to_string(main))[0]["qty"], 5.0);
  EXPECT_EQ(search("?q=tea&wh=" + std::to_string(shop))[0]["qty"], -2.0);
  EXPECT_EQ(search("?barcode=4601&wh=" + std::to_string(shop))[0]["qty"], -2.0);

  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  // wh must be a positive whole number; a code such as main is refused with 400.
  auto bad = api.get("/api/items/search?q=tea&wh=main");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["detail"], "wh must be a positive whole number");
}

// Name and code matches are ordered by name and capped at 25. Anvil matches only by its code yet
// sorts first by name, followed by Widget 00 through Widget 23, and the inactive widget is left
// out.
TEST_F(Search, NameOrCodeMatchesAreOrderedByNameAndCappedAt25) {
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Widget %02d", 39 - i);
    s.item("W-" + std::to_string(i), name);
  }
  s.item("ORV-WIDGET", "Anvil");  // matches by code only
  s.item({"X-1", "Widget hidden", std::nullopt, false});
  const json r = search("?q=wIdGeT");
  ASSERT_EQ(r.size(), 25u);
  EXPECT_EQ(r[0]["name"], "Anvil");
  EXPECT_EQ(r[1]["name"], "Widget 00");
  EXPECT_EQ(r[24]["name"], "Widget 23");
  // Percent and underscore are plain characters, not patterns.
  s.item("P-1", "100% juice");
  s.item("P-2", "1000 juice");
  // Only 100% juice holds the characters 0% in a row, so 1000 juice does not match.
  EXPECT_EQ(codes(search("?q=" + url_encode("0%"))), (std::vector<std::string>{"P-1"}));
  // No name or code contains an underscore, so nothing matches it.
  EXPECT_EQ(search("?q=" + url_encode("_")), json::array());
}

// The index behind the search must give exactly what a plain scan gives, whatever the query:
// short or long, rare or common, ASCII or not, after inserts, renames and deletes.
TEST_F(Search, MatchesEqualAPlainScanOnARandomCatalogue) {
  const std::vector<std::string> words = {"Tea", "tealight", "Çaý", "çaý", "Süýt", "SUGAR", "sugar-free", "Un",
                                          "Bread", "un ak", "Ýag", "oil", "Oil 1L", "100%", "x"};
  // A fixed seed and word list make the catalogue repeatable. One item in eleven is inactive and
  // one in three gets the IMP- prefix.
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return words[rng() % n]; };
  Db d = s.db();
  for (int i = 0; i < 3000; ++i) {
    SQLite::Statement ins(d, "INSERT INTO item(code, name, active) VALUES(?, ?, ?)");
    ins.bind(1, (i % 3 ? "ORV-" : "IMP-") + std::to_string(100000 + i));
    ins.bind(2, pick(words.size()) + " " + pick(words.size()) + " " + std::to_string(i % 97));
    ins.bind(3, i % 11 ? 1 : 0);
    ins.exec();
  }
  // The index is built over the rows loaded so far, before the renames, deletes and late insert
  // below.
  ASSERT_TRUE(ensure_item_search(d));
  // Changes after the index exists go through its triggers.
  d.exec("UPDATE item SET name = 'Renamed tealight' WHERE id % 50 = 0");
  d.exec("UPDATE item SET code = 'NEW-' || id WHERE id % 70 = 0");
  d.exec("DELETE FROM item WHERE id % 90 = 0");
  d.exec("INSERT INTO item(code, name) VALUES('LATE-1', 'Late tea')");

  // The reference answer: active items in name then id order, kept when code or name contains the
  // query under fold_contains, and stopped at the limit.
  auto scan = [&](const std::string& q, int limit) {
    std::vector<int64_t> out;
    SQLite::Statement st(d, "SELECT id, code, name FROM item WHERE active = 1 ORDER BY name, id");
    while (st.executeStep() && static_cast<int>(out.size()) < limit) {
      if (fold_contains(st.getColumn(1).getString(), q) || fold_contains(st.getColumn(2).getString(), q))
        out.push_back(st.getColumn(0).getInt64());
    }
    return out;
  };
  const std::vector<std::string> queries = {"t",    "te",   "tea",   "TEA",  "ealig", "çaý", "ÇAÝ",   "Süý",  "orv-1",
                                            "ORV",  "imp-", "-10",   "9",    "un a",  "%",   "100%",  "zzz",  "new-",
                                            "late", "renamed", "Oil 1", "L 4", "sugar-f", " ", "x 1"};
  for (const auto& q : queries)
    for (int limit : {25, 1000}) EXPECT_EQ(match_items(d, q, limit), scan(q, limit)) << "'" << q << "' limit " << limit;
}

// Whatever case the cashier types, in Turkmen, Russian or English, on the short (walk) and the long (trigram) path.
TEST_F(Search, MatchesIgnoreCaseInEveryLanguage) {
  s.item("ORV-00001", "Şeker 1 kg");
  s.item("ORV-00002", "Çörek ak");
  s.item("ORV-00003", "Süýt 3%");
  s.item("ORV-00004", "Молоко Ýaýla");
  s.item("ORV-00005", "Ňäžik çaý");
  s.item("ORV-00006", "Green TEA");
  s.item({"ORV-00007", "ŞEKER köne", std::nullopt, /*active=*/false});
  struct Case {
    std::string q;
    std::vector<std::string> codes;
  } cases[] = {
      {"şeker", {"ORV-00001"}},   {"ŞEKER", {"ORV-00001"}},  {"şe", {"ORV-00001"}},       {"çörek", {"ORV-00002"}},
      {"ÇÖREK AK", {"ORV-00002"}}, {"SÜÝT", {"ORV-00003"}},  {"süý", {"ORV-00003"}},      {"молоко", {"ORV-00004"}},
      {"МОЛ", {"ORV-00004"}},      {"ÝAÝLA", {"ORV-00004"}}, {"ňäžik", {"ORV-00005"}},   {"ÇAÝ", {"ORV-00005"}},
      {"tea", {"ORV-00006"}},      {"orv-00006", {"ORV-00006"}}, {"seker", {}},           {"молако", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(search("?q=" + url_encode(c.q))), c.codes) << c.q;
  // The item list searches the same way.
  auto page = s.admin.get("/items?q=" + url_encode("ÇÖREK"));
  EXPECT_NE(page.body.find("Çörek ak"), std::string::npos);
  EXPECT_EQ(page.body.find("Şeker 1 kg"), std::string::npos);
  // Renamed items are found under their new name only.
  Db d = s.db();
  // After a rename, only the new name finds the item and the old one finds nothing.
  d.exec("UPDATE item SET name = 'Ýumurtga' WHERE code = 'ORV-00001'");
  EXPECT_EQ(codes(search("?q=" + url_encode("ÝUMURTGA"))), (std::vector<std::string>{"ORV-00001"}));
  EXPECT_EQ(search("?q=" + url_encode("şeker")), json::array());
}

// A company whose search objects were made before folding: the first search rebuilds them.
TEST_F(Search, OlderUnfoldedIndexIsReplaced) {
  Db d = s.db();
  ASSERT_TRUE(ensure_item_search(d));
  for (const char* sql : {"DROP TABLE item_fold", "DROP TRIGGER trg_item_search_i", "DROP TRIGGER trg_item_search_u",
                          "DROP TRIGGER trg_item_search_d"})
    d.exec(sql);
  d.exec("CREATE TRIGGER trg_item_search_i AFTER INSERT ON item BEGIN "
         "INSERT INTO item_search(rowid, code, name) VALUES(NEW.id, NEW.code, NEW.name); END");
  s.item("ORV-00001", "ŞEKER TOZY");
  EXPECT_EQ(codes(search("?q=" + url_encode("şeker"))), (std::vector<std::string>{"ORV-00001"}));
  // Exactly one indexed row matches the quoted phrase.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item_search WHERE item_search MATCH ?", {"\"şeker\""}), 1);
}

// Dropping the insert trigger leaves a new item out of the index. The next search must recreate
// the trigger and refill the index so the item is found.
TEST_F(Search, IndexIsRefilledWhenOneOfItsTriggersWentMissing) {
  Db d = s.db();
  ASSERT_TRUE(ensure_item_search(d));
  // A table rebuild of item drops the triggers with the old table; rows written meanwhile are missed.
  d.exec("DROP TRIGGER trg_item_search_i");
  d.exec("INSERT INTO item(code, name) VALUES('ORV-00001', 'Written while unindexed')");
  EXPECT_EQ(codes(search("?q=unindexed")), (std::vector<std::string>{"ORV-00001"}));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trg_item_search_i'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item_search WHERE item_search MATCH '\"unindexed\"'"), 1);
}

}  // namespace
}  // namespace qb::test
