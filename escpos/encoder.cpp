/*
 * Turns Receipt and TestPage records into one ESC/POS byte string each. build_receipt and
 * build_test_page first gather every text that will reach the paper. choose_code_page then picks
 * one code page for the whole stream. The builders write commands and encoded lines through a
 * Stream in paper order, ending with the optional drawer kick and the cut. A logo is first shrunk
 * by fit_width to the paper's dot width, then split into bands by raster_bytes, and no state is
 * kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "escpos/receipt.h"
#include "server/frame/num.h"

namespace qb::escpos {

namespace {

// Selects on the printer the same table that encode() writes in, so printer and bytes agree; any
// page other than cp866 selects CP437.
std::string_view code_page_selector(CodePage page) {
  return page == CodePage::cp866 ? cmd::CODEPAGE_CP866 : cmd::CODEPAGE_CP437;
}

// Collects the output: raw() appends command bytes unchanged, line() encodes text in the stream's
// single code page and ends it with LF. take() moves the buffer out, so it is called once, at the
// end.
class Stream {
 public:
  explicit Stream(CodePage page) : page_(page) {}
  Stream& raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
  }
  Stream& line(std::string_view text) {
    out_ += encode(text, page_);
    out_.append(cmd::LF);
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  CodePage page_;
  std::string out_;
};

// Amounts within EPS_ZERO of zero count as zero, so a rounding residue such as 1e-12 prints no
// change, debt or discount line.
bool nonzero(double v) { return std::fabs(v) > qb::EPS_ZERO; }

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// The first Cyrillic text decides: one Cyrillic product name switches the whole stream to CP866,
// while an empty list gives CP437.
CodePage choose_code_page(const std::vector<std::string_view>& texts) {
  for (std::string_view t : texts)
    if (has_cyrillic(t)) return CodePage::cp866;
  return CodePage::cp437;
}

// Any width other than 58, including an unexpected value, is treated as 80 mm paper.
int dots_for(int width_mm) { return width_mm == 58 ? 384 : 576; }

Raster fit_width(const Raster& p, int max_width) {
  // An empty picture, one that already fits, or a non-positive limit comes back as it is.
  if (p.empty() || p.width <= max_width || max_width <= 0) return p;
  Raster out;
  out.width = max_width;
  // Height keeps the aspect ratio, at least one row: 600 x 100 dots shrunk to 576 gives lround(100
  // * 576 / 600) = 96 rows.
  out.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(p.height) * max_width / p.width)));
  const int in_row = (p.width + 7) / 8, out_row = (out.width + 7) / 8;
  // Starts all white; only black source dots are set below.
  out.bits.assign(static_cast<std::size_t>(out_row) * out.height, '\0');
  for (int y = 0; y < out.height; ++y) {
    // Nearest source row, clamped to the last one; in the example, row 95 reads source row 95 *
    // 100 / 96 = 98.
    const int sy = std::min(p.height - 1, static_cast<int>(static_cast<long long>(y) * p.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      // Nearest source column, computed in long long so the product cannot overflow int; x = 575
      // reads column 575 * 600 / 576 = 598.
      const int sx = static_cast<int>(static_cast<long long>(x) * p.width / out.width);
      const auto byte = static_cast<unsigned char>(p.bits[static_cast<std::size_t>(sy) * in_row + sx / 8]);
      if (byte & (0x80 >> (sx % 8))) out.bits[static_cast<std::size_t>(y) * out_row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return out;
}

std::string raster_bytes(const Raster& p) {
  std::string out;
  if (p.empty()) return out;
  const int row = (p.width + 7) / 8;
  if (p.bits.size() < static_cast<std::size_t>(row) * p.height) return out;  // a damaged picture prints nothing
  // A 600-row picture goes out as bands of 255, 255 and 90 rows, each with its own command header.
  for (int top = 0; top < p.height; top += 255) {
    const int rows = std::min(255, p.height - top);
    out += "\x1d\x76\x30";
    out += '\0';  // normal density
    // Bytes per row, then rows in this band, each as low byte then high byte: a 576-dot row is 72
    // bytes, giving 72 and 0.
    out += static_cast<char>(row & 0xff);
    out += static_cast<char>((row >> 8) & 0xff);
    out += static_cast<char>(rows & 0xff);
    out += static_cast<char>((rows >> 8) & 0xff);
    // Copies exactly this band's rows out of the packed bits.
    out.append(p.bits, static_cast<std::size_t>(top) * row, static_cast<std::size_t>(rows) * row);
  }
  // One line feed after the last band moves the paper past the picture.
  out.append(cmd::LF);
  return out;
}

std::string build_receipt(const Receipt& r) {
  const Labels& l = r.labels;
  const int w = columns_for(r.width);

  // Every text that reaches the paper takes part: a Cyrillic unit or date must not print as '?'.
  std::vector<std::string_view> texts = {r.shop_name, r.shop_city,     r.shop_phone1,  r.shop_phone2,
                                         r.doc_no,    r.doc_date,      r.customer_name, r.cashier_name,
                                         r.primary};
  // Item names, units, payment labels and every caption from values() join the list too, so
  // values() must name each Labels field.
  for (const auto& line : r.lines) {
    texts.push_back(line.name);
    texts.push_back(line.uom);
  }
  for (const auto& p : r.payments) texts.push_back(p.label);
  for (std::string_view v : l.values()) texts.push_back(v);
  const CodePage page = choose_code_page(texts);

  Stream s(page);
  s.raw(cmd::INIT).raw(code_page_selector(page));
  s.raw(cmd::ALIGN_C);
  // The logo is scaled to 384 or 576 dots before banding, so it never runs past the printable
  // width.
  if (!r.logo.empty()) s.raw(raster_bytes(fit_width(r.logo, dots_for(r.width))));
  s.raw(cmd::BOLD_ON).raw(cmd::SIZE_2X).line(r.shop_name);
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF);
  if (!r.shop_city.empty()) s.line(r.shop_city);
  std::string phones = r.shop_phone1;
  // The phones join with " - " only when both are set; either one alone prints alone, and with
  // neither no line is printed.
  if (!r.shop_phone2.empty()) phones += (phones.empty() ? "" : " - ") + r.shop_phone2;
  if (!phones.empty()) s.line(phones);
  s.line(rule(w));

  s.raw(cmd::ALIGN_L);
  // The receipt number line always prints, even with an empty doc_no; the other header rows are
  // skipped when their value is empty.
  s.line(row(l.receipt, r.doc_no, w));
  if (!r.doc_date.empty()) s.line(row(l.date, r.doc_date, w));
  if (!r.customer_name.empty()) s.line(row(l.customer, r.customer_name, w));
  if (!r.cashier_name.empty()) s.line(row(l.cashier, r.cashier_name, w));
  s.line(rule(w));

  int i = 0;
  for (const auto& line : r.lines) {
    // Numbers the items from 1 and cuts the name to the column count so it stays on one line.
    s.line(cut_chars(std::to_string(++i) + ". " + line.name, static_cast<std::size_t>(w)));
    // The quantity, unit and price line is indented three spaces; row() then puts the line total
    // at the right edge.
    std::string detail = rstrip("   " + qty(line.qty) + " " + line.uom + " x " + money(line.unit_price));
    s.line(row(detail, money(line.line_total), w));
  }
  s.line(rule(w));

  // Subtotal and discount appear only when there is a discount; otherwise the total stands alone.
  if (nonzero(r.discount)) {
    s.line(row(l.subtotal, money(r.subtotal), w));
    s.line(row(l.discount, "-" + money(r.discount), w));
  }
  // Only the total line is bold and double height; size and bold are reset right after, so
  // payments print normally.
  s.raw(cmd::BOLD_ON).raw(cmd::SIZE_DH);
  s.line(row(l.total, money(r.total) + " " + r.primary, w));
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF);

  for (const auto& p : r.payments) s.line(row(p.label, money(p.amount), w));
  if (nonzero(r.change)) s.line(row(l.change, money(r.change), w));
  if (nonzero(r.added_debt)) s.line(row(l.debt_added, money(r.added_debt), w));
  // Change, added debt and balance each print only when not zero; the balance carries the currency
  // code like the total.
  if (nonzero(r.customer_balance)) s.line(row(l.balance, money(r.customer_balance) + " " + r.primary, w));

  s.raw(cmd::LF).raw(cmd::ALIGN_C).line(l.powered_by);
  // The drawer kick, when asked for, comes before the cut bytes, which feed three lines before
  // cutting.
  if (r.drawer) s.raw(cmd::DRAWER_KICK);
  s.raw(cmd::CUT);
  return s.take();
}

// Prints the receipt's header style plus the paper width and the column count columns_for gives
// it, so a wrong width setting shows on the paper itself.
std::string build_test_page(const TestPage& t) {
  const Labels& l = t.labels;
  const int w = columns_for(t.width);
  std::vector<std::string_view> texts = {t.shop_name};
  for (std::string_view v : l.values()) texts.push_back(v);
  const CodePage page = choose_code_page(texts);

  Stream s(page);
  s.raw(cmd::INIT).raw(code_page_selector(page)).raw(cmd::ALIGN_C);
  // Here only the shop name and the captions can switch the page to CP866; the "Quobanta" fallback
  // is plain ASCII.
  s.raw(cmd::BOLD_ON).raw(cmd::SIZE_2X).line(t.shop_name.empty() ? "Quobanta" : t.shop_name);
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF).line(l.test_title).line(rule(w));
  s.raw(cmd::ALIGN_L).line(l.test_body);
  s.line(std::to_string(t.width) + "mm / " + std::to_string(w) + " col");
  if (t.drawer) s.raw(cmd::DRAWER_KICK);
  s.raw(cmd::CUT);
  return s.take();
}

// Lone commands for opening the drawer or cutting without printing anything.
std::string drawer_bytes() { return std::string(cmd::DRAWER_KICK); }
std::string cut_bytes() { return std::string(cmd::CUT); }

}  // namespace qb::escpos
