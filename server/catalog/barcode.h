// Code 128 drawings for the printable item labels.
#pragma once
#include <string>
#include <string_view>

namespace qb {

// Whether a label can carry `value` as Code 128 that any scanner types back as it is: printable
// ASCII only (letters beyond it need extended modes scanners rarely type back), not empty.
bool code128_encodable(std::string_view value);

// An inline SVG fragment drawing `value` as Code 128: bars `bar_height` mm tall, modules 0.3 mm wide,
// a 1.0 mm quiet zone each side, no text under the bars. The outer element has a view box in mm and
// no width or height, so the page's style sheet sizes it. A value Code 128 cannot carry draws as
// plain text instead (view box 0 0 200 30).
std::string barcode_svg(std::string_view value, double bar_height = 10.0);

}  // namespace qb
