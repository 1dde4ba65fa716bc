// ESC/POS byte streams for receipts and the printer test page. Pure functions: record in,
// bytes out; no database, no printer.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "escpos/text.h"

namespace qb::escpos {

// Command bytes.
namespace cmd {
using namespace std::string_view_literals;
inline constexpr std::string_view INIT = "\x1b\x40"sv;
inline constexpr std::string_view BOLD_ON = "\x1b\x45\x01"sv;
inline constexpr std::string_view BOLD_OFF = "\x1b\x45\x00"sv;
inline constexpr std::string_view ALIGN_L = "\x1b\x61\x00"sv;
inline constexpr std::string_view ALIGN_C = "\x1b\x61\x01"sv;
inline constexpr std::string_view ALIGN_R = "\x1b\x61\x02"sv;
inline constexpr std::string_view SIZE_1X = "\x1d\x21\x00"sv;
inline constexpr std::string_view SIZE_DH = "\x1d\x21\x01"sv;
inline constexpr std::string_view SIZE_2X = "\x1d\x21\x11"sv;
inline constexpr std::string_view CODEPAGE_CP866 = "\x1b\x74\x11"sv;  // character table 17
inline constexpr std::string_view CODEPAGE_CP437 = "\x1b\x74\x00"sv;  // character table 0
inline constexpr std::string_view DRAWER_KICK = "\x1b\x70\x00\x19\xfa"sv;  // pin 2, on 25, off 250
inline constexpr std::string_view CUT = "\x0a\x0a\x0a\x1d\x56\x42\x00"sv;  // feed, partial cut
inline constexpr std::string_view LF = "\x0a"sv;
}  // namespace cmd

// Printed captions. A default-constructed set is English, so a partial set falls back to it.
struct Labels {
  std::string receipt = "Receipt";
  std::string date = "Date";
  std::string customer = "Customer";
  std::string cashier = "Cashier";
  std::string subtotal = "Subtotal";
  std::string discount = "Discount";
  std::string total = "TOTAL";
  std::string change = "Change";
  std::string debt_added = "On account";
  std::string balance = "Balance due";
  std::string powered_by = "Powered by Quobanta";
  std::string test_title = "PRINTER TEST";
  std::string test_body = "Printer and cash drawer OK.";

  std::vector<std::string_view> values() const;
};

// The set for a language tag ("ru", "tk-TM"...): the part before the first "-"; English when
// the language has no set of its own.
Labels labels_for(std::string_view language_tag);

// A one-bit picture as the printer takes it: `height` rows of (width + 7) / 8 bytes, the leftmost
// dot in the highest bit, 1 = black.
struct Raster {
  int width = 0, height = 0;
  std::string bits;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The picture as raster bit-image commands (GS v 0, normal density), in bands of at most 255 rows,
// which every printer's buffer takes. Empty for an empty picture.
std::string raster_bytes(const Raster& picture);
// The picture shrunk, nearest dot, to at most `max_width` dots wide; unchanged when it fits.
Raster fit_width(const Raster& picture, int max_width);
// Dots across the printable width of the paper: 384 on 58 mm, 576 on 80 mm.
int dots_for(int width_mm);

struct ReceiptLine {
  std::string name;
  double qty = 0;
  std::string uom;  // empty: no unit printed
  double unit_price = 0;
  double line_total = 0;
};

struct ReceiptPayment {
  std::string label;  // "Cash (Main till)"
  double amount = 0;
};

// A finished sale as the printer sees it: texts already translated, amounts in the primary
// currency. Empty texts print empty, amounts default to 0.
struct Receipt {
  Raster logo;  // printed centred above the shop's name; empty: none
  std::string shop_name, shop_city, shop_phone1, shop_phone2;
  std::string doc_no, doc_date, customer_name, cashier_name;
  std::vector<ReceiptLine> lines;
  double subtotal = 0, discount = 0, total = 0;
  std::string primary;  // currency code printed after the total and the balance
  std::vector<ReceiptPayment> payments;
  double change = 0, added_debt = 0, customer_balance = 0;
  int width = 80;  // paper width, mm
  bool drawer = false;
  Labels labels;
};

struct TestPage {
  std::string shop_name;  // empty: "Quobanta"
  int width = 80;
  bool drawer = false;
  Labels labels;
};

// CP866 when any of the texts is Cyrillic, else CP437.
CodePage choose_code_page(const std::vector<std::string_view>& texts);

std::string build_receipt(const Receipt& receipt);
std::string build_test_page(const TestPage& page);

std::string drawer_bytes();
std::string cut_bytes();

}  // namespace qb::escpos
