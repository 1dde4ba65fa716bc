/*
 * Text helpers for receipts. Every routine decodes UTF-8 to code points first, so widths, cuts and
 * tests work on characters, not bytes. plain() is shared by transliterate() and encode(): letters
 * with an ASCII form are replaced by it, line breaks and tabs become spaces, other controls '?',
 * and encode_char then maps each result to one code-page byte. money() and qty() format numbers,
 * and row() and rule() build lines of a fixed column count.
 */
#include "escpos/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "escpos/utf8.h"

namespace qb::escpos {

// A stray byte decodes to one U+FFFD, so it counts as one character.
std::size_t char_count(std::string_view utf8) { return decode_utf8(utf8).size(); }

std::string cut_chars(std::string_view utf8, std::size_t chars) {
  std::u32string text = decode_utf8(utf8);
  // Text that already fits is returned byte for byte, invalid bytes included. Cut text is
  // re-encoded, so its invalid bytes come back as U+FFFD.
  if (text.size() <= chars) return std::string(utf8);
  text.resize(chars);
  return encode_utf8(text);
}

bool has_cyrillic(std::string_view utf8) {
  for (char32_t c : decode_utf8(utf8))
    if (c >= 0x0400 && c <= 0x04FF) return true;
  return false;
}

namespace {

// The letters of Turkmen (and its neighbours) that the printer tables lack, and typography.
const char* plain_form(char32_t c) {
  switch (c) {
    case U'ä': return "a";
    case U'Ä': return "A";
    case U'ö': return "o";
    case U'Ö': return "O";
    case U'ü': return "u";
    case U'Ü': return "U";
    case U'ç': return "c";
    case U'Ç': return "C";
    case U'ň': return "n";
    case U'Ň': return "N";
    case U'ş': return "s";
    case U'Ş': return "S";
    case U'ž': return "z";
    case U'Ž': return "Z";
    case U'ý': return "y";
    case U'Ý': return "Y";
    case U'ğ': return "g";
    case U'Ğ': return "G";
    case U'ı': return "i";
    case U'İ': return "I";
    case U'ð': return "d";
    case U'Ð': return "D";
    case U'þ': return "t";
    case U'Þ': return "T";
    case U'\u2014':  // em dash
    case U'\u2013':  // en dash
    case U'\u00B7':  // middle dot
      return "-";
    case U'\u2019':
    case U'\u2018':
      return "'";
    case U'\u201C':
    case U'\u201D':
      return "\"";
    case U'\u2026': return "...";
    case U'\u2116': return "No";
    default: return nullptr;
  }
}

// C0 controls, DEL and the C1 range 0x80..0x9F.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// Line breaks and tabs inside a text keep its width as a space; any other control is shown.
char32_t harmless(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
      return U' ';
    default:
      return U'?';
  }
}

std::u32string plain(std::string_view utf8) {
  std::u32string out;
  for (char32_t c : decode_utf8(utf8)) {
    if (const char* p = plain_form(c)) {
      // Some forms span several characters: U+2026 becomes three dots, U+2116 becomes "No".
      for (; *p; ++p) out.push_back(static_cast<char32_t>(*p));
    } else if (is_control(c)) {
      out.push_back(harmless(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string transliterate(std::string_view utf8) { return encode_utf8(plain(utf8)); }

std::string encode(std::string_view utf8, CodePage page) {
  std::string out;
  for (char32_t c : plain(utf8)) out.push_back(static_cast<char>(encode_char(c, page)));
  return out;
}

std::string money(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Round the shortest decimal form, as typed, not the binary value: 2.675 gives 2.68.
  char buf[512];
  // Fixed format with no precision gives the shortest decimal that reads back as the same double,
  // so 2.675 yields "2.675", not its longer binary expansion.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.erase(0, 1);
  auto dot = s.find('.');
  std::string whole = dot == std::string::npos ? s : s.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  // The fraction is padded to three digits, and the third decides rounding. For "2.675": whole
  // "2", frac "675", digits "267"; '5' rounds up to "268", giving "2.68".
  frac.resize(3, '0');
  std::string digits = whole + frac.substr(0, 2);
  if (frac[2] >= '5') {
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i];
  }
  // For -0.004, digits round to "000", so the sign is dropped.
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;  // no "-0.00"
  whole = digits.substr(0, digits.size() - 2);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before each group of three counted from the right: "1234567" gives "1,234,567".
    if (i && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  return (negative ? "-" : "") + grouped + "." + digits.substr(digits.size() - 2);
}

std::string qty(double v) {
  // to_chars would write "-0" for negative zero.
  if (v == 0) return "0";  // also -0
  char buf[64];
  // General format with six significant digits: 0.125 gives "0.125", 1234567 gives "1.23457e+06".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

int columns_for(int width_mm) { return width_mm == 58 ? 32 : 48; }

std::string row(std::string_view left, std::string_view right, int columns) {
  std::u32string l = decode_utf8(left);
  const long long w = columns;
  const long long r = static_cast<long long>(char_count(right));
  // Signed 64-bit, so an overlong line gives a negative gap instead of wrapping around.
  long long gap = w - static_cast<long long>(l.size()) - r;
  if (gap < 1) {
    // The left text is cut to leave at least one space. With 32 columns and right "1,234.50" (8),
    // at most 23 left characters stay. If the right text alone fills the width, the left goes and
    // the gap is 0, so the line is longer than `columns`.
    long long keep = std::max(0LL, w - r - 1);
    if (static_cast<long long>(l.size()) > keep) l.resize(static_cast<std::size_t>(keep));
    gap = std::max(0LL, w - static_cast<long long>(l.size()) - r);
  }
  return encode_utf8(l) + std::string(static_cast<std::size_t>(gap), ' ') + std::string(right);
}

// Zero or negative widths give an empty rule.
std::string rule(int columns) { return std::string(static_cast<std::size_t>(std::max(columns, 0)), '-'); }

}  // namespace qb::escpos
