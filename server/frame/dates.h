// Calendar dates as "YYYY-MM-DD" text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// A calendar date as "YYYY-MM-DD" (surrounding blanks ignored; "2025-3-7" reads as 2025-03-07);
// none for anything else, including impossible days such as 2025-02-29.
std::optional<std::string> parse_date(std::string_view text);
// The server's local date, "YYYY-MM-DD".
std::string today_date();
// A valid date moved by `days` (negative goes back). Throws std::invalid_argument on a bad date.
std::string add_days(std::string_view date, int days);
// Whole days from `from` to `to` (negative when `to` is earlier); none when either is not a date.
std::optional<long long> days_between(std::string_view from, std::string_view to);

}  // namespace qb
