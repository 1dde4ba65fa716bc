// Routes of receipts: the receipt page, thermal printing, the printer settings and the test print.
#include "access/access.h"
#include "escpos/receipt.h"
#include "escpos/transport.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "receipts/internal.h"
#include "receipts/logo.h"

namespace qb {

namespace {

using namespace receipts;

// Sends the bytes where the settings say. A printer that cannot be reached is the shop's trouble,
// not the server's: 502 with the kind of failure and its message, and nothing is retried.
std::string send_to_printer(const std::string& bytes, const PrinterSettings& p) {
  try {
    return escpos::send(bytes, p.transport, p.target, escpos::kDefaultTimeout);
  } catch (const escpos::PrintError& e) {
    throw HttpError(502, e.detail());
  } catch (const std::exception& e) {
    throw HttpError(502, std::string("printer error: ") + e.what());
  }
}

Response receipt_page(Context& ctx) {
  const int64_t sale_id = ctx.path_int("sale_id");
  json data;
  PrinterSettings printer;
  {
    Db db = ctx.connect();
    auto sale = load_sale(db, sale_id);
    if (!sale) throw HttpError(404, "Sale not found");
    data = receipt_view(db, *sale, shop_identity(db), ctx.lang);
    printer = printer_settings(db);
  }
  data["printer_thermal"] = !ctx.config().cloud && printer.mode == "thermal";
  data["paper_mm"] = printer.width;
  data["auto_print"] = trim(ctx.query_or("auto_print")) == "1";
  return ctx.render("receipt.html", std::move(data));
}

Response print_thermal(Context& ctx) {
  if (ctx.config().cloud)
    throw HttpError(400, "Thermal printing runs on the shop machine (desktop mode), not in the cloud.");
  const int64_t sale_id = ctx.path_int("sale_id");
  std::string bytes;
  PrinterSettings printer;
  {
    // The connection closes before the printer is contacted: a slow printer holds no database.
    Db db = ctx.connect();
    printer = printer_settings(db);
    auto sale = load_sale(db, sale_id);
    if (!sale) throw HttpError(404, "Sale not found");
    escpos::Receipt receipt = thermal_receipt(*sale, shop_identity(db), printer, currency_config(db).primary, ctx.lang);
    receipt.logo = logo_raster(db);
    bytes = escpos::build_receipt(receipt);
  }
  const std::string via = send_to_printer(bytes, printer);
  return Response::json_body({{"printed", true}, {"via", via}});
}

// The printer card lives on the company settings page now; old links and bookmarks land there.
Response settings_page(Context& ctx) { return Response::redirect("/settings/company#printer", 303); }

Response settings_save(Context& ctx) {
  const std::string mode = clean_mode(ctx.form_or("printer_mode", "browser"));
  const std::string transport = clean_transport(ctx.form_or("printer_transport", "network"));
  const std::string target = trim(ctx.form_or("printer_target", ""));
  const std::string width = clean_width(ctx.form_or("printer_width", "80"));
  const std::string drawer = drawer_on(ctx.form_or("printer_drawer", "0")) ? "1" : "0";
  {
    Db db = ctx.connect();
    Tx tx(db);
    set_setting(db, "printer_mode", mode);
    set_setting(db, "printer_transport", transport);
    set_setting(db, "printer_target", target);
    set_setting(db, "printer_width", width);
    set_setting(db, "printer_drawer", drawer);
    tx.commit();
  }
  ctx.flash(ctx.t("set.saved"));
  // The printer card also sits on the company settings page: saving there goes back there.
  return Response::redirect("/settings/company#printer");
}

Response settings_test(Context& ctx) {
  if (ctx.config().cloud) throw HttpError(400, "Thermal printing is desktop-only.");
  std::string bytes;
  PrinterSettings printer;
  {
    Db db = ctx.connect();
    printer = printer_settings(db);
    escpos::TestPage page;
    page.shop_name = get_setting(db, "shop_name").value_or("Quobanta");
    page.width = printer.width == "58" ? 58 : 80;
    page.drawer = printer.drawer;
    page.labels = printed_labels(ctx.lang);
    bytes = escpos::build_test_page(page);
  }
  const std::string via = send_to_printer(bytes, printer);
  return Response::json_body({{"printed", true}, {"via", via}});
}

}  // namespace

void install_receipts(App& app) {
  Router& r = app.router();
  r.get("/receipt/{sale_id:int}", receipt_page, {signed_in(), sections({"sales"})});
  // Printing opens the cash drawer: only the roles that take money, and only with the till's section.
  r.post("/receipt/{sale_id:int}/print-thermal", print_thermal, {role(OPERATIONS), sections({"sales"})});
  r.get("/settings/printer", settings_page, {role(MANAGEMENT)});
  r.post("/settings/printer", settings_save, {role(MANAGEMENT)});
  r.post("/settings/printer/test", settings_test, {role(MANAGEMENT)});
}

}  // namespace qb
