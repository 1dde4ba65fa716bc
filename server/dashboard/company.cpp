// The company settings page: identity, logo, the period lock and the cards other parts keep here
// (receipt printer, replenishment).
#include <algorithm>

#include "access/access.h"
#include "dashboard/dashboard.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "receipts/logo.h"
#include "receipts/receipts.h"
#include "sync/sync.h"

namespace qb {

namespace {

// The identity keys that company_save writes. books_locked_before and logo_etag are read for
// display but are never written by this page.
constexpr const char* kIdentity[] = {"shop_name", "shop_city", "shop_phone1", "shop_phone2"};

json company_view(Context& ctx) {
  Db db = ctx.connect();
  // Only what the page shows: secrets kept in the same table never reach a template.
  json shop = json::object();
  // A key with no stored setting is left out of "shop" instead of being set to empty, so the
  // template has to handle missing keys.
  for (const char* key : {"shop_name", "shop_city", "shop_phone1", "shop_phone2", "books_locked_before", "logo_etag"})
    if (auto v = get_setting(db, key)) shop[key] = *v;
  // The printer card's data is the base object, and title, shop, sync and replen are set on top of
  // it, so any key of the same name from that card is overwritten.
  json data = printer_card_view(ctx, db);
  const ReplenishConfig replen = replenish_config(db);
  data["title"] = ctx.t("set.company");
  data["shop"] = shop;
  data["sync"] = sync_card_view(ctx, db)["sync"];
  data["replen"] = {{"velocity_days", std::to_string(replen.velocity_days)},
                    {"cover_days", std::to_string(replen.cover_default)}};
  // Asks the router whether this user may post to those routes, so the buttons follow the same
  // role rules the routes are registered with below (lock-books needs ADMIN_ONLY).
  data["can_lock"] = ctx.app.router().permits("POST", "/settings/company/lock-books", ctx.user());
  data["can_replen"] = ctx.app.router().permits("POST", "/settings/replenish", ctx.user());
  return data;
}

Response company_page(Context& ctx) { return ctx.render("settings_company.html", company_view(ctx)); }

// All four identity fields are trimmed and only shop_name is required; the others are stored even
// when empty. The writes and the audit entry share one transaction, so a refusal or a failure
// before commit stores nothing, and form_page re-renders with company_view.
Response company_save(Context& ctx) {
  return ctx.form_page("settings_company.html", [&] { return company_view(ctx); }, [&] {
    std::map<std::string, std::string> values;
    for (const char* key : kIdentity) values[key] = trim(ctx.form_or(key, ""));
    if (values["shop_name"].empty()) throw ctx.refusal(400, "set.err_shop_name");
    Db db = ctx.connect();
    Tx tx(db);
    for (const auto& [key, value] : values) set_setting(db, key, value);
    audit_action(db, ctx, "settings_company", "app_setting", 0, values["shop_name"]);
    tx.commit();
    ctx.flash(ctx.t("set.saved"));
    return Response::redirect("/settings/company");
  });
}

Response lock_books_form(Context& ctx) {
  return ctx.form_page("settings_company.html", [&] { return company_view(ctx); },
                       [&] { return lock_books(ctx); });
}

// If several files are posted, the last one whose field is "file" is used. A missing or empty
// upload and anything make_logo_renditions rejects as LogoUnreadable end in a danger flash and the
// same redirect, not an error status; other exceptions pass through.
Response logo_upload(Context& ctx) {
  const UploadedFile* upload = nullptr;
  for (const auto& f : ctx.req.files)
    if (f.field == "file") upload = &f;
  try {
    if (!upload || upload->content.empty()) throw LogoUnreadable();
    const LogoRenditions logo = make_logo_renditions(upload->content);
    Db db = ctx.connect();
    Tx tx(db);
    store_logo(db, logo);
    audit_action(db, ctx, "logo_upload", "company_logo", 0, logo.etag);
    tx.commit();
    ctx.flash(ctx.t("set.logo_saved"));
  } catch (const LogoUnreadable&) {
    ctx.flash(ctx.t("set.logo_bad"), "danger");
  }
  return Response::redirect("/settings/company");
}

Response logo_delete(Context& ctx) {
  Db db = ctx.connect();
  Tx tx(db);
  delete_logo(db);
  audit_action(db, ctx, "logo_delete", "company_logo", 0, "");
  tx.commit();
  ctx.flash(ctx.t("set.logo_removed"));
  return Response::redirect("/settings/company");
}

Response logo_image(Context& ctx) {
  const std::string kind = ctx.query_or("kind", "screen");
  // The kind is checked before any database work, so a bad value costs no connection.
  if (kind != "screen" && kind != "print") throw HttpError(400, "kind must be screen or print");
  std::optional<std::string> png;
  {
    // The connection lives only inside this block, so it is closed before the response is built.
    Db db = ctx.connect();
    png = load_logo(db, kind);
  }
  if (!png) throw HttpError(404, "No logo");
  Response r;
  r.body = std::move(*png);
  r.content_type = "image/png";
  // Pages ask with the logo's version tag, so a new logo is a new address.
  r.headers.emplace("Cache-Control", "private, max-age=31536000");
  return r;
}

}  // namespace

void install_dashboard(App& app) {
  Router& r = app.router();
  r.get("/settings/company", company_page, {role(MANAGEMENT)});
  r.post("/settings/company", company_save, {role(MANAGEMENT)});
  r.post("/settings/company/lock-books", lock_books_form, {role(ADMIN_ONLY)});
  r.post("/settings/company/logo", logo_upload, {role(MANAGEMENT)});
  r.post("/settings/company/logo/delete", logo_delete, {role(MANAGEMENT)});
  r.get("/company/logo", logo_image, {signed_in()});
  // The dashboard and first-run routes go onto the same router.
  install_home(r);
}

}  // namespace qb
