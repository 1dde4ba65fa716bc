// The logo's two renditions from real image files, the dithering, the printer's raster commands
// and the logo on a printed receipt.
#include <vips/vips8>

#include "escpos/helpers.h"
#include "escpos/receipt.h"
#include "receipts/logo.h"
#include "receipts_fixture.h"

using namespace qb;
using namespace qb::test;
using vips::VImage;

namespace {

std::string encode(const VImage& image, const char* suffix) {
  void* buf = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(suffix, &buf, &size);
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

VImage decode(const std::string& bytes) { return VImage::new_from_buffer(bytes.data(), bytes.size(), ""); }

std::vector<double> pixel(const VImage& image, int x, int y) { return image.getpoint(x, y); }

class LogoRenditionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("logo-test"), 0); }
};

// A phone photo stored on its side with the camera's "turn right" note: 3000 x 4000 pixels that
// show as 4000 x 3000. The red corner stored bottom left belongs top left.
TEST_F(LogoRenditionsTest, TheTurnedPhotoComesOutTheRightWayUp) {
  VImage stored = VImage::black(3000, 4000, VImage::option()->set("bands", 3)).linear({1, 1, 1}, {0, 0, 255})
                      .cast(VIPS_FORMAT_UCHAR).copy_memory();
  stored.draw_rect({255, 0, 0}, 0, 3500, 500, 500, VImage::option()->set("fill", true));
  stored = stored.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  stored.set("orientation", 6);
  const LogoRenditions logo = make_logo_renditions(encode(stored, ".jpg[Q=90]"));

  const VImage screen = decode(logo.screen_png), print = decode(logo.print_png);
  EXPECT_EQ(std::make_pair(screen.width(), screen.height()), std::make_pair(512, 384));
  EXPECT_EQ(screen.bands(), 4);
  const auto corner = pixel(screen, 10, 10), far = pixel(screen, 500, 370);
  EXPECT_GT(corner[0], 200);  // red where the photo's top left is
  EXPECT_LT(corner[2], 60);
  EXPECT_GT(far[2], 200);  // blue elsewhere
  EXPECT_EQ(std::make_pair(print.width(), print.height()), std::make_pair(576, 432));
  EXPECT_EQ(print.bands(), 1);
  EXPECT_EQ(logo.etag.size(), 12u);
  EXPECT_EQ(logo.etag.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A small transparent PNG keeps its size and its transparency on screen, and prints on white.
TEST_F(LogoRenditionsTest, ASmallTransparentPngPrintsOnWhite) {
  VImage clear = VImage::black(300, 100, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR).copy_memory();
  clear.draw_rect({0, 0, 0, 255}, 100, 30, 100, 40, VImage::option()->set("fill", true));
  clear = clear.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const LogoRenditions logo = make_logo_renditions(encode(clear, ".png"));

  const VImage screen = decode(logo.screen_png), print = decode(logo.print_png);
  EXPECT_EQ(std::make_pair(screen.width(), screen.height()), std::make_pair(300, 100));
  EXPECT_EQ(pixel(screen, 5, 5)[3], 0);  // still transparent
  EXPECT_EQ(pixel(screen, 150, 50)[3], 255);
  EXPECT_EQ(std::make_pair(print.width(), print.height()), std::make_pair(300, 100));
  EXPECT_EQ(pixel(print, 5, 5)[0], 255);  // the clear part prints white, not black
  EXPECT_EQ(pixel(print, 290, 95)[0], 255);
  EXPECT_EQ(pixel(print, 150, 50)[0], 0);  // the black box stays black
}

TEST_F(LogoRenditionsTest, RefusesWhatItCannotReadWhole) {
  const std::string jpeg = encode(VImage::black(400, 300, VImage::option()->set("bands", 3)).linear({1, 1, 1}, {90, 140, 30}).cast(VIPS_FORMAT_UCHAR), ".jpg");
  const std::pair<const char*, std::string> cases[] = {
      {"nothing", ""},
      {"not an image", "%PDF-1.4 hello"},
      {"a truncated photo", jpeg.substr(0, jpeg.size() / 2)},
      // 50 million pixels, a one-bit PNG that is small on disk.
      {"too many pixels", encode(VImage::black(10000, 5000), ".png[bitdepth=1]")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(make_logo_renditions(bytes), LogoUnreadable);
  }
  EXPECT_NO_THROW(make_logo_renditions(jpeg));
}

TEST(Dither, FloydSteinbergSpreadsTheError) {
  // Mid-grey alternates; the error of each dot is carried right and down.
  EXPECT_EQ(dither_floyd_steinberg({128, 128, 128, 128}, 4, 1), (std::vector<std::uint8_t>{255, 0, 255, 0}));
  EXPECT_EQ(dither_floyd_steinberg(std::vector<std::uint8_t>(12, 0), 4, 3), std::vector<std::uint8_t>(12, 0));
  EXPECT_EQ(dither_floyd_steinberg(std::vector<std::uint8_t>(12, 255), 4, 3), std::vector<std::uint8_t>(12, 255));
  // A field of grey keeps its brightness as the share of white dots.
  for (const int grey : {64, 128, 191}) {
    SCOPED_TRACE(grey);
    const auto dots = dither_floyd_steinberg(std::vector<std::uint8_t>(64 * 64, static_cast<std::uint8_t>(grey)), 64, 64);
    const double white = static_cast<double>(std::count(dots.begin(), dots.end(), 255)) / dots.size();
    EXPECT_NEAR(white, grey / 255.0, 0.02);
  }
}

TEST(Raster, GsV0BytesOfASmallPicture) {
  // 10 dots by 2 rows: two bytes a row, the leftmost dot in the high bit.
  escpos::Raster picture{10, 2, std::string("\xC0\x40\x01\x80", 4)};
  EXPECT_EQ(escpos::test::to_hex(escpos::raster_bytes(picture)), "1D 76 30 00 02 00 02 00 C0 40 01 80 0A");
  EXPECT_EQ(escpos::raster_bytes({}), "");
  EXPECT_EQ(escpos::raster_bytes({8, 3, "\x01"}), "");  // fewer bytes than the size says: nothing

  // Taller than one band: 300 rows go as 255 and 45.
  escpos::Raster tall{8, 300, std::string(300, '\xff')};
  const std::string bytes = escpos::raster_bytes(tall);
  ASSERT_EQ(bytes.size(), 8u + 255 + 8 + 45 + 1);
  EXPECT_EQ(escpos::test::to_hex(bytes.substr(0, 8)), "1D 76 30 00 01 00 FF 00");
  EXPECT_EQ(escpos::test::to_hex(bytes.substr(263, 8)), "1D 76 30 00 01 00 2D 00");
}

TEST(Raster, ShrinksToThePaper) {
  // 16 dots, every other one black, halved: every dot taken from an even column is black.
  escpos::Raster wide{16, 1, std::string("\xAA\xAA", 2)};
  const escpos::Raster half = escpos::fit_width(wide, 8);
  EXPECT_EQ(half.width, 8);
  EXPECT_EQ(half.height, 1);
  EXPECT_EQ(half.bits, std::string("\xFF", 1));
  EXPECT_EQ(escpos::fit_width(wide, 576).bits, wide.bits);  // fits already
  EXPECT_EQ(escpos::dots_for(58), 384);
  EXPECT_EQ(escpos::dots_for(80), 576);
}

class ThermalLogo : public ReceiptsTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("logo-test"), 0); }
  FakePrinter printer;
};

// With a logo the receipt starts with it, centred, before the shop's name; without one it does not.
TEST_F(ThermalLogo, TheReceiptPrintsTheLogoFirst) {
  thermal_to(printer.target());
  const int64_t tea = item("TEA", "Tea", "pcs");
  stock(tea, 5, 1);
  const int64_t sid = sell(cart({line(tea, 1, 3)}, {tender("cash", 3, cash)}, walk_in));
  const std::string url = "/receipt/" + std::to_string(sid) + "/print-thermal";
  ASSERT_EQ(admin.post_json(url, json::object()).status, 200);

  // A 16 x 2 logo: a black left half on the first row, white below.
  VImage img = VImage::black(16, 2).linear({1}, {255}).cast(VIPS_FORMAT_UCHAR).copy_memory();
  img.draw_rect({0}, 0, 0, 8, 1, VImage::option()->set("fill", true));
  {
    Db d = db();
    store_logo(d, make_logo_renditions(encode(img.cast(VIPS_FORMAT_UCHAR), ".png")));
  }
  ASSERT_EQ(admin.post_json(url, json::object()).status, 200);
  const auto jobs = printer.jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  const std::string logo_bytes = std::string("\x1b\x61\x01", 3) + std::string("\x1d\x76\x30\x00\x02\x00\x02\x00\xff\x00\x00\x00\x0a", 13);
  EXPECT_EQ(jobs[0].find("\x1d\x76\x30"), std::string::npos);
  const auto at = jobs[1].find(logo_bytes);
  ASSERT_NE(at, std::string::npos) << escpos::test::to_hex(jobs[1].substr(0, 40));
  EXPECT_EQ(at, 5u);  // straight after INIT and the code page
}

}  // namespace
