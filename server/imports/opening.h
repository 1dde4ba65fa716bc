// The opening-data imports a shop moving onto the system uses once: opening stock and contacts
// (template in the user's language, upload with a preview, confirmation), and the bulk migration
// workbook that loads warehouses, money accounts, parties, items and seed lots in one pass.
//
// Every confirmation rebuilds the general ledger from its sources and keeps the result only when
// the rebuilt ledger reconciles with the subledgers, all in one transaction: opening balances
// have no document of their own, the rebuild books them against the migration suspense.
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

namespace qb {

// GET /inventory/opening (+ template.xlsx, upload, confirm), GET /contacts/import (+ template.xlsx,
// upload, confirm), GET/POST /import.
void install_opening_imports(App& app);

}  // namespace qb

namespace qb::imports {

inline constexpr std::size_t OPENING_MAX_ROWS = 5000;

// ---- Opening stock --------------------------------------------------------------------------------

// The template in `lang` (English texts for a language it does not know): the sheet of the eight
// columns with an example row, the instructions, and the shop's warehouses.
xlsx::Payload opening_template(Db& db, const std::string& lang);

struct OpeningCheck {
  std::vector<std::string> errors;  // skipped rows and warnings, in the user's language
  json plan;                        // {cutover, rows}; rows empty when nothing can be imported
  double total = 0;
  int new_n = 0, exist_n = 0;
  bool ok() const { return plan.is_object() && !plan["rows"].empty(); }
};

// Reads an uploaded workbook without writing anything. `cutover` is the as-of date (YYYY-MM-DD).
OpeningCheck check_opening_upload(Db& db, std::string bytes, const std::string& cutover, const std::string& lang,
                                  const ImportProgress& progress = {}, std::size_t max_rows = OPENING_MAX_ROWS);

struct OpeningDone {
  int created_items = 0, lots = 0;
  double total = 0;
  std::string cutover;
};

// Creates the plan's new items and seed lots, rebuilds the ledger and runs its gate, in one
// immediate transaction. Refusals are HttpError 400 whose detail is the whole message to show in
// `lang`; nothing is written then.
OpeningDone post_opening_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id, const std::string& plan_json,
                              const std::string& lang, const ImportProgress& progress = {});

// ---- Contacts -------------------------------------------------------------------------------------

xlsx::Payload contacts_template(const std::string& lang);

struct ContactsCheck {
  std::vector<std::string> errors;
  json plan;  // {rows}
  int new_n = 0, exist_n = 0;
  bool ok() const { return plan.is_object() && !plan["rows"].empty(); }
};

ContactsCheck check_contacts_upload(Db& db, std::string bytes, const std::string& lang,
                                    const ImportProgress& progress = {}, std::size_t max_rows = OPENING_MAX_ROWS);

struct ContactsDone {
  int created = 0, with_balance = 0;
};

// Creates the parties that do not exist yet (name and type) with their opening balances, then the
// ledger rebuild and its gate, in one immediate transaction; refusals as for opening stock.
ContactsDone post_contacts_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id, const std::string& plan_json,
                                const std::string& lang, const ImportProgress& progress = {});

// ---- Bulk migration workbook ----------------------------------------------------------------------

struct BulkCounts {
  int items = 0, customers = 0, suppliers = 0, warehouses = 0, accounts = 0, lots = 0, skipped = 0;
  json to_json() const;
};

struct BulkResult {
  bool saved = false;  // false: everything was rolled back
  BulkCounts counts;
  std::vector<std::string> log;  // in the user's language; a failure's reason is the last line
};

// Runs the whole workbook in one immediate transaction, ledger rebuild and gate included. Rows
// whose code exists are skipped; opening balances go only to the parties and accounts this run
// created, and a seed lot identical to a stored one is not added again. A workbook that cannot be
// read is refused (HttpError 400, message in `lang`) before anything starts.
BulkResult run_bulk_import(Db& db, DbScope& scope, std::optional<int64_t> user_id, std::string bytes,
                           const std::string& lang, const ImportProgress& progress = {});

}  // namespace qb::imports
