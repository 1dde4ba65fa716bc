/*
 * Tests the Code 128 SVG renderer and the label-printing pages built on it. The first two tests
 * call barcode_svg directly: read_drawing turns the drawn bars back into a string of 0.3 mm
 * modules, so start, stop, length and quiet zones can be checked. They also check the plain-text
 * drawing used for values Code 128 cannot encode. The Labels fixture drives the single-item and
 * sheet endpoints through a Shop and reads each label back from its data-code and data-encoded
 * attributes. It covers copy clamping, picking and ordering, barcode assignment, shop name and
 * auto-print, refusals, and which roles may print.
 */
#include <gtest/gtest.h>

#include <regex>

#include "catalog/barcode.h"
#include "catalog_fixture.h"
#include "frame/db.h"
#include "frame/text.h"

namespace qb::test {
namespace {

// ---- The drawing -----------------------------------------------------------------------------

struct Drawing {
  // Size taken from the viewBox, in the same units as the bar coordinates.
  double width = 0, height = 0;
  // Each bar and gap becomes a run of characters, so comparing strings checks module widths
  // exactly.
  std::string modules;  // 1 bar, 0 space, from the first bar to the last
  // first_x is where the first bar starts and last_end is where the last bar ends, used to measure
  // the quiet zones.
  double first_x = 0, last_end = 0;
};

// The bars of a drawing read back as 0.3 mm modules.
Drawing read_drawing(const std::string& svg) {
  Drawing d;
  std::smatch m;
  // The opening tag has no width or height, so the viewBox is the only place the drawing's size is
  // given.
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"(^<svg [^>]*viewBox="0 0 ([0-9.]+) ([0-9.]+)\")")));
  d.width = std::stod(m[1]);
  d.height = std::stod(m[2]);
  static const std::regex bar(R"re(<rect x="([0-9.]+)" y="0" width="([0-9.]+)" height="([0-9.]+)"/>)re");
  // A negative value means no bar has been seen yet, so the first bar sets the origin and adds no
  // leading zeros.
  double at = -1;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), w = std::stod((*it)[2]);
    // Every bar must run the full height of the drawing.
    EXPECT_DOUBLE_EQ(std::stod((*it)[3]), d.height);
    if (at < 0) d.first_x = at = x;
    // The gap since the previous bar's end, in modules: a bar at 2.2 after one ending at 1.6 gives
    // 0.6/0.3 = 2 zeros, and lround absorbs floating-point drift.
    d.modules += std::string(static_cast<std::size_t>(std::lround((x - at) / 0.3)), '0');
    d.modules += std::string(static_cast<std::size_t>(std::lround(w / 0.3)), '1');
    at = x + w;
  }
  // If no bar matched, this stays at -1.
  d.last_end = at;
  return d;
}

TEST(BarcodeSvg, DrawsCode128WithQuietZonesAndNoSizeOfItsOwn) {
  // Code 128 Start B, Start C and the 13-module stop pattern, which includes the final bar.
  const std::string start_b = "11010010000", start_c = "11010011100", stop = "1100011101011";
  struct Case {
    std::string value;
    std::string start;
    std::size_t symbols;  // data symbols between start and checksum
  } cases[] = {
      {"ORV-A1", start_b, 6},
      {"tea bag 25 x", start_b, 12},
      {"12345678", start_c, 4},  // digits pack two to a symbol
      {"A", start_b, 1},
  };
  for (const auto& c : cases) {
    const std::string svg = barcode_svg(c.value);
    SCOPED_TRACE(c.value);
    // The SVG must carry no surrounding whitespace, so it can be placed inline as it is.
    EXPECT_EQ(svg, trim(svg));
    EXPECT_EQ(svg.find("<?xml"), std::string::npos);
    EXPECT_EQ(svg.find("DOCTYPE"), std::string::npos);
    // Only the opening svg tag, so width or height attributes on inner rects are not counted.
    const std::string outer = svg.substr(0, svg.find('>'));
    EXPECT_EQ(outer.find(" width="), std::string::npos);
    EXPECT_EQ(outer.find(" height="), std::string::npos);
    EXPECT_NE(outer.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(outer.find("aria-label=\"" + c.value + "\""), std::string::npos);

    const Drawing d = read_drawing(svg);
    EXPECT_DOUBLE_EQ(d.height, 10.0);
    // For "ORV-A1": 11 * (6 + 2) + 13 = 101 modules.
    EXPECT_EQ(d.modules.size(), 11 * (c.symbols + 2) + 13);  // start, data, checksum, stop
    EXPECT_EQ(d.modules.substr(0, 11), c.start);
    EXPECT_EQ(d.modules.substr(d.modules.size() - 13), stop);
    EXPECT_NEAR(d.first_x, 1.0, 1e-6);                // quiet zone before
    EXPECT_NEAR(d.width - d.last_end, 1.0, 1e-6);     // and after
    // A 1 mm quiet zone on each side plus 0.3 mm per module: 101 modules give 2 + 30.3 = 32.3.
    EXPECT_NEAR(d.width, 2.0 + 0.3 * d.modules.size(), 1e-6);
  }
  // The second argument sets the bar height in place of the default 10.
  EXPECT_NEAR(read_drawing(barcode_svg("X1", 15.5)).height, 15.5, 1e-9);
}

TEST(BarcodeSvg, ValueCode128CannotCarryDrawsAsEscapedText) {
  struct Case {
    std::string value, text;
  } cases[] = {
      {"", ""},
      {"\xC3\xA7" "ay<&>", "\xC3\xA7" "ay&lt;&amp;&gt;"},  // çay: beyond ASCII
      {"A\tB", "A\tB"},                                     // control character
  };
  for (const auto& c : cases) {
    // Values that cannot be encoded become a fixed 200 by 30 drawing with the value as XML-escaped
    // text. The empty value and a control character fall back too.
    EXPECT_EQ(barcode_svg(c.value),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 30\"><text x=\"0\" y=\"20\" "
              "font-family=\"monospace\" font-size=\"14\">" + c.text + "</text></svg>");
    EXPECT_FALSE(code128_encodable(c.value));
  }
  // The space, a lowercase letter and the tilde are all encodable.
  EXPECT_TRUE(code128_encodable(" a~"));
}

// ---- The label pages -------------------------------------------------------------------------

struct LabelSeen {
  std::string code, encoded;
  // The defaulted comparison lets whole label vectors be compared in one EXPECT_EQ, and the
  // operator below prints them when a check fails.
  bool operator==(const LabelSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LabelSeen& l) { return os << l.code << "=" << l.encoded; }

std::vector<LabelSeen> labels_of(const std::string& body) {
  // The two data attributes must follow the class directly and in this order, or the label is not
  // seen.
  static const std::regex label(R"re(class="qb-label" data-code="([^"]*)" data-encoded="([^"]*)")re");
  std::vector<LabelSeen> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), label); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1], (*it)[2]});
  return out;
}

class Labels : public ::testing::Test {
 protected:
  Shop s;
  // A client carrying the admin's session cookies; Refusals uses it to read status codes and JSON
  // detail.
  TestClient api() {
    TestClient c(*s.co.app, false);
    c.cookies = s.admin.cookies;
    return c;
  }
  // s.value reports a NULL column as "<null>".
  std::string barcode(int64_t id) { return s.value("SELECT barcode FROM item WHERE id = ?", {std::to_string(id)}); }
};

TEST_F(Labels, CopiesAreClampedToOneToAHundred) {
  const int64_t id = s.item({"ORV-00001", "Tea", "4600001"});
  struct Case {
    std::string query;
    std::size_t labels;
  } cases[] = {{"", 1}, {"?copies=0", 1}, {"?copies=-3", 1}, {"?copies=7", 7}, {"?copies=100", 100}, {"?copies=250", 100}};
  for (const auto& c : cases) {
    auto r = s.admin.get("/items/" + std::to_string(id) + "/barcode" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(labels_of(r.body), std::vector<LabelSeen>(c.labels, {"ORV-00001", "4600001"})) << c.query;
  }
}

TEST_F(Labels, SheetTakesEachExistingPickedItemOnceInCodeOrder) {
  const int64_t c = s.item({"C-3", "Cups", "333"}), a = s.item({"A-1", "Apples", "111"}),
                b = s.item({"B-2", "Bread", "222"});
  // The list repeats c and mixes in a non-number, an empty entry, an unknown id, a fraction and
  // spaces. Only a, b and c survive, once each, sorted by item code.
  const std::string ids = std::to_string(c) + ", " + std::to_string(a) + ",x,,999999, " + std::to_string(b) + "," +
                          std::to_string(c) + ",1.5";
  auto r = s.admin.get("/items/barcodes/print?ids=" + url_encode(ids));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(labels_of(r.body), (std::vector<LabelSeen>{{"A-1", "111"}, {"B-2", "222"}, {"C-3", "333"}}));
  EXPECT_NE(r.body.find("id=\"labels-count\">3<"), std::string::npos);
}

TEST_F(Labels, ItemWithoutBarcodeGetsItsCodeUnlessAnotherItemHoldsIt) {
  // plain has no barcode, blank has an empty one, and clash's own code P-3 is already holder's
  // barcode.
  const int64_t plain = s.item({"P-1", "Plain"}), blank = s.item({"P-2", "Blank", ""}),
                clash = s.item({"P-3", "Clash"}), holder = s.item({"H-1", "Holder", "P-3"});
  auto r = s.admin.get("/items/barcodes/print?ids=" + std::to_string(plain) + "," + std::to_string(blank) + "," +
                       std::to_string(clash) + "," + std::to_string(holder));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(barcode(plain), "P-1");
  EXPECT_EQ(barcode(blank), "P-2");
  EXPECT_EQ(barcode(clash), "<null>");  // P-3 is the holder's barcode: this one stays without
  EXPECT_EQ(barcode(holder), "P-3");
  // Labels come out sorted by item code, so H-1 comes first, and clash is printed with its code
  // even though it was not stored.
  EXPECT_EQ(labels_of(r.body), (std::vector<LabelSeen>{{"H-1", "P-3"}, {"P-1", "P-1"}, {"P-2", "P-2"}, {"P-3", "P-3"}}));

  // The single-item page assigns a missing barcode in the same way as the sheet.
  const int64_t single = s.item({"S-1", "Single"});
  ASSERT_EQ(s.admin.get("/items/" + std::to_string(single) + "/barcode").status, 200);
  EXPECT_EQ(barcode(single), "S-1");
}

TEST_F(Labels, BarcodeCode128CannotCarryPrintsTheItemCode) {
  // The stored barcode holds non-ASCII bytes, so the label encodes the item code and the page
  // marks that it did.
  const int64_t id = s.item({"ORV-00009", "Çaý", "\xC3\xA7" "a\xC3\xBD-1"});  // "çaý-1"
  auto r = s.admin.get("/items/" + std::to_string(id) + "/barcode");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(labels_of(r.body), (std::vector<LabelSeen>{{"ORV-00009", "ORV-00009"}}));
  EXPECT_NE(r.body.find("id=\"labels-by-code\""), std::string::npos);
  EXPECT_EQ(barcode(id), "\xC3\xA7" "a\xC3\xBD-1");  // the stored barcode is the shop's own: untouched
  // An encodable barcode, such as "46", produces no by-code marker.
  EXPECT_EQ(s.admin.get("/items/" + std::to_string(s.item({"ORV-00010", "Tea", "46"})) + "/barcode")
                .body.find("labels-by-code"),
            std::string::npos);
}

TEST_F(Labels, ShopNameAndPrintOnLoad) {
  const int64_t id = s.item({"ORV-00001", "Tea", "4600001"});
  const std::string page = "/items/" + std::to_string(id) + "/barcode";
  {
    Db d = s.db();
    set_setting(d, "shop_name", "Ak <Öý> & Co");
  }
  auto r = s.admin.get(page);
  // The shop name is HTML-escaped on the label.
  EXPECT_NE(r.body.find("<div class=\"qb-l-shop\">Ak &lt;Öý&gt; &amp; Co</div>"), std::string::npos);
  // Auto-print is on unless auto_print=0 is given.
  EXPECT_NE(r.body.find("data-auto-print=\"1\""), std::string::npos);
  EXPECT_NE(s.admin.get(page + "?auto_print=0").body.find("data-auto-print=\"0\""), std::string::npos);
  {
    Db d = s.db();
    d.exec("DELETE FROM app_setting WHERE key = 'shop_name'");
  }
  // With the setting removed, the default name is shown.
  EXPECT_NE(s.admin.get(page).body.find("<div class=\"qb-l-shop\">Quobanta</div>"), std::string::npos);
}

TEST_F(Labels, Refusals) {
  const int64_t id = s.item({"ORV-00001", "Tea", "4600001"});
  std::string many, five_hundred;
  // many holds 501 ids and five_hundred holds 500, each with a trailing comma, which is accepted.
  for (int i = 1; i <= 501; ++i) {
    many += std::to_string(i) + ",";
    if (i <= 500) five_hundred += std::to_string(i) + ",";
  }
  struct Case {
    std::string path;
    int status;
    std::string detail;
  } cases[] = {
      {"/items/barcodes/print", 400, "No items selected"},
      {"/items/barcodes/print?ids=", 400, "No items selected"},
      {"/items/barcodes/print?ids=" + url_encode(" ,x,,1.5"), 400, "No items selected"},
      {"/items/barcodes/print?ids=" + url_encode(many), 400, "Too many items selected (max 500 per sheet)"},
      {"/items/999999/barcode", 404, "Item not found"},
      {"/items/" + std::to_string(id) + "/barcode?copies=two", 400, ""},
      {"/items/" + std::to_string(id) + "/barcode?auto_print=yes", 400, ""},
  };
  TestClient c = api();
  for (const auto& k : cases) {
    auto r = c.get(k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    // Cases with an empty detail only check the status; copies and auto_print values that are not
    // numbers are refused with 400.
    if (!k.detail.empty()) EXPECT_EQ(r.json_body()["detail"], k.detail) << k.path;
  }
  EXPECT_EQ(c.get("/items/barcodes/print?ids=" + url_encode(five_hundred)).status, 200);  // 500 is allowed
  // None of the refused or allowed requests changed the stored barcode.
  EXPECT_EQ(s.value("SELECT barcode FROM item WHERE id = ?", {std::to_string(id)}), "4600001");
}

TEST_F(Labels, RefusedSheetShowsTheItemListWithWhatWasPicked) {
  const int64_t a = s.item({"A-1", "Apples", "111"}), b = s.item({"B-2", "Bread", "222"});
  std::string ids = std::to_string(a);
  // Of the 501 ids, 500 name no item, yet the sheet is still refused, so the limit counts the ids
  // as picked, not the items found.
  for (int i = 0; i < 500; ++i) ids += "," + std::to_string(100000 + i);
  auto r = s.admin.get("/items/barcodes/print?ids=" + url_encode(ids));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("id=\"form-error\""), std::string::npos);
  EXPECT_NE(r.body.find("Too many items selected (max 500 per sheet)"), std::string::npos);
  // The refused page shows the item list again, with the picked item still checked and the other
  // one unchecked.
  EXPECT_NE(r.body.find("value=\"" + std::to_string(a) + "\" form=\"labels-form\" aria-label=\"Pick for labels: A-1\" checked"),
            std::string::npos);
  EXPECT_NE(r.body.find("value=\"" + std::to_string(b) + "\" form=\"labels-form\" aria-label=\"Pick for labels: B-2\">"),
            std::string::npos);
}

TEST_F(Labels, OnlyManagementInTheWarehouseSectionPrints) {
  const int64_t id = s.item({"ORV-00001", "Tea", "4600001"});
  TestClient mgr = s.user("mgr", "manager"), cashier = s.user("kassa", "cashier"), viewer = s.user("view", "viewer"),
             parties_only = s.user("clerk", "manager", {"parties"});
  const std::string one = "/items/" + std::to_string(id) + "/barcode", sheet = "/items/barcodes/print?ids=" + std::to_string(id);
  struct Case {
    TestClient* who;
    std::string path;
    int status;
  } cases[] = {
      {&s.admin, one, 200},     {&s.admin, sheet, 200},   {&mgr, one, 200},     {&mgr, sheet, 200},
      {&cashier, one, 403},     {&cashier, sheet, 403},   {&viewer, one, 403},  {&viewer, sheet, 403},
      {&parties_only, one, 403}, {&parties_only, sheet, 403},
  };
  for (auto& c : cases) {
    TestClient t(*s.co.app, false);
    t.cookies = c.who->cookies;
    EXPECT_EQ(t.get(c.path).status, c.status) << c.path;
  }
  EXPECT_EQ(TestClient(*s.co.app).get(one).status, 303);  // signed out: to the sign-in page
  // The links show to those who may follow them.
  EXPECT_NE(mgr.get("/items").body.find("id=\"labels-form\""), std::string::npos);
  // Users who cannot print are not shown the labels form.
  EXPECT_EQ(cashier.get("/items").body.find("labels-form"), std::string::npos);
  // An item's own page links to its single-label page.
  EXPECT_NE(mgr.get("/items/" + std::to_string(id)).body.find("action=\"/items/" + std::to_string(id) + "/barcode\""),
            std::string::npos);
}

}  // namespace
}  // namespace qb::test
