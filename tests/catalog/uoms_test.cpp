/*
 * Checks the unit-of-measure admin flow. Saving a unit by code inserts a new row or replaces the
 * whole existing one. The active checkbox is read from the form value. Bad input is refused as
 * JSON detail for a script client and as the re-rendered add form for a browser. The list page
 * orders every unit, while item pickers hide retired ones. Each test gets a fresh Shop from the
 * Units fixture and reads stored rows back through the unit helper.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.h"

namespace qb::test {
namespace {

class Units : public ::testing::Test {
 protected:
  Shop s;
  // Joins one row's name, category (NULL shown as <null>), sort_order and active with '|', so one
  // string compares the whole row, e.g. "Crate|pack|70|1".
  std::string unit(const std::string& code) {
    return s.value("SELECT name || '|' || COALESCE(category, '<null>') || '|' || sort_order || '|' || active FROM uom "
                   "WHERE code = ?",
                   {code});
  }
};

TEST_F(Units, SaveInsertsOrReplacesByCode) {
  // The code is sent padded with spaces, yet the row is found under "crate", so the save trims it
  // before storing.
  auto r = s.admin.post_form("/uoms/save", {{"code", " crate "}, {"name", "Crate"}, {"category", "pack"}, {"sort_order", "70"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/uoms");
  EXPECT_EQ(unit("crate"), "Crate|pack|70|1");
  EXPECT_NE(next_page(s.admin, "/uoms").find("Unit of measure saved"), std::string::npos);

  // The second save omits sort_order and sends a category of one space. The row is replaced rather
  // than merged: category becomes NULL, sort_order 0, and "off" stores active as 0.
  ASSERT_EQ(s.admin.post_form("/uoms/save", {{"code", "crate"}, {"name", "Wooden crate"}, {"category", " "}, {"active", "off"}})
                .status,
            303);
  EXPECT_EQ(unit("crate"), "Wooden crate|<null>|0|0");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM uom WHERE code = 'crate'"), 1);
  // Saving a unit writes no audit rows at all, neither an insert entry nor any other action on the
  // uom table.
  EXPECT_TRUE(s.audits("insert").empty());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name = 'uom'"), 0);
}

TEST_F(Units, ActiveFlagReadsTheUsualCheckboxValues) {
  // An absent field counts as checked. Among the listed values only on, 1, TRUE and y store 1;
  // off, 0, the empty string and yes store 0. Every case reuses code "u", so each save replaces
  // the last row.
  struct Case {
    std::optional<std::string> active;
    std::string stored;
  } cases[] = {{std::nullopt, "1"}, {"on", "1"}, {"1", "1"}, {"TRUE", "1"}, {"y", "1"},
               {"off", "0"},        {"0", "0"},  {"", "0"},  {"yes", "0"}};
  for (const auto& c : cases) {
    Fields f = {{"code", "u"}, {"name", "U"}};
    if (c.active) f.emplace_back("active", *c.active);
    ASSERT_EQ(s.admin.post_form("/uoms/save", f).status, 303);
    EXPECT_EQ(s.value("SELECT active FROM uom WHERE code = 'u'"), c.stored) << c.active.value_or("<absent>");
  }
}

TEST_F(Units, Refusals) {
  // Built with false and given the admin's cookies, this client's refusals are read as JSON with a
  // detail field.
  TestClient api(*s.co.app, false);
  api.cookies = s.admin.cookies;
  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {{{{"code", "   "}, {"name", "Blank"}}, 400, "Code required"},
               {{{"name", "No code"}}, 400, "Code required"},
               {{{"code", "x"}, {"name", " "}}, 400, "Name required"},
               {{{"code", "x"}, {"name", "X"}, {"sort_order", "first"}}, 400, "sort_order must be a whole number"}};
  for (const auto& c : cases) {
    auto r = api.post_form("/uoms/save", c.fields);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json_body()["detail"], c.detail);
  }
  // No refused save left a row, neither under an empty code nor under x.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM uom WHERE code IN ('', 'x')"), 0);
}

TEST_F(Units, RefusedUnitComesBackInTheAddFormWithTheReason) {
  TestClient browser(*s.co.app);
  browser.cookies = s.admin.cookies;
  // Switching the session language first shows that the refusal on the re-rendered page is
  // translated.
  browser.post_form("/settings/lang", {{"lang", "tk"}});
  auto r = browser.post_form("/uoms/save", {{"code", " "}, {"name", "Gaplaw"}, {"category", "pack"}, {"sort_order", "7"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Kod hökman gerek"), std::string::npos);
  // The typed name, category and sort order come back as input values, so nothing needs retyping.
  for (const char* kept : {"value=\"Gaplaw\"", "value=\"pack\"", "value=\"7\""})
    EXPECT_NE(r.body.find(kept), std::string::npos) << kept;
  EXPECT_NE(r.body.find("data-uom=\"pcs\""), std::string::npos);  // the list is still there
}

TEST_F(Units, PageListsEveryUnitInOrderAndPickersOnlyActiveOnes) {
  // Retired (active off) with sort_order 10. It must still be listed on this page but left out of
  // the new-item unit picker.
  s.admin.post_form("/uoms/save", {{"code", "aaa"}, {"name", "Retired"}, {"sort_order", "10"}, {"active", "off"}});
  auto r = s.admin.get("/uoms");
  ASSERT_EQ(r.status, 200);
  // sort_order, then code: aaa (10) before pcs (10), kg (20) after both
  EXPECT_LT(r.body.find("data-uom=\"aaa\""), r.body.find("data-uom=\"pcs\""));
  EXPECT_LT(r.body.find("data-uom=\"pcs\""), r.body.find("data-uom=\"kg\""));
  EXPECT_EQ(s.admin.get("/items/new").body.find("value=\"aaa\""), std::string::npos);

  // An item keeps a retired unit when its form is saved again.
  const int64_t id = s.item("ORV-00001", "Old stock");
  Db d = s.db();
  // Set directly in the database, since the item form no longer offers the retired unit.
  d.exec("UPDATE item SET uom = 'aaa' WHERE code = 'ORV-00001'");
  // The edit form still lists aaa and marks it selected, so saving the item again keeps that unit.
  EXPECT_NE(s.admin.get("/items/" + std::to_string(id)).body.find("<option value=\"aaa\" selected>"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
