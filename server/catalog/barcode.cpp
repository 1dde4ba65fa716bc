/*
 * Draws item-label barcodes as inline SVG. barcode_svg checks the value with code128_encodable,
 * has the zint library encode it as Code 128 into a vector drawing, and rescales that drawing's
 * bar rectangles from zint's own units to millimetres, using a fixed module width and quiet zone.
 * Any value or step that fails falls back to the plain-text drawing from text_svg.
 */
#include "catalog/barcode.h"

#include <zint.h>

#include <cstdio>
#include <memory>

#include "frame/text.h"

namespace qb {

namespace {

constexpr double kModuleMm = 0.3;
constexpr double kQuietMm = 1.0;

// Formats to three decimals, then drops trailing zeros and a bare point: 1.5 gives "1.500", then
// "1.5"; 2 gives "2". This keeps the SVG attributes short.
std::string mm(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string text_svg(std::string_view value) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 30\"><text x=\"0\" y=\"20\" "
         "font-family=\"monospace\" font-size=\"14\">" +
         html_escape(value) + "</text></svg>";
}

struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

bool code128_encodable(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string barcode_svg(std::string_view value, double bar_height) {
  if (!code128_encodable(value)) return text_svg(value);
  // The deleter frees the symbol on every return below, including each fallback.
  std::unique_ptr<zint_symbol, SymbolDeleter> sym(ZBarcode_Create());
  if (!sym) return text_svg(value);
  sym->symbology = BARCODE_CODE128;
  sym->input_mode = UNICODE_MODE;
  sym->show_hrt = 0;
  // zint adds no margins, so the only quiet zone is the kQuietMm this code adds on each side.
  sym->output_options |= BARCODE_NO_QUIET_ZONES;
  const int rc = ZBarcode_Encode_and_Buffer_Vector(sym.get(), reinterpret_cast<const unsigned char*>(value.data()),
                                                   static_cast<int>(value.size()), 0);
  if (rc >= ZINT_ERROR || !sym->vector || sym->width <= 0) return text_svg(value);

  // The library's units are its own: one module is the drawing's width over the symbol's modules.
  const double unit = sym->vector->width / sym->width;
  // Example: a 68-module symbol gives 2 × 1.0 + 68 × 0.3 = 22.4 mm of view box width.
  const double width = 2 * kQuietMm + sym->width * kModuleMm;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + mm(width) + " " + mm(bar_height) +
                    "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"" +
                    html_escape(value) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>";
  for (const zint_vector_rect* r = sym->vector->rectangles; r; r = r->next) {
    // Only rectangles whose colour is -1 become bars; all others are skipped.
    if (r->colour != -1) continue;
    // x over unit is the bar's module offset; times 0.3 plus the 1.0 mm zone places it, so a bar
    // at module 4 starts at 2.2 mm.
    svg += "<rect x=\"" + mm(kQuietMm + r->x / unit * kModuleMm) + "\" y=\"0\" width=\"" +
           mm(r->width / unit * kModuleMm) + "\" height=\"" + mm(bar_height) + "\"/>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace qb
