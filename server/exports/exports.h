// Report workbooks for download: one route per report under /reports/.../export.xlsx and the
// consolidated workbook /reports/all/export.xlsx. Figures come from the report functions the pages
// use; the workbook builders (exports/builders.h) lay them out.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "exports/builders.h"
#include "frame/app.h"
#include "frame/context.h"
#include "frame/db.h"

namespace qb {

// Registers every export route and the built-in sheets of the consolidated workbook.
void install_exports(App& app);

// The attachment header for a downloaded file: a plain quoted name without path separators, quotes
// or control characters (anything outside printable ASCII becomes "_"), and the exact name in its
// UTF-8 form as filename*.
std::string attachment_disposition(const std::string& filename);
// A file name part made safe ("N2", a store code typed by anyone).
std::string safe_name_part(const std::string& text);

// Writes the payload's workbook to a temporary file and answers it as a spreadsheet download
// named `filename`; the file is removed once sent.
Response workbook_response(Context& ctx, const xlsx::Payload& payload, const std::string& filename);

// The consolidated workbook asks each report for its sheets by label, in a fixed order (Balance
// Sheet, Income Statement, Sales, Inventory, To buy, Aged Inventory, Aged Receivables, Aged
// Payables, Profitability, Expenses by category, Shareholders, General Ledger, Activity log). A
// report built outside this module joins by registering its label; a label nobody registered is
// left out of the workbook.
struct ConsolidatedScope {
  Context& ctx;
  Db& db;
  std::string start, end, as_of;
  double rate = 1.0;  // the secondary rate at `end`
};
using PayloadMaker = std::function<std::optional<xlsx::Payload>(const ConsolidatedScope&)>;
void register_consolidated_sheet(const std::string& label, PayloadMaker make);

}  // namespace qb
