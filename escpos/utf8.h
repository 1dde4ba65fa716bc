// UTF-8 in and out for the encoder's own use.
#pragma once
#include <string>
#include <string_view>

#include "escpos/text.h"

namespace qb::escpos {

// Invalid or truncated sequences, overlong forms and surrogates each become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

// The code-page byte for one character, '?' when the table lacks it.
unsigned char encode_char(char32_t c, CodePage page);

}  // namespace qb::escpos
