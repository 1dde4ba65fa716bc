// Pieces of the integration API shared by its sources; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"

namespace qb::api_detail {

// The settings pages of the keys.
void register_key_pages(Router& r);
// GET /me.
void add_me(Api& api);
// POST /sales, /purchases, /expenses, /payments, /credit-notes.
void add_posting(Api& api);

// ---- Rules every write shares ------------------------------------------------------------------

// Trimmed YYYY-MM-DD between 2000-01-01 and tomorrow (422 otherwise).
std::string api_date(std::string_view text);
// Taken to the cent; 422 "{label} rounds to zero — minimum is 0.01" below a cent.
double api_money(double amount, std::string_view label);
// The trimmed code of an active Expense account an outside document may post to (422 otherwise).
std::string api_expense_coa(Db& db, std::string_view code);
// Trimmed; none when empty.
std::optional<std::string> api_ref(const json& value);

}  // namespace qb::api_detail
