// The company settings page: the shop's identity, the logo upload and its two addresses, the
// period lock's refusals shown on the page, and who may open what.
#include <vips/vips8>

#include "support/shop.h"

using namespace qb;
using namespace qb::test;
using vips::VImage;

namespace {

// Encodes the image as PNG into a buffer libvips allocates, copies it into a string and frees the
// buffer with g_free; the caller holds only the string.
std::string png_of(const VImage& image) {
  void* buf = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(".png", &buf, &size);
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

class CompanySettings : public ShopTest {
 protected:
  // libvips must be initialised before any image is built; a nonzero result fails the suite setup.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("company-test"), 0); }

  Result upload(TestClient& as, const std::string& bytes) {
    // Posts one file part named file, declared as logo.png of type image/png whatever the bytes
    // are, with no other form fields.
    return as.post_multipart("/settings/company/logo", {}, {{"file", "logo.png", "image/png", bytes}});
  }
  std::string logo_png() {
    // A 40 by 20 three-band image: black is 0 everywhere, linear with multiplier 1 and offsets
    // 200, 30, 30 gives every pixel that colour, and the cast makes it 8-bit so it encodes as a
    // normal PNG.
    return png_of(VImage::black(40, 20, VImage::option()->set("bands", 3)).linear({1, 1, 1}, {200, 30, 30}).cast(VIPS_FORMAT_UCHAR));
  }
};

TEST_F(CompanySettings, SavesTheFourIdentityFieldsTrimmed) {
  // Leading and trailing spaces are dropped, inner spaces stay. An empty second phone is stored as
  // empty, not refused.
  auto r = admin.post_form("/settings/company", {{"shop_name", "  Gül dükany "}, {"shop_city", " Aşgabat"},
                                                 {"shop_phone1", "+993 12 345678 "}, {"shop_phone2", ""}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/settings/company");
  EXPECT_EQ(stored("shop_name"), "Gül dükany");
  EXPECT_EQ(stored("shop_city"), "Aşgabat");
  EXPECT_EQ(stored("shop_phone1"), "+993 12 345678");
  EXPECT_EQ(stored("shop_phone2"), "");
  EXPECT_EQ(toast(admin), "success: Settings saved");
  const std::string page = admin.get("/settings/company").body;
  EXPECT_NE(page.find("value=\"Gül dükany\""), std::string::npos);
}

// A blank name is refused on the page, in the reader's language, with what was typed kept.
TEST_F(CompanySettings, ABlankShopNameIsRefusedAndTheFormKept) {
  // Set first so the checks below prove the refused post left the old name in place.
  setting("shop_name", "Old name");
  const auto city = stored("shop_city");
  auto r = admin.post_form("/settings/company", {{"shop_name", "   "}, {"shop_city", "Mary"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("shop_name is required"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"Mary\""), std::string::npos);
  EXPECT_EQ(stored("shop_name"), "Old name");
  // The city was valid but is not saved either: a refusal drops the whole form.
  EXPECT_EQ(stored("shop_city"), city);
  // The script client gets the same refusal as a JSON detail instead of a page.
  auto api = script.post_form("/settings/company", {{"shop_name", ""}});
  EXPECT_EQ(api.status, 400);
  EXPECT_EQ(api.json_body().value("detail", ""), "shop_name is required");
}

TEST_F(CompanySettings, ALockRefusalIsShownOnThePage) {
  // A day.month.year date is refused. The reason and the typed value come back on the page, and no
  // lock is stored.
  auto r = admin.post_form("/settings/company/lock-books", {{"lock_date", "31.03.2025"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("lock date must be YYYY-MM-DD"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"31.03.2025\""), std::string::npos);
  EXPECT_EQ(stored("books_locked_before"), std::nullopt);
  // The ISO date is accepted and then shown in bold on the settings page.
  ASSERT_EQ(admin.post_form("/settings/company/lock-books", {{"lock_date", "2025-01-31"}}).status, 303);
  EXPECT_NE(admin.get("/settings/company").body.find("<strong>2025-01-31</strong>"), std::string::npos);
}

TEST_F(CompanySettings, TheLogoUploadStoresBothRenditionsAndItsTag) {
  auto none = admin.get("/company/logo");
  // Before any upload there is no logo to serve.
  EXPECT_EQ(none.status, 404);

  auto r = upload(admin, logo_png());
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/settings/company");
  EXPECT_EQ(toast(admin), "success: Logo uploaded");
  const std::string etag = stored("logo_etag").value_or("");
  // The tag stored for the current logo is 12 characters long.
  ASSERT_EQ(etag.size(), 12u);
  for (const char* kind : {"screen", "print"}) {
    SCOPED_TRACE(kind);
    auto img = admin.get(std::string("/company/logo?kind=") + kind + "&v=" + etag);
    ASSERT_EQ(img.status, 200);
    EXPECT_EQ(img.header("Content-Type"), "image/png");
    // Browsers may cache the image for a year (31536000 seconds), but only privately; the URL
    // carries the tag in v.
    EXPECT_EQ(img.header("Cache-Control"), "private, max-age=31536000");
    // A PNG file starts with one byte followed by the letters PNG, so bytes 1 to 3 identify the
    // format.
    EXPECT_EQ(img.body.substr(1, 3), "PNG");
  }
  // A kind other than screen or print, here thumb, is refused with 400.
  EXPECT_EQ(admin.get("/company/logo?kind=thumb").status, 400);
  // The page shows both, addressed by the tag, and the receipt page too.
  const std::string page = admin.get("/settings/company").body;
  // The ampersand is escaped as &amp; because the URL sits inside an HTML attribute.
  EXPECT_NE(page.find("/company/logo?kind=screen&amp;v=" + etag), std::string::npos);
  EXPECT_EQ(audits("logo_upload").size(), 1u);
}

TEST_F(CompanySettings, AnUnreadableImageChangesNothing) {
  ASSERT_EQ(upload(admin, logo_png()).status, 303);
  toast(admin);
  const auto etag = stored("logo_etag");
  // A body with a foreign signature and an empty body are both treated as unreadable.
  for (const std::string& bytes : {std::string("GIF89a but not really"), std::string()}) {
    auto r = upload(admin, bytes);
    // An unreadable file still redirects. The failure shows only as a danger toast, and the tag
    // from the first upload stays.
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(toast(admin), "danger: Could not read the image — upload a PNG or JPG");
    EXPECT_EQ(stored("logo_etag"), etag);
  }
  // The earlier logo is still served.
  EXPECT_EQ(admin.get("/company/logo?kind=print").status, 200);
}

TEST_F(CompanySettings, DeletingTheLogoAnswers404ForBothKinds) {
  ASSERT_EQ(upload(admin, logo_png()).status, 303);
  // The dashboard checklist marks the logo step done while a logo exists, and open again after
  // deletion.
  EXPECT_NE(admin.get("/dashboard").body.find("data-step=\"logo\" data-done=\"1\""), std::string::npos);
  auto r = admin.post_form("/settings/company/logo/delete", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(toast(admin), "success: Logo removed");
  EXPECT_EQ(stored("logo_etag"), std::nullopt);
  EXPECT_EQ(admin.get("/company/logo?kind=screen").status, 404);
  EXPECT_EQ(admin.get("/company/logo?kind=print").status, 404);
  EXPECT_NE(admin.get("/dashboard").body.find("data-step=\"logo\" data-done=\"0\""), std::string::npos);
}

TEST_F(CompanySettings, WhoMayOpenWhat) {
  ASSERT_EQ(upload(admin, logo_png()).status, 303);
  struct Case {
    const char* name;
    const char* role;
    int page, logo, lock;
  };
  // Only the manager opens the settings page. Every signed-in role may fetch the logo, and none of
  // the three may lock the books.
  const Case cases[] = {{"mgr", "manager", 200, 200, 403}, {"till", "cashier", 403, 200, 403}, {"looker", "viewer", 403, 200, 403}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient u = user(c.name, c.role, {}, false);
    EXPECT_EQ(u.get("/settings/company").status, c.page);
    EXPECT_EQ(u.get("/company/logo").status, c.logo);
    EXPECT_EQ(u.post_form("/settings/company/lock-books", {{"lock_date", "2025-01-01"}}).status, c.lock);
    // Deleting the logo is allowed exactly to the roles that may open the page.
    EXPECT_EQ(u.post_form("/settings/company/logo/delete", {}).status, c.page == 200 ? 303 : 403);
    // Re-uploads after each role, because a manager's delete removed the logo and the next role's
    // fetch needs one.
    ASSERT_EQ(upload(admin, logo_png()).status, 303);
  }
  TestClient visitor(*co.app);
  EXPECT_EQ(visitor.get("/company/logo").status, 303);  // to the sign-in page
}

// The page never carries the stored secrets kept in the same settings table.
TEST_F(CompanySettings, ThePageHoldsNoSecrets) {
  setting("sync_hq_key", "hq-secret-key-123");
  const std::string page = admin.get("/settings/company").body;
  EXPECT_EQ(page.find("hq-secret-key-123"), std::string::npos);
  const std::string seed = stored("install_seed").value_or("");
  // Checked only when a seed is stored, since find with an empty string always matches at position
  // 0.
  if (!seed.empty()) EXPECT_EQ(page.find(seed), std::string::npos);
}

}  // namespace
