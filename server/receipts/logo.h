// The company logo in its two renditions: a colour one for screens (PNG within 512 x 512) and a
// black-and-white one for thermal receipts (PNG at most 576 dots wide, Floyd-Steinberg dithered),
// stored in company_logo (rows `screen` and `print`) with the version tag `logo_etag`.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/receipt.h"
#include "frame/db.h"

namespace qb {

inline constexpr long long LOGO_MAX_PIXELS = 40000000;

// Not an image we can decode whole, or one of more than LOGO_MAX_PIXELS pixels.
struct LogoUnreadable : std::runtime_error {
  LogoUnreadable() : std::runtime_error("unreadable image") {}
};

struct LogoRenditions {
  std::string screen_png, print_png;
  std::string etag;  // first 12 hex characters of the SHA-1 of print_png
};
// The EXIF orientation applied; a smaller picture is never enlarged. Throws LogoUnreadable.
LogoRenditions make_logo_renditions(std::string_view bytes);

// 8-bit grey (0 black .. 255 white), row after row, to black (0) and white (255) by Floyd-Steinberg.
std::vector<std::uint8_t> dither_floyd_steinberg(const std::vector<std::uint8_t>& grey, int width, int height);

void ensure_logo_table(Db& db);
// The PNG bytes of `kind` ("screen" or "print"); none without a logo.
std::optional<std::string> load_logo(Db& db, std::string_view kind);
// Both renditions and logo_etag, replacing the previous ones (in the caller's transaction).
void store_logo(Db& db, const LogoRenditions& logo);
// Both renditions and logo_etag gone.
void delete_logo(Db& db);
// The receipt rendition as printer dots; empty without a logo or when it cannot be read.
escpos::Raster logo_raster(Db& db);
// The screen rendition fitted inside `width` x `height`, centred on a transparent canvas of exactly
// that size, as PNG; none without a logo or when it cannot be read.
std::optional<std::string> logo_in_box(Db& db, int width, int height);

}  // namespace qb
