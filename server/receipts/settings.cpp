// The receipt printer's settings and the printers this machine knows.
#include "escpos/transport.h"
#include "frame/log.h"
#include "frame/text.h"
#include "receipts/internal.h"

namespace qb {

namespace receipts {

// Each cleaner trims and, where it matters, lowercases, then keeps only an allowed value and falls
// back to the default otherwise: " Thermal " gives "thermal", "usb" gives "network". Width must be
// exactly "58" after trimming, or it reads as "80".
std::string clean_mode(std::string_view v) {
  const std::string m = lower(trim(v));
  return m == "thermal" ? m : "browser";
}

std::string clean_transport(std::string_view v) {
  const std::string t = lower(trim(v));
  return (t == "windows" || t == "serial") ? t : "network";
}

std::string clean_width(std::string_view v) {
  const std::string w = trim(v);
  return w == "58" ? w : "80";
}

// Accepts the values a checkbox or a flag can send ("1", "on", "true", in any case); everything
// else, the empty string included, is off.
bool drawer_on(std::string_view v) {
  const std::string d = lower(trim(v));
  return d == "1" || d == "on" || d == "true";
}

}  // namespace receipts

// Stored values pass through the same cleaners, so a hand-edited row cannot yield an unknown mode
// or width. The drawer is on only for the exact stored "1", which is what the save route writes.
PrinterSettings printer_settings(Db& db) {
  using namespace receipts;
  PrinterSettings p;
  SQLite::Statement q(db,
                      "SELECT key, value FROM app_setting WHERE key IN ('printer_mode', 'printer_transport', "
                      "'printer_target', 'printer_width', 'printer_drawer')");
  while (q.executeStep()) {
    const std::string key = q.getColumn(0).getString();
    const std::string value = q.getColumn(1).isNull() ? std::string() : q.getColumn(1).getString();
    if (key == "printer_mode") p.mode = clean_mode(value);
    else if (key == "printer_transport") p.transport = clean_transport(value);
    else if (key == "printer_target") p.target = trim(value);
    else if (key == "printer_width") p.width = clean_width(value);
    else if (key == "printer_drawer") p.drawer = value == "1";
  }
  return p;
}

std::vector<std::string> installed_printers(const Config& cfg) {
  // In the cloud the spooler is the server's, not the shop's: nothing to offer.
  if (cfg.cloud) return {};
  try {
    return escpos::installed_printers();
  } catch (...) {
    log_caught("printer list");
    return {};
  }
}

// The selection flags come from cleaned values, so within each group exactly one flag is true.
json printer_card_view(Context& ctx, Db& db) {
  const PrinterSettings p = printer_settings(db);
  const std::vector<std::string> printers = installed_printers(ctx.config());
  return {{"printer",
           {{"mode", p.mode},
            {"transport", p.transport},
            {"target", p.target},
            {"width", p.width},
            {"drawer", p.drawer},
            {"mode_browser", p.mode == "browser"},
            {"mode_thermal", p.mode == "thermal"},
            {"transport_network", p.transport == "network"},
            {"transport_windows", p.transport == "windows"},
            {"transport_serial", p.transport == "serial"},
            {"width_58", p.width == "58"},
            {"width_80", p.width == "80"}}},
          {"win_printers", printers},
          {"has_printers", !printers.empty()},
          {"thermal_available", !ctx.config().cloud}};
}

}  // namespace qb
