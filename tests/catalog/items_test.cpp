/*
 * Exercises the item routes and next_item_code against a fresh company per test. Each test puts
 * rows in place directly through its Shop, sends requests through TestClient and reads the outcome
 * back with Shop's value, count and audits helpers. Clients built as TestClient(app) receive HTML
 * pages, so refusals are searched for in the page body; clients built with a second argument of
 * false are read through json_body() and its "detail" field. Both kinds copy the admin's cookies
 * to act as that admin.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalog_fixture.h"
#include "frame/text.h"

namespace qb::test {
namespace {

// save posts the admin's browser form; col reads one column of one item as text, "<null>" for
// null.
class Items : public ::testing::Test {
 protected:
  Shop s;
  Result save(Fields f) { return s.admin.post_form("/items/save", f); }
  std::string col(const std::string& column, int64_t id) {
    return s.value("SELECT " + column + " FROM item WHERE id = ?", {std::to_string(id)});
  }
};

// ---- Item codes ------------------------------------------------------------------------------

TEST_F(Items, NextCodeFollowsTheHighestOrvCode) {
  // Each case runs on a fresh Shop, so codes from one case never reach the next.
  struct Case {
    std::vector<std::string> existing;
    std::string next;
  } cases[] = {
      {{}, "ORV-00001"},
      {{"ORV-00007", "ORV-00003"}, "ORV-00008"},
      {{"ORV-12X"}, "ORV-00001"},
      {{"ORV-12X", "ORV-00001"}, "ORV-00002"},  // the unreadable highest restarts at 1, then walks past what is taken
      {{"IMP-99999", "orv-00500", "ORV-00002"}, "ORV-00003"},  // other prefixes and letter cases never count
      {{"ORV-99999", "ORV-100000"}, "ORV-100001"},  // text order keeps 99999 highest; the walk skips 100000
      {{"ORV-00004", "ORV-00005"}, "ORV-00006"},
  };
  for (const auto& c : cases) {
    Shop fresh;
    for (const auto& code : c.existing) fresh.item(code, "x " + code);
    Db d = fresh.db();
    EXPECT_EQ(next_item_code(d), c.next) << ::testing::PrintToString(c.existing);
  }
}

// ---- Save ------------------------------------------------------------------------------------

TEST_F(Items, NewItemGetsTheNextCodeAndItsCodeAsBarcode) {
  // An existing ORV-00041 means the new item gets ORV-00042; the typed code MINE-1 is ignored.
  s.item("ORV-00041", "Old");
  auto r = save({{"id", ""}, {"code", "MINE-1"}, {"name", "  Green tea  "}, {"uom", "kg"}, {"brand", " Ahmad "},
                 {"category", "  "}, {"retail_tmt", "12.5"}, {"wholesale_tmt", "10"}, {"is_service", "on"},
                 {"cover_days", " 14 "}});
  ASSERT_EQ(r.status, 303) << r.body;
  const int64_t id = std::stoll(s.value("SELECT id FROM item WHERE code = 'ORV-00042'"));
  EXPECT_EQ(r.location(), "/items/" + std::to_string(id));
  // Name and brand are trimmed, "on" becomes 1, cover_days is trimmed, wholesale is stored as a
  // real, active defaults to 1 and the barcode is the code.
  EXPECT_EQ(s.value("SELECT name || '|' || barcode || '|' || uom || '|' || brand || '|' || retail_tmt || '|' || "
                    "wholesale_tmt || '|' || is_service || '|' || cover_days || '|' || active FROM item WHERE id = ?",
                    {std::to_string(id)}),
            "Green tea|ORV-00042|kg|Ahmad|12.5|10.0|1|14|1");
  // A blank category is stored as null, not as an empty string.
  EXPECT_EQ(col("category", id), "<null>");
  EXPECT_EQ(s.audits("insert"), (std::vector<std::vector<std::string>>{{"item", std::to_string(id), ""}}));
  // next_page follows the redirect, where the flash message is shown once.
  EXPECT_NE(next_page(s.admin, "/items").find("Item saved"), std::string::npos);
}

TEST_F(Items, EditKeepsCodeAndActiveFlagAndClearedBarcodeFallsBackToCode) {
  // Positional ItemSpec: code, name, barcode, active.
  const int64_t id = s.item({"ORV-00001", "Tea", "4600001", /*active=*/false});
  // The form carries no active field; the stored inactive flag must survive the save.
  auto r = save({{"id", std::to_string(id)}, {"code", "HACKED"}, {"name", "Black tea"}, {"barcode", "  "}});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(col("code", id), "ORV-00001");
  EXPECT_EQ(col("barcode", id), "ORV-00001");
  EXPECT_EQ(col("name", id), "Black tea");
  // A form without uom gets pcs.
  EXPECT_EQ(col("uom", id), "pcs");
  EXPECT_EQ(col("active", id), "0");
  EXPECT_EQ(s.audits("update"), (std::vector<std::vector<std::string>>{{"item", std::to_string(id), ""}}));
}

TEST_F(Items, CoverDaysReadsAsAnIntegerOrNull) {
  struct Case {
    std::string typed, stored;
  } cases[] = {{"abc", "<null>"}, {"", "<null>"}, {"   ", "<null>"}, {"0", "0"}, {" 30 ", "30"}, {"2.5", "<null>"}};
  for (const auto& c : cases) {
    // No id, so each save creates a new item; the newest by id is the one just saved.
    auto r = save({{"name", "Item " + c.typed}, {"cover_days", c.typed}});
    ASSERT_EQ(r.status, 303) << c.typed;
    EXPECT_EQ(s.value("SELECT cover_days FROM item ORDER BY id DESC LIMIT 1"), c.stored) << "'" << c.typed << "'";
  }
}

// Each refusal is checked through a JSON client that reuses the admin's cookies.
TEST_F(Items, SaveRefusals) {
  const int64_t a = s.item({"ORV-00001", "A", "111"});
  s.item({"ORV-00002", "B", "222"});
  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {{{"name", "C"}, {"barcode", "222"}},
       400,
       "Barcode '222' is already used by another item. Pick a unique barcode, or clear the field to leave it empty."},
      {{{"id", std::to_string(a)}, {"name", "A"}, {"barcode", "222"}},
       400,
       "Barcode '222' is already used by another item. Pick a unique barcode, or clear the field to leave it empty."},
      // A barcode may look like a code that is not given out yet ...
      {{{"name", "D"}, {"barcode", "ORV-00004"}}, 303, ""},
      {{{"id", "999"}, {"name", "Ghost"}}, 404, "Item not found"},
      {{{"id", "abc"}, {"name", "Ghost"}}, 400, "id must be a positive whole number"},
      {{{"name", "E"}, {"retail_tmt", "12,5"}}, 400, "retail_tmt must be a number"},
      {{{"name", "E"}, {"wholesale_tmt", "nan"}}, 400, "wholesale_tmt must be a number"},
      {{{"name", "   "}}, 400, "Name required"},
  };
  for (const auto& c : cases) {
    // A new JSON client per case, so nothing carries over between requests.
    TestClient api(*s.co.app, false);
    api.cookies = s.admin.cookies;
    auto r = api.post_form("/items/save", c.fields);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.json_body().value("detail", ""), c.detail);
    }
  }
  // ... and then blocks the default barcode of the item that gets that code.
  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  // With ORV-00001..3 taken, F gets ORV-00004, whose default barcode already belongs to D.
  auto r = api.post_form("/items/save", {{"name", "F"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Barcode 'ORV-00004' is already used by another item. Pick a unique barcode, or clear the field to leave it empty.");
  // Items A, B and D; the refused saves wrote nothing.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 3);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name = 'item'"), 1);  // only the good save
}

// A browser whose save is refused gets the form back: the reason above it in the reader's language, every
// value as typed, nothing written.
TEST_F(Items, RefusedSaveShowsTheFormAgainWithTheReasonAndWhatWasTyped) {
  const int64_t a = s.item({"ORV-00001", "Süýt", "111"});
  s.item({"ORV-00002", "Çörek", "222"});
  struct Case {
    std::string lang;
    Fields fields;
    int status;
    std::string reason;  // as the page shows it
    std::vector<std::string> kept;
  } cases[] = {
      {"tk",
       {{"name", "Täze şeker"}, {"barcode", "222"}, {"brand", "Ýaşyl"}, {"category", "Süýji"}, {"retail_tmt", "12.5"}},
       400,
       "&#39;222&#39; ştrih-kody başga harytda eýýäm ulanylýar.",
       {"value=\"Täze şeker\"", "value=\"222\"", "value=\"Ýaşyl\"", "value=\"Süýji\"", "value=\"12.5\""}},
      {"ru",
       {{"id", std::to_string(a)}, {"name", "Молоко <свежее>"}, {"barcode", "222"}, {"is_service", "on"}},
       400,
       "Штрихкод &#39;222&#39; уже используется другим товаром.",
       {"value=\"Молоко &lt;свежее&gt;\"", "id=\"item-code\">ORV-00001<", " checked>"}},
      {"en", {{"name", "  "}, {"brand", "Kept"}}, 400, "Name required", {"value=\"Kept\""}},
      {"tk", {{"id", "999"}, {"name", "Ghost"}}, 404, "Haryt tapylmady", {}},
  };
  // Each browser copies the admin's cookies and then sets its own language.
  for (const auto& c : cases) {
    TestClient browser(*s.co.app);
    browser.cookies = s.admin.cookies;
    browser.post_form("/settings/lang", {{"lang", c.lang}});
    auto r = browser.post_form("/items/save", c.fields);
    EXPECT_EQ(r.status, c.status) << c.lang;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.lang << " " << r.body.substr(0, 4000);
    // Only validation refusals show the form; a missing item shows only the reason.
    if (c.status == 400) {
      EXPECT_NE(r.body.find("id=\"item-form\""), std::string::npos) << c.lang;
    }
    for (const auto& k : c.kept) EXPECT_NE(r.body.find(k), std::string::npos) << c.lang << ": " << k;
  }
  // The refused edit left item a's name as it was.
  EXPECT_EQ(s.value("SELECT name FROM item WHERE id = ?", {std::to_string(a)}), "Süýt");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 2);
}

TEST_F(Items, ConcurrentSavesNeverShareACode) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Four clients save five items each at once; all 20 must succeed with distinct codes.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TestClient c(*s.co.app);
      c.cookies = s.admin.cookies;
      for (int i = 0; i < 5; ++i)
        if (c.post_form("/items/save", {{"name", "T" + std::to_string(t) + "-" + std::to_string(i)}}).status == 303) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(s.count("SELECT COUNT(DISTINCT code) FROM item"), 20);
  // The highest code is ORV-00020, so the 20 codes are ORV-00001 to ORV-00020 with no gaps.
  EXPECT_EQ(s.value("SELECT MAX(code) FROM item"), "ORV-00020");
}

// ---- Quick-create ----------------------------------------------------------------------------

TEST_F(Items, QuickCreateIgnoresCodeAndNormalisesFields) {
  // With ORV-00009 present the quick-created item gets ORV-00010 whatever code is sent.
  s.item("ORV-00009", "Old");
  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  auto r = api.post_json("/api/items/create",
                         {{"name", " Rice 5kg "}, {"code", "X-1"}, {"uom", " KG "}, {"brand", " "}, {"category", "Food"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = r.json_body();
  // The response holds exactly id, code, name and uom; the name is trimmed and the unit trimmed
  // and lowered.
  EXPECT_EQ(j, (json{{"id", j["id"]}, {"code", "ORV-00010"}, {"name", "Rice 5kg"}, {"uom", "kg"}}));
  const std::string id = std::to_string(j["id"].get<int64_t>());
  EXPECT_EQ(s.value("SELECT barcode || '|' || retail_tmt || '|' || wholesale_tmt || '|' || is_service || '|' || active "
                    "|| '|' || category || '|' || COALESCE(brand, 'null') FROM item WHERE id = ?",
                    {id}),
            "ORV-00010|0.0|0.0|0|1|Food|null");
  // Quick-create audits under its own action with the code in the notes.
  EXPECT_EQ(s.audits("item_create_api"), (std::vector<std::vector<std::string>>{{"item", id, "ORV-00010"}}));

  auto empty = api.post_json("/api/items/create", {{"name", "  "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json_body()["detail"], "name required");
  // ORV-00010 is the first item's default barcode; here the detail carries the database's
  // constraint message.
  auto dup = api.post_json("/api/items/create", {{"name", "Twin"}, {"barcode", "ORV-00010"}});
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.json_body()["detail"], "Could not save: UNIQUE constraint failed: item.barcode");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 2);
}

// ---- Delete and deactivate -------------------------------------------------------------------

TEST_F(Items, DeleteIsRefusedWhileLotsOrLinesReferToTheItem) {
  const int64_t supplier = s.party("S-0001", "S", "Supplier");
  const int64_t busy = s.item("ORV-00001", "Busy");
  // The purchase gives one purchase line and one lot, the extra lot makes two.
  s.purchase("P-1", "2025-01-05", supplier, busy, 5, 2);  // one purchase line and its lot
  s.lot(busy, s.warehouse("SHOP"), 1);
  s.sale("S-1", "2025-01-06", s.walk_in(), busy, 1, 3, 2);
  auto r = s.admin.post_form("/items/" + std::to_string(busy) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Can&#39;t delete — references exist: 2 lot(s), 1 sale line(s), 1 purchase line(s). "
                        "Deactivate the item instead (it stays in history but won&#39;t appear in POS)."),
            std::string::npos)
      << r.body;

  const int64_t lots_only = s.item("ORV-00002", "Lots only");
  // A lot with zero quantity still counts as a reference.
  s.lot(lots_only, s.warehouse("MAIN"), 0);
  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  // The JSON detail has plain apostrophes and a dash where the HTML page has entities.
  EXPECT_EQ(api.post_form("/items/" + std::to_string(lots_only) + "/delete", {}).json_body()["detail"],
            "Can't delete \xE2\x80\x94 references exist: 1 lot(s). Deactivate the item instead (it stays in history but "
            "won't appear in POS).");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 2);
  EXPECT_TRUE(s.audits("delete").empty());
}

TEST_F(Items, DeleteOfAnItemOnOrderLinesIsRefusedWithTheirCount) {
  const int64_t id = s.item("ORV-00001", "Ordered");
  // Order lines count whatever the order status or how much was fulfilled.
  s.order(s.walk_in(), id, 2, 0, "open");
  s.order(s.walk_in(), id, 1, 1, "fulfilled");
  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  auto r = api.post_form("/items/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "Can't delete \xE2\x80\x94 references exist: 2 order line(s). Deactivate the item instead (it stays in "
            "history but won't appear in POS).");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item WHERE id = ?", {std::to_string(id)}), 1);
  EXPECT_TRUE(s.audits("delete").empty());  // rolled back with the delete
}

TEST_F(Items, DeleteOfAFreeItemAndOfAMissingOne) {
  const int64_t id = s.item("ORV-00001", "Free");
  auto r = s.admin.post_form("/items/" + std::to_string(id) + "/delete", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/items");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 0);
  EXPECT_EQ(s.audits("delete"), (std::vector<std::vector<std::string>>{{"item", std::to_string(id), "ORV-00001 Free"}}));
  EXPECT_NE(next_page(s.admin, "/items").find("Item deleted"), std::string::npos);
  // A second delete of the same id finds nothing.
  EXPECT_EQ(s.admin.post_form("/items/" + std::to_string(id) + "/delete", {}).status, 404);
}

TEST_F(Items, DeactivateHidesTheItemButKeepsItsStock) {
  const int64_t id = s.item("ORV-00001", "Stocked");
  const int64_t lot = s.lot(id, s.warehouse("MAIN"), 7, 3);
  auto r = s.admin.post_form("/items/" + std::to_string(id) + "/deactivate", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/items/" + std::to_string(id));
  EXPECT_EQ(col("active", id), "0");
  // Deactivating leaves the lot's remaining quantity as it was.
  EXPECT_EQ(s.value("SELECT qty_remaining FROM lot WHERE id = ?", {std::to_string(lot)}), "7.0");
  EXPECT_EQ(s.audits("deactivate"), (std::vector<std::vector<std::string>>{{"item", std::to_string(id), ""}}));
  EXPECT_EQ(s.admin.get("/items").body.find("Stocked"), std::string::npos);
  EXPECT_EQ(s.admin.get("/items/" + std::to_string(id)).status, 200);  // inactive items still open
  // No existence check: an unknown id is "deactivated" and lands on its (missing) page.
  EXPECT_EQ(s.admin.post_form("/items/4242/deactivate", {}).location(), "/items/4242");
}

// ---- Bulk price reset and the purchase price update -----------------------------------------

TEST_F(Items, ResetPricesZeroesEveryItemActiveOrNot) {
  // Positional ItemSpec: code, name, barcode, active, is_service, retail, wholesale.
  s.item({"ORV-00001", "A", std::nullopt, true, false, 5, 4});
  s.item({"ORV-00002", "B", std::nullopt, false, false, 9, 8});
  auto r = s.admin.post_form("/items/reset-prices", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/items");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item WHERE retail_tmt = 0 AND wholesale_tmt = 0"), 2);
  // One audit row for the whole reset, with row id 0 and the item count.
  EXPECT_EQ(s.audits("bulk_reset_prices"), (std::vector<std::vector<std::string>>{{"item", "0", "2 items"}}));
}

TEST_F(Items, PriceUpdatesChangeOnlyWhatMovesAndAuditEachChange) {
  const int64_t a = s.item({"ORV-00001", "A", std::nullopt, true, false, 10, 8});
  const int64_t b = s.item({"ORV-00002", "B", std::nullopt, true, false, 5, 4});
  const int64_t c = s.item({"ORV-00003", "C", std::nullopt, true, false, 3, 2});
  Db d = s.db();
  // The updates run inside the caller's transaction.
  Tx tx(d);
  const int n = apply_item_price_updates(d,
                                         {{a, 12.0, std::nullopt},     // retail moves, wholesale untouched
                                          {b, 5.0 + 1e-12, 4.0},       // within 1e-9: nothing
                                          {9999, 1.0, 1.0},            // unknown: skipped
                                          {c, std::nullopt, 2.5},
                                          {c, 3.5, std::nullopt}},     // a later entry for the same item
                                         s.co.user_id("admin"), "purchase");
  tx.commit();
  // n counts changed items, two here, a and c, while each changing entry writes its own audit row,
  // three here.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(s.value("SELECT group_concat(retail_tmt || '/' || wholesale_tmt, ' ') FROM (SELECT * FROM item ORDER BY id)"),
            "12.0/8.0 5.0/4.0 3.5/2.5");
  const std::string ia = std::to_string(a), ic = std::to_string(c);
  EXPECT_EQ(s.audits("price_update"), (std::vector<std::vector<std::string>>{
                                          {"item", ia, "via purchase"}, {"item", ic, "via purchase"}, {"item", ic, "via purchase"}}));
}

// ---- Pages -----------------------------------------------------------------------------------

TEST_F(Items, ListShowsActiveItemsWithPositiveStockAndWarehouseBreakdown) {
  const int64_t main = s.warehouse("MAIN"), shop = s.warehouse("SHOP");
  const int64_t tea = s.item({"ORV-00001", "Tea", "4601"});
  s.item({"ORV-00002", "Coffee beans"});
  s.item({"ORV-00003", "Hidden", std::nullopt, false});
  s.lot(tea, main, 4, 10, 5);
  s.lot(tea, main, 6, 20, 10);
  s.lot(tea, shop, -2, 7, 3);  // a placeholder below zero: not on hand, but part of the breakdown
  auto r = s.admin.get("/items");
  ASSERT_EQ(r.status, 200);
  const std::string& b = r.body;
  // Items are listed by name.
  EXPECT_LT(b.find(">Coffee beans<"), b.find(">Tea<"));  // by name
  EXPECT_EQ(b.find("Hidden"), std::string::npos);
  const auto row = b.substr(b.find("data-item-id=\"" + std::to_string(tea) + "\""));
  EXPECT_NE(row.find(">10<"), std::string::npos);          // 4 + 6 on hand, the -2 lot ignored
  EXPECT_NE(row.find(">16.00<"), std::string::npos);       // (4*10 + 6*20) / 10
  EXPECT_NE(row.find("MAIN: 10"), std::string::npos);
  // The negative lot shows in the per-warehouse breakdown.
  EXPECT_NE(row.find("SHOP: -2"), std::string::npos);
}

TEST_F(Items, ListSearchMatchesCodeNameOrExactBarcode) {
  s.item({"ORV-00001", "Green Tea", "990011"});
  s.item({"ORV-00002", "Black coffee", "4600"});
  s.item({"ORV-00003", "Çaý gök", std::nullopt});
  struct Case {
    std::string q;
    std::vector<std::string> shown;
  } cases[] = {{"tea", {"Green Tea"}},
               {"orv-0000", {"Black coffee", "Green Tea", "Çaý gök"}},
               {"990011", {"Green Tea"}},
               {"99001", {}},  // barcodes match only whole
               {"4600", {"Black coffee"}},
               {"Çaý", {"Çaý gök"}},
               {"çaý", {"Çaý gök"}},  // letters of every language fold
               {"ÇAÝ GÖK", {"Çaý gök"}},
               {"çAý", {"Çaý gök"}},
               {"ÇaÝ", {"Çaý gök"}},
               {"cay", {}},
               {"  coffee ", {"Black coffee"}}};
  for (const auto& c : cases) {
    // The query is URL-encoded, so blanks and non-ASCII letters reach the route intact.
    auto r = s.admin.get("/items?q=" + url_encode(c.q));
    ASSERT_EQ(r.status, 200);
    for (const std::string name : {"Green Tea", "Black coffee", "Çaý gök"}) {
      bool expected = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
      // Names are matched as whole cell text between '>' and '<'.
      EXPECT_EQ(r.body.find(">" + name + "<") != std::string::npos, expected) << c.q << " / " << name;
    }
  }
}

TEST_F(Items, EditPageShowsHistoryAndLastCost) {
  const int64_t sup1 = s.party("S-0001", "S", "First supplier");
  const int64_t sup2 = s.party("S-0002", "S", "Second supplier");
  const int64_t cust = s.party("C-0002", "C", "Kemal");
  const int64_t id = s.item({"ORV-00001", "Flour", std::nullopt, true, false, 4, 3});
  s.purchase("P-20250101-0001", "2025-01-01", sup1, id, 10, 2);
  s.purchase("P-20250201-0001", "2025-02-01", sup2, id, 5, 5);
  // Zero quantity is listed, but is not used as the last cost.
  s.purchase("P-20250301-0001", "2025-03-01", sup1, id, 0, 9);       // zero quantity: not the last cost
  // A reversed purchase still appears in the purchase history.
  s.purchase("P-20250115-0001", "2025-01-15", sup1, id, 3, 7, "reversed");
  s.sale("S-20250210-0001", "2025-02-10", cust, id, 4, 16, 9);
  s.sale("S-20250211-0001", "2025-02-11", cust, id, 100, 1, 1, "reversed");
  auto r = s.admin.get("/items/" + std::to_string(id));
  ASSERT_EQ(r.status, 200);
  const std::string& b = r.body;
  EXPECT_NE(b.find("P-20250115-0001"), std::string::npos);  // every purchase, whatever its status
  EXPECT_EQ(b.find("S-20250211-0001"), std::string::npos);  // posted sales only
  const std::string history = b.substr(b.find("id=\"item-purchases\""));
  EXPECT_LT(history.find("P-20250301-0001"), history.find("P-20250201-0001"));  // newest first
  EXPECT_LT(history.find("P-20250201-0001"), history.find("P-20250115-0001"));
  EXPECT_LT(history.find("P-20250115-0001"), history.find("P-20250101-0001"));
  EXPECT_NE(b.find("P-20250201-0001</a> · 2025-02-01"), std::string::npos);  // last cost from the newest line above 0
  EXPECT_NE(b.find(">Second supplier</a></dd>"), std::string::npos);
  // Retail 4 is below the last cost of 5, so the alert shows.
  EXPECT_NE(b.find("id=\"cost-alert\""), std::string::npos);  // retail 4 is below the last cost 5
  // stats: received 10+5+0+3, sold 4, gross profit 16 - 9
  EXPECT_NE(b.find(">18<"), std::string::npos);
  // Gross profit 16 minus 9, shown as 7.00.
  EXPECT_NE(b.find("fw-semibold \">7.00<"), std::string::npos);
  EXPECT_EQ(s.admin.get("/items/999").status, 404);
}

TEST_F(Items, NewItemPageOffersActiveUnits) {
  Db d = s.db();
  // An inactive unit drops from the list; pcs is preselected.
  d.exec("UPDATE uom SET active = 0 WHERE code = 'dozen'");
  auto r = s.admin.get("/items/new");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<option value=\"pcs\" selected>"), std::string::npos);
  EXPECT_NE(r.body.find("<option value=\"kg\""), std::string::npos);
  EXPECT_EQ(r.body.find("<option value=\"dozen\""), std::string::npos);
  // A new item has no delete button.
  EXPECT_EQ(r.body.find("item-delete"), std::string::npos);
}

// ---- Who may use the item routes -------------------------------------------------------------

TEST_F(Items, RolesAndSections) {
  const int64_t id = s.item("ORV-00001", "Tea");
  // sales_only and parties_only are restricted to one section, overriding their role.
  TestClient mgr = s.user("mgr", "manager"), cashier = s.user("kassa", "cashier"), viewer = s.user("view", "viewer"),
             sales_only = s.user("till", "cashier", {"sales"}), parties_only = s.user("clerk", "manager", {"parties"});
  const std::string item = "/items/" + std::to_string(id);
  struct Case {
    TestClient* who;
    std::string method, path;
    int status;
  } cases[] = {
      {&mgr, "GET", "/items", 200},          {&cashier, "GET", "/items", 200},
      {&viewer, "GET", "/items", 200},       {&sales_only, "GET", "/items", 403},
      {&mgr, "GET", item, 200},              {&cashier, "GET", item, 403},
      {&viewer, "GET", "/items/new", 403},   {&cashier, "GET", "/uoms", 403},
      {&cashier, "POST", "/items/save", 403}, {&cashier, "POST", item + "/delete", 403},
      {&viewer, "POST", item + "/deactivate", 403}, {&cashier, "POST", "/items/reset-prices", 403},
      {&sales_only, "GET", "/api/items/search?q=tea", 200},
      {&viewer, "GET", "/api/items/search?q=tea", 200},
      {&parties_only, "GET", "/api/items/search?q=tea", 403},
      {&cashier, "POST", "/api/items/create", 403},
      {&parties_only, "POST", "/api/items/create", 403},
  };
  for (auto& c : cases) {
    TestClient api(*s.co.app, false);
    api.cookies = c.who->cookies;
    // Each POST sends a JSON body named "Z"; all are refused, so no item is created.
    Result r = c.method == "GET" ? api.get(c.path) : api.post_json(c.path, {{"name", "Z"}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
  }
  TestClient api(*s.co.app, false);
  api.cookies = parties_only.cookies;
  EXPECT_EQ(api.get("/api/items/search?q=tea").json_body()["detail"], "Your access level doesn't include this section");
  // A signed-out browser is redirected to sign in.
  EXPECT_EQ(TestClient(*s.co.app).get("/items").status, 303);  // signed out: to the sign-in page
  // The refused POSTs created nothing; only the seeded item exists.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item"), 1);
}

}  // namespace
}  // namespace qb::test
