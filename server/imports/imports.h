// Spreadsheet imports: workbooks filled in outside the system, checked row by row, shown as a preview
// and posted only when the user confirms. The workbook reader is imports/workbook_reader.h, the
// confirmation tokens imports/tokens.h and the progress a long import shows imports/progress.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exports/workbook.h"
#include "frame/app.h"
#include "frame/db.h"
#include "imports/progress.h"
#include "imports/workbook_reader.h"

namespace qb {

// GET/POST /purchases/import, GET /purchases/import/template.xlsx, POST /purchases/import/confirm,
// GET /imports/progress.
void install_imports(App& app);

}  // namespace qb

namespace qb::imports {

// ---- Purchase import ------------------------------------------------------------------------------
// One workbook is one purchase from one supplier: the header (supplier, date, currency, rate, payment,
// notes) on the first data row, one item per row. Every message is Turkmen, " / ", English.

inline constexpr std::size_t PURCHASE_IMPORT_MAX_ROWS = 5000;

// The template in `lang`: the sheet of the 13 columns (named and headed in the language; Turkmen
// headers for "tk"), the guide, and the shop's supplier, warehouse, account and item codes.
xlsx::Payload purchase_template(Db& db, const std::string& lang);

struct PurchaseCheck {
  std::vector<std::string> errors;  // every message, in order
  json plan;                        // {batches, price_updates} when there is no error
  std::size_t n_lines = 0, n_prices = 0;
};

// Examines an uploaded workbook without writing anything. `max_rows` caps the data rows.
PurchaseCheck check_purchase_upload(Db& db, std::string bytes, const ImportProgress& progress = {},
                                    std::size_t max_rows = PURCHASE_IMPORT_MAX_ROWS);

struct PurchaseImportDone {
  struct Created {
    int64_t id = 0;
    std::string doc_no;
    std::size_t lines = 0;
  };
  std::vector<Created> created;
  int price_count = 0;
};

// Re-validates the plan the browser sent back and, in one immediate transaction, creates its purchase
// through the purchase screen's routine and applies the selling prices. Refusals are HttpError 400
// with the message to show; any other failure has rolled everything back too.
PurchaseImportDone post_purchase_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                      const std::string& plan_json, const ImportProgress& progress = {});

}  // namespace qb::imports
