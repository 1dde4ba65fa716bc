/*
 * Golden and rule tests for the receipt and test-page encoders. Each golden test builds its
 * expected stream independently, from named command constants and iconv, and compares both streams
 * as hex text so a failure shows exactly which bytes differ. The remaining tests each pin one
 * rule: code-page choice, which optional total rows appear, where the drawer kick goes, and how
 * caption sets fall back to English. Two fixture functions supply full receipts, and some tests
 * modify copies of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "escpos/receipt.h"
#include "helpers.h"

namespace qb::escpos {
namespace {

using test::hex;
using test::iconv_to;
using test::to_hex;

// An expected stream: command bytes from the printer's command table, printed lines through the
// system's converter for the code page.
struct Expected {
  // Code-page name handed to iconv for every printed line of this stream.
  const char* page;
  std::string bytes;
  Expected& cmd(std::string_view h) {
    bytes += hex(h);
    return *this;
  }
  // Appends the converted text followed by a single LF byte; no CR is ever expected.
  Expected& line(std::string_view utf8) {
    bytes += iconv_to(page, utf8) + "\n";
    return *this;
  }
};

// Command bytes are written as hex text for hex(). CUT itself begins with three 0A bytes, so no
// test expects a separate feed before it.
constexpr const char* INIT = "1B 40";
constexpr const char* CP866 = "1B 74 11";
constexpr const char* CP437 = "1B 74 00";
constexpr const char* ALIGN_L = "1B 61 00";
constexpr const char* ALIGN_C = "1B 61 01";
constexpr const char* BOLD_ON = "1B 45 01";
constexpr const char* BOLD_OFF = "1B 45 00";
constexpr const char* SIZE_1X = "1D 21 00";
constexpr const char* SIZE_DH = "1D 21 01";
constexpr const char* SIZE_2X = "1D 21 11";
constexpr const char* DRAWER = "1B 70 00 19 FA";
constexpr const char* CUT = "0A 0A 0A 1D 56 42 00";

// A 58 mm receipt covering Cyrillic text, a discount, change, a positive balance and the drawer
// kick. Its first item name is longer than the 32 columns.
Receipt russian_receipt() {
  Receipt r;
  r.shop_name = "Магазин Ромашка";
  r.shop_city = "Ашхабад";
  r.shop_phone1 = "+993 12 345678";
  r.shop_phone2 = "+993 65 112233";
  r.doc_no = "S-20240315-0007";
  r.doc_date = "2024-03-15 14:05";
  r.customer_name = "Иван Петров";
  r.cashier_name = "Aýna";
  r.lines = {{"Молоко 3,2% 1 л «Домик в деревне»", 2, "шт", 15.5, 31},
             {"Хлеб", 1, "", 4, 4}};
  r.subtotal = 35;
  r.discount = 1.5;
  r.total = 33.5;
  r.primary = "TMT";
  r.payments = {{"Наличные (Касса 1)", 50}};
  r.change = 16.5;
  r.customer_balance = 1120.25;
  r.width = 58;
  r.drawer = true;
  r.labels = labels_for("ru");
  return r;
}

// An 80 mm receipt with Turkmen letters outside CP437, a fractional quantity, a price above one
// thousand and part of the total left as debt. It has no discount, no change and no drawer kick.
Receipt turkmen_receipt() {
  Receipt r;
  r.shop_name = "Täze Bazar";
  r.shop_city = "Aşgabat";
  r.shop_phone2 = "+993 12 223344";
  r.doc_no = "S-20240316-0012";
  r.doc_date = "2024-03-16 09:30";
  r.customer_name = "Gurbanmyrat Öwezgeldiýew";
  r.cashier_name = "Aýna Çaryýewa";
  r.lines = {{"Pomidor täze, Ahal welaýatynyň ýyladyşhanalaryndan", 0.125, "kg", 48, 6},
             {"Çaý gök", 3, "sany", 1234.5, 3703.5}};
  r.subtotal = 3709.5;
  r.total = 3709.5;
  r.primary = "TMT";
  r.payments = {{"Nagt", 3000}};
  r.added_debt = 709.5;
  r.customer_balance = 1709.5;
  r.width = 80;
  r.drawer = false;
  r.labels = labels_for("tk");
  return r;
}

TEST(ReceiptGolden, RussianOn58mmWithDrawer) {
  Expected e{"CP866", {}};
  // Every row is 32 columns, with the caption at the left and the value at the right. Turkmen
  // letters such as ý in the cashier name are reduced to plain ASCII ("Ayna"), while Cyrillic
  // passes through CP866.
  e.cmd(INIT).cmd(CP866)
      .cmd(ALIGN_C).cmd(BOLD_ON).cmd(SIZE_2X).line("Магазин Ромашка")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .line("Ашхабад")
      .line("+993 12 345678 - +993 65 112233")
      .line("--------------------------------")
      .cmd(ALIGN_L)
      .line("Чек              S-20240315-0007")
      .line("Дата            2024-03-15 14:05")
      .line("Покупатель           Иван Петров")
      .line("Кассир                      Ayna")
      .line("--------------------------------")
      .line("1. Молоко 3,2% 1 л ?Домик в дере")  // cut to 32; « is not in CP866
      .line("   2 шт x 15.50            31.00")
      .line("2. Хлеб")
      .line("   1  x 4.00                4.00")
      .line("--------------------------------")
      .line("Подытог                    35.00")
      .line("Скидка                     -1.50")
      .cmd(BOLD_ON).cmd(SIZE_DH)
      .line("ИТОГО                  33.50 TMT")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .line("Наличные (Касса 1)         50.00")
      .line("Сдача                      16.50")
      .line("Остаток долга       1,120.25 TMT")
      .cmd("0A").cmd(ALIGN_C).line("Работает на Quobanta")
      .cmd(DRAWER).cmd(CUT);
  EXPECT_EQ(to_hex(build_receipt(russian_receipt())), to_hex(e.bytes));
}

TEST(ReceiptGolden, TurkmenOn80mmWithoutDrawer) {
  Expected e{"CP437", {}};
  // All text is Latin, so CP437 is selected and letters missing from it are reduced: "Täze" prints
  // as "Taze". Rows fill 48 columns, and amounts get comma thousands separators, so 3703.5 prints
  // as "3,703.50". The quantity 0.125 keeps its three decimals.
  e.cmd(INIT).cmd(CP437)
      .cmd(ALIGN_C).cmd(BOLD_ON).cmd(SIZE_2X).line("Taze Bazar")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .line("Asgabat")
      .line("+993 12 223344")
      .line(std::string(48, '-'))
      .cmd(ALIGN_L)
      .line("Cek                              S-20240316-0012")
      .line("Sene                            2024-03-16 09:30")
      .line("Musderi                 Gurbanmyrat Owezgeldiyew")
      .line("Kassir                             Ayna Caryyewa")
      .line(std::string(48, '-'))
      .line("1. Pomidor taze, Ahal welayatynyn yyladyshanalar")  // cut to 48
      .line("   0.125 kg x 48.00                         6.00")
      .line("2. Cay gok")
      .line("   3 sany x 1,234.50                    3,703.50")
      .line(std::string(48, '-'))
      .cmd(BOLD_ON).cmd(SIZE_DH)
      .line("JEMI                                3,709.50 TMT")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .line("Nagt                                    3,000.00")
      .line("Karzyna                                   709.50")
      .line("Bergi galyndysy                     1,709.50 TMT")
      .cmd("0A").cmd(ALIGN_C).line("Quobanta bilen")
      .cmd(CUT);
  EXPECT_EQ(to_hex(build_receipt(turkmen_receipt())), to_hex(e.bytes));
}

// Nothing filled in: texts print empty, amounts 0.00, English captions, 80 mm.
TEST(ReceiptGolden, EmptyRecordStillPrints) {
  // With no width set, the encoder uses 48 columns. The blank city and phones print no lines at
  // all, unlike the blank shop name. The empty currency still leaves its separating space: "TOTAL"
  // (5 characters) + 38 spaces + "0.00 " (5 characters) = 48.
  Expected e{"CP437", {}};
  e.cmd(INIT).cmd(CP437)
      .cmd(ALIGN_C).cmd(BOLD_ON).cmd(SIZE_2X).line("")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .line(std::string(48, '-'))
      .cmd(ALIGN_L)
      .line("Receipt" + std::string(41, ' '))
      .line(std::string(48, '-'))
      .line(std::string(48, '-'))
      .cmd(BOLD_ON).cmd(SIZE_DH)
      .line("TOTAL" + std::string(38, ' ') + "0.00 ")
      .cmd(SIZE_1X).cmd(BOLD_OFF)
      .cmd("0A").cmd(ALIGN_C).line("Powered by Quobanta")
      .cmd(CUT);
  EXPECT_EQ(to_hex(build_receipt(Receipt{})), to_hex(e.bytes));
}

// The first five bytes are INIT (2 bytes) followed by the code-page select (3 bytes), which is all
// the code-page tests compare.
std::string start_of(const Receipt& r) { return to_hex(build_receipt(r).substr(0, 5)); }

// The Latin-only receipt stays on CP437. Cyrillic in the customer name, in the captions or in a
// unit of measure each switches the whole page to CP866.
TEST(ReceiptCodePage, CyrillicAnywhereOnThePaperSelectsCp866) {
  Receipt latin;
  latin.customer_name = "Anna";
  latin.lines = {{"Tea", 1, "pc", 2, 2}};
  EXPECT_EQ(start_of(latin), "1B 40 1B 74 00");

  Receipt customer = latin;
  customer.customer_name = "Анна";
  EXPECT_EQ(start_of(customer), "1B 40 1B 74 11");

  Receipt labels_only = latin;
  labels_only.labels = labels_for("ru");
  EXPECT_EQ(start_of(labels_only), "1B 40 1B 74 11");

  // A unit of measure is printed too: it must not come out as "??".
  Receipt unit = latin;
  unit.lines[0].uom = "шт";
  std::string bytes = build_receipt(unit);
  EXPECT_EQ(to_hex(bytes.substr(0, 5)), "1B 40 1B 74 11");
  EXPECT_NE(bytes.find(iconv_to("CP866", "   1 шт x 2.00")), std::string::npos);
}

bool contains(const std::string& bytes, const std::string& part) { return bytes.find(part) != std::string::npos; }

// Rows whose amounts are zero are left out entirely; once amounts are set, each row must match
// row(caption, value, 48) exactly.
TEST(ReceiptRows, OptionalRowsFollowTheirAmounts) {
  Receipt r;
  r.total = 10;
  r.primary = "USD";
  std::string plain = build_receipt(r);
  for (const char* caption : {"Subtotal", "Discount", "Change", "On account", "Balance due"})
    EXPECT_FALSE(contains(plain, caption)) << caption;

  r.discount = 0.5;
  r.subtotal = 10.5;
  r.change = 0.005;  // above 1e-9: printed
  r.added_debt = 1e-10;  // below: not printed
  r.customer_balance = -3;
  std::string full = build_receipt(r);
  // Discount prints negated, and the balance carries the currency even when it is negative, so -3
  // becomes "-3.00 USD".
  EXPECT_TRUE(contains(full, row("Subtotal", "10.50", 48) + "\n"));
  EXPECT_TRUE(contains(full, row("Discount", "-0.50", 48) + "\n"));
  // 0.005 is rounded up to two decimals as 0.01.
  EXPECT_TRUE(contains(full, row("Change", "0.01", 48) + "\n"));
  EXPECT_FALSE(contains(full, "On account"));
  EXPECT_TRUE(contains(full, row("Balance due", "-3.00 USD", 48) + "\n"));
}

TEST(ReceiptDrawer, KickOnlyWhenAskedAndAlwaysJustBeforeTheCut) {
  Receipt r = turkmen_receipt();
  // Even a name carrying the kick and cut bytes must not open the drawer or cut early.
  r.lines[1].name = std::string("Tea\x1b\x70\x00\x19\xfa", 8) + "\x1d\x56\x42";
  r.drawer = false;
  std::string closed = build_receipt(r);
  EXPECT_FALSE(contains(closed, hex("1B 70")));
  // CUT is 7 bytes and must be the stream's last 7. Its 1D 56 sits 3 bytes in, hence size minus 4,
  // and finding the first 1D 56 there shows the name's copy of those bytes was not printed as-is.
  EXPECT_EQ(to_hex(closed.substr(closed.size() - 7)), CUT);
  EXPECT_EQ(closed.find(hex("1D 56")), closed.size() - 4);

  r.drawer = true;
  std::string open = build_receipt(r);
  // With the kick, the tail is 5 drawer bytes plus 7 cut bytes, 12 in all. The first 1B 70
  // anywhere in the stream must be that kick.
  EXPECT_EQ(to_hex(open.substr(open.size() - 12)), std::string(DRAWER) + " " + CUT);
  EXPECT_EQ(open.find(hex("1B 70")), open.size() - 12);
  EXPECT_EQ(drawer_bytes(), hex(DRAWER));
  EXPECT_EQ(cut_bytes(), hex(CUT));
}

TEST(TestPageGolden, RussianOn58mmWithDrawer) {
  TestPage t{"Магазин Ромашка", 58, true, labels_for("ru-RU")};
  Expected e{"CP866", {}};
  // A test page prints the shop name, a caption, a separator, a status sentence, and the paper
  // width with its column count: 58 mm gives 32 columns.
  e.cmd(INIT).cmd(CP866).cmd(ALIGN_C)
      .cmd(BOLD_ON).cmd(SIZE_2X).line("Магазин Ромашка")
      .cmd(SIZE_1X).cmd(BOLD_OFF).line("ТЕСТ ПЕЧАТИ").line(std::string(32, '-'))
      .cmd(ALIGN_L).line("Принтер и денежный ящик работают.")
      .line("58mm / 32 col")
      .cmd(DRAWER).cmd(CUT);
  EXPECT_EQ(to_hex(build_test_page(t)), to_hex(e.bytes));
}

TEST(TestPageGolden, TurkmenDefaultNameOn80mm) {
  // A default TestPage is 80 mm, has no drawer kick and falls back to a built-in shop name.
  TestPage t;
  t.labels = labels_for("tk");
  Expected e{"CP437", {}};
  e.cmd(INIT).cmd(CP437).cmd(ALIGN_C)
      .cmd(BOLD_ON).cmd(SIZE_2X).line("Quobanta")
      .cmd(SIZE_1X).cmd(BOLD_OFF).line("PRINTER SYNAGY").line(std::string(48, '-'))
      .cmd(ALIGN_L).line("Printer we pul gutusy isleyar.")
      .line("80mm / 48 col")
      .cmd(CUT);
  EXPECT_EQ(to_hex(build_test_page(t)), to_hex(e.bytes));
}

TEST(TestPage, CyrillicShopNameWithEnglishLabelsSelectsCp866) {
  // 72 mm paper gets the same 48 columns as 80 mm, and the Cyrillic shop name alone is enough to
  // select CP866 despite English captions.
  TestPage t{"Ромашка", 72, false, labels_for("en")};
  std::string bytes = build_test_page(t);
  EXPECT_EQ(to_hex(bytes.substr(0, 5)), "1B 40 1B 74 11");
  EXPECT_TRUE(contains(bytes, "72mm / 48 col\n"));
}

// Tags match on their language part regardless of case ("ru", "ru-RU", "RU"); empty or unknown
// tags get the English set.
TEST(Labels, LanguageTagPicksTheSetAndEnglishFillsTheRest) {
  EXPECT_EQ(labels_for("ru").total, "ИТОГО");
  EXPECT_EQ(labels_for("ru-RU").receipt, "Чек");
  EXPECT_EQ(labels_for("RU").cashier, "Кассир");
  EXPECT_EQ(labels_for("tk").change, "Gaýtargy");
  EXPECT_EQ(labels_for("tk-TM").debt_added, "Karzyna");
  for (const char* tag : {"", "en", "de", "en-GB", "kk"}) {
    EXPECT_EQ(labels_for(tag).total, "TOTAL") << tag;
    EXPECT_EQ(labels_for(tag).balance, "Balance due") << tag;
  }
  // A default Labels already holds the English captions, so setting one field leaves the others in
  // English. values() lists 13 captions.
  Labels partial;
  partial.total = "ИТОГО";
  EXPECT_EQ(partial.change, "Change");
  EXPECT_EQ(partial.values().size(), 13u);
}

}  // namespace
}  // namespace qb::escpos
