// The back-office reports: the general-ledger viewer, expenses by category and the activity log.
// Figures are plain numbers; pages format them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frame/db.h"
#include "frame/http.h"

namespace qb {

// The ledger viewer shows at most this many rows; its totals and trial balance cover them all.
inline constexpr int64_t GL_ROW_CAP = 2000;

struct GlFilter {
  std::string start, end;   // inclusive dates
  std::string coa_code;     // empty: every account
  std::string source;       // empty: every source tag
  int64_t limit = GL_ROW_CAP;  // rows listed at most
};

// {rows (id, dated_at, coa_code, coa_name, debit_tmt, credit_tmt, source_table, source_id, memo; by
// date then id, at most GL_ROW_CAP), n (all matching rows), totals {dr, cr}, tb [{coa_code, coa_name,
// coa_type, dr, cr}] by code}. Account names as stored.
json gl_report(Db& db, const GlFilter& f);

// {by_cat [{coa_code, coa_name, n, total}], lines [...], total}: posted expense, salary, advance
// and bonus payments of the period and the financial bills charged to an expense account (kind
// "accrued"), lines newest first. `store` limits both to one store's documents.
json expenses_query(Db& db, const std::string& start, const std::string& end,
                    std::optional<int64_t> store = std::nullopt);

// The activity log holds its list to this many rows at most.
inline constexpr int64_t AUDIT_LIMIT_MAX = 20000;

struct AuditFilter {
  std::string start, end;            // inclusive dates of `at`
  std::optional<int64_t> user_id{};  // exact
  std::string action{};              // exact; empty: any
  std::string q{};                   // part of the notes or the table name, in any letter case
  int64_t limit = 500;               // held to 1..AUDIT_LIMIT_MAX
};

// {rows (audit columns plus username, full_name; newest first, at most the limit), total (matching
// rows), limit (as held), users [{id, username, full_name}], actions (distinct in the date range)}.
json audit_log(Db& db, const AuditFilter& f);

}  // namespace qb
