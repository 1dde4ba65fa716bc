/*
 * Turns an uploaded picture into two PNG renditions, keeps them in company_logo, and turns them
 * back into printer dots or a boxed screen image. make_logo_renditions decodes the whole file,
 * refuses oversized pictures, and makes a screen PNG within 512 × 512 plus a print PNG at most 576
 * dots wide, dithered to one bit, whose SHA-1 prefix becomes the etag. store_logo and delete_logo
 * write or remove both rows and the logo_etag setting together. logo_raster and logo_in_box read
 * the stored renditions back. Every path that decodes calls start_vips first.
 */
#include "receipts/logo.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "frame/crypto.h"

namespace qb {

namespace {

using vips::VError;
using vips::VImage;

// std::call_once runs the setup once even when first requests race. If VIPS_INIT throws, the flag
// stays unset and a later call retries.
void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quobanta")) throw std::runtime_error("the image library did not start");
    // Uploads are untrusted: only the well-kept loaders, and nothing kept between requests.
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
  });
}

// The picture the right way up, as 8-bit sRGB with an alpha band.
VImage rgba(const VImage& image) {
  VImage out = image.autorot().colourspace(VIPS_INTERPRETATION_sRGB);
  if (!out.has_alpha()) out = out.bandjoin_const({255});
  return out.cast(VIPS_FORMAT_UCHAR);
}

// Encodes with the suffix's format and options, for example ".png[bitdepth=1]". The glib-owned
// buffer is copied into the string and freed.
std::string png_bytes(const VImage& image, const char* suffix) {
  void* buf = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(suffix, &buf, &size);
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

// Raw band-interleaved bytes. For the one-band images passed here, that is one byte per pixel,
// row-major, as the dither and the raster loop index them.
std::vector<std::uint8_t> pixels(const VImage& image) {
  std::size_t size = 0;
  void* mem = image.write_to_memory(&size);
  std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(mem), static_cast<const std::uint8_t*>(mem) + size);
  g_free(mem);
  return out;
}

}  // namespace

// Thresholds at 128 and spreads each pixel's error 7/16 right, 3/16 below-left, 5/16 below and
// 1/16 below-right. Column x sits at slot x+1. Example: grey 100 with no carried error gives 1600
// < 2048, so black; err 100; the right neighbour receives 700 sixteenths.
std::vector<std::uint8_t> dither_floyd_steinberg(const std::vector<std::uint8_t>& grey, int width, int height) {
  std::vector<std::uint8_t> out(grey.size(), 255);
  // Errors carried to this row and the next, one slot of margin each side.
  std::vector<int> here(static_cast<std::size_t>(width) + 2, 0), next(static_cast<std::size_t>(width) + 2, 0);
  for (int y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      // Errors are kept in sixteenths, so the four shares add up exactly.
      const int value = std::clamp(grey[i] * 16 + here[x + 1], 0, 255 * 16);
      const int dot = value < 128 * 16 ? 0 : 255;
      out[i] = static_cast<std::uint8_t>(dot);
      const int err = (value - dot * 16) / 16;
      here[x + 2] += err * 7;
      next[x] += err * 3;
      next[x + 1] += err * 5;
      next[x + 2] += err * 1;
    }
    // The next row's collected errors become current; the old buffer is zeroed at the top of the
    // loop.
    std::swap(here, next);
  }
  return out;
}

LogoRenditions make_logo_renditions(std::string_view bytes) {
  start_vips();
  try {
    // Damage anywhere in the file is an error, not a grey band.
    VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                           VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    // The product is computed in long long so width × height cannot overflow int, and it is
    // checked before copy_memory decodes the pixels.
    if (static_cast<long long>(image.width()) * image.height() > LOGO_MAX_PIXELS) throw LogoUnreadable();
    const VImage upright = rgba(image).copy_memory();  // decoded whole once: a truncated file fails here

    LogoRenditions out;
    // Fits within 512 × 512 keeping proportions; VIPS_SIZE_DOWN leaves smaller pictures unchanged.
    const VImage screen = upright.thumbnail_image(
        512, VImage::option()->set("height", 512)->set("size", VIPS_SIZE_DOWN));
    out.screen_png = png_bytes(screen, ".png");

    // Transparent areas become white paper rather than black dots.
    VImage print = upright.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (print.width() > 576) {
      // Height for an exact width of 576, never below one row. Example: 1152 × 300 gives h 150,
      // scales 0.5 and 0.5. A 5760 × 4 strip rounds to 0 and is lifted to 1.
      const int h = std::max(1, static_cast<int>(std::lround(print.height() * 576.0 / print.width())));
      print = print.resize(576.0 / print.width(),
                           VImage::option()->set("vscale", static_cast<double>(h) / print.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    print = print.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0).cast(VIPS_FORMAT_UCHAR);
    const int w = print.width(), h = print.height();
    std::vector<std::uint8_t> dots = dither_floyd_steinberg(pixels(print), w, h);
    // new_from_memory does not copy, so dots stays alive in this scope while bw is encoded.
    const VImage bw = VImage::new_from_memory(dots.data(), dots.size(), w, h, 1, VIPS_FORMAT_UCHAR);
    out.print_png = png_bytes(bw, ".png[bitdepth=1]");
    out.etag = to_hex(sha1(out.print_png)).substr(0, 12);
    return out;
  } catch (const VError&) {
    throw LogoUnreadable();
  }
}

void ensure_logo_table(Db& db) {
  db.exec("CREATE TABLE IF NOT EXISTS company_logo (kind TEXT PRIMARY KEY, png BLOB NOT NULL, "
          "updated_at TEXT NOT NULL DEFAULT (datetime('now')))");
}

std::optional<std::string> load_logo(Db& db, std::string_view kind) {
  ensure_logo_table(db);
  SQLite::Statement q(db, "SELECT png FROM company_logo WHERE kind = ?");
  q.bind(1, std::string(kind));
  if (!q.executeStep()) return std::nullopt;
  const auto col = q.getColumn(0);
  // The blob is copied into the returned string.
  return std::string(static_cast<const char*>(col.getBlob()), static_cast<std::size_t>(col.getBytes()));
}

void store_logo(Db& db, const LogoRenditions& logo) {
  ensure_logo_table(db);
  SQLite::Statement up(db,
                       "INSERT INTO company_logo(kind, png, updated_at) VALUES(?, ?, datetime('now')) "
                       "ON CONFLICT(kind) DO UPDATE SET png = excluded.png, updated_at = excluded.updated_at");
  // One prepared upsert, reset and rebound for each kind, so each kind keeps a single row.
  for (const auto& [kind, png] : {std::pair<const char*, const std::string*>{"screen", &logo.screen_png},
                                  {"print", &logo.print_png}}) {
    up.reset();
    up.bind(1, kind);
    up.bind(2, png->data(), static_cast<int>(png->size()));
    up.exec();
  }
  set_setting(db, "logo_etag", logo.etag);
}

void delete_logo(Db& db) {
  ensure_logo_table(db);
  db.exec("DELETE FROM company_logo WHERE kind IN ('screen', 'print')");
  db.exec("DELETE FROM app_setting WHERE key = 'logo_etag'");
}

// A grey value below 128 sets a bit, most significant bit first. Rows are padded to whole bytes:
// width 100 gives 13 bytes per row. Pixel x = 9 sets 0x40 in byte 1.
escpos::Raster logo_raster(Db& db) {
  escpos::Raster out;
  const auto png = load_logo(db, "print");
  if (!png) return out;
  try {
    start_vips();
    VImage image = VImage::new_from_buffer(png->data(), png->size(), "");
    image = image.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0).cast(VIPS_FORMAT_UCHAR);
    const std::vector<std::uint8_t> px = pixels(image);
    out.width = image.width();
    out.height = image.height();
    const int row = (out.width + 7) / 8;
    out.bits.assign(static_cast<std::size_t>(row) * out.height, '\0');
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        if (px[static_cast<std::size_t>(y) * out.width + x] < 128)
          out.bits[static_cast<std::size_t>(y) * row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
  } catch (const std::exception&) {
    return {};  // a receipt prints without its logo rather than not at all
  }
  return out;
}

std::optional<std::string> logo_in_box(Db& db, int width, int height) {
  const auto png = load_logo(db, "screen");
  if (!png) return std::nullopt;
  try {
    start_vips();
    VImage image = rgba(VImage::new_from_buffer(png->data(), png->size(), ""));
    // The smaller ratio fits the whole picture. Example: 512 × 256 into 200 × 200 scales by
    // 0.390625 to 200 × 100 and is embedded 50 pixels down.
    const double scale = std::min(static_cast<double>(width) / image.width(), static_cast<double>(height) / image.height());
    image = image.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    // Rounding may leave a pixel too many; the canvas is exactly the box.
    image = image.crop(0, 0, std::min(image.width(), width), std::min(image.height(), height));
    image = image.embed((width - image.width()) / 2, (height - image.height()) / 2, width, height,
                        VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)->set("background", std::vector<double>{0, 0, 0, 0}));
    return png_bytes(image, ".png");
  } catch (const std::exception&) {
    // Clears the library's error buffer so this failure's message does not linger after a fallback
    // that raises nothing.
    vips_error_clear();
    return std::nullopt;  // the workbook keeps the product's tile
  }
}

}  // namespace qb
