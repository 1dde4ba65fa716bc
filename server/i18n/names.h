// Internal: the built-in name tables behind coa_name and account_kind.
#pragma once
#include <string_view>

namespace qb {

// The table's name for the code in `lang` (English for languages without one), or null when not listed.
const char* coa_table_name(std::string_view code, std::string_view lang);
const char* account_kind_table_name(std::string_view kind, std::string_view lang);

}  // namespace qb
