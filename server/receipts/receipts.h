// Receipts: the printable receipt page of a sale, printing it on a thermal ESC/POS printer, and
// the receipt printer's settings with their test print.
//
// Every shop prints the receipt page through the browser (a print stylesheet for 58 and 80 mm
// paper). A desktop installation may instead send it straight to a thermal printer over TCP, the
// local spooler or a serial port; in cloud mode the printer would be the server's, so thermal
// printing refuses there.
#pragma once
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// The receipt printer as stored in app_setting (printer_mode, printer_transport, printer_target,
// printer_width, printer_drawer); absent or unknown values read as their defaults.
struct PrinterSettings {
  std::string mode = "browser";       // browser | thermal
  std::string transport = "network";  // network | windows (the local spooler) | serial
  std::string target;                 // host[:port], printer name, or port[:baud]
  std::string width = "80";           // paper width in mm: 58 | 80
  bool drawer = false;                // kick the cash drawer with every receipt and test page
};
PrinterSettings printer_settings(Db& db);

// Printer names the local spooler knows, sorted and without duplicates; empty in cloud mode and
// on any error.
std::vector<std::string> installed_printers(const Config& cfg);

// What a settings page needs to show the printer card (templates/partials/printer_settings.html):
// {printer: the settings with selection flags, win_printers, thermal_available}.
json printer_card_view(Context& ctx, Db& db);

// GET /receipt/{sale_id}, POST /receipt/{sale_id}/print-thermal, GET /settings/printer (now a
// redirect to the company settings page, which shows the printer card), POST /settings/printer,
// POST /settings/printer/test.
void install_receipts(App& app);

}  // namespace qb
