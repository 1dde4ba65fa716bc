// Text for the printer head: UTF-8 in, one single-byte code page out, laid out in fixed columns.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qb::escpos {

// The two character tables the encoder uses: CP866 covers Russian, CP437 Latin.
enum class CodePage { cp437, cp866 };

// Characters (code points) in UTF-8 text; an invalid byte counts as one character.
std::size_t char_count(std::string_view utf8);

// The first `chars` characters of the text (all of it when shorter).
std::string cut_chars(std::string_view utf8, std::size_t chars);

// True when the text holds any character of the Cyrillic block (U+0400..U+04FF).
bool has_cyrillic(std::string_view utf8);

// Turkmen and typographic letters to plain ASCII, control characters made harmless: a name
// must never smuggle printer commands (ESC, GS, LF...) into the stream. Result is UTF-8.
std::string transliterate(std::string_view utf8);

// Transliterates, then encodes in the code page; a character the table lacks becomes '?'.
std::string encode(std::string_view utf8, CodePage page);

// Amounts: thousands separated by ",", exactly two decimals, half away from zero ("1,234.50").
std::string money(double v);
// Quantities: at most six significant digits, no trailing zeros ("2", "0.125", "1.23457e+06").
std::string qty(double v);

// Paper width in mm to printable columns: 58 mm gives 32, anything else 48.
int columns_for(int width_mm);

// One line of `columns` characters, `left` flush left, `right` flush right. The left text gives
// way to the right one; the right text (an amount) is never cut. Widths count characters.
std::string row(std::string_view left, std::string_view right, int columns);

// A rule of dashes across the paper.
std::string rule(int columns);

}  // namespace qb::escpos
