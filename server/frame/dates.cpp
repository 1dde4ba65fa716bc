// Calendar dates as YYYY-MM-DD text: every date is validated and normalised before it is compared as text.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "frame/dates.h"

#include "frame/text.h"

namespace qb {

namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must already be 1..12, which parse_date checks first.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads 1..max_len digits; -1 when the text is not that.
int read_digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
  // The length bounds keep the value small (at most four digits) and reject empty parts.
  if (s.size() < min_len || s.size() > max_len) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string format_ymd(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day ends the year; 400-year eras of 146097 days
  // repeat exactly. The final offset makes 1970-01-01 day 0, so 2000-03-01 gives 11017.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  // The inverse of days_from_civil: undoes the offset, finds the era and the year within it, then
  // the March-based month, and maps it back to January-based months, moving January and February
  // into the next year.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

std::optional<std::string> parse_date(std::string_view text) {
  // Needing exactly three '-' parts rejects signs and extra fields.
  std::string s = trim(text);
  auto parts = split(s, '-');
  if (parts.size() != 3) return std::nullopt;
  int y = read_digits(parts[0], 4, 4);
  int m = read_digits(parts[1], 1, 2);
  int d = read_digits(parts[2], 1, 2);
  // Year 0 is rejected, and so is a day past the month's end, such as 2025-02-29.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  // Zero-padding here makes "2025-3-7" and "2025-03-07" equal as text and lets dates sort as
  // strings.
  return format_ymd(y, m, d);
}

std::string today_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r writes into the caller's struct rather than into shared static storage.
  localtime_r(&now, &local);
  return format_ymd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string add_days(std::string_view date, int days) {
  auto ymd = parse_date(date);
  if (!ymd) throw std::invalid_argument("not a date: " + std::string(date));
  // parse_date's fixed layout puts the year at 0..3, the month at 5..6 and the day at 8..9.
  int y = std::stoi(ymd->substr(0, 4)), m = std::stoi(ymd->substr(5, 2)), d = std::stoi(ymd->substr(8, 2));
  civil_from_days(days_from_civil(y, m, d) + days, y, m, d);
  // Results outside years 1..9999 could not be read back by parse_date, so "9999-12-31" plus one
  // day throws.
  if (y < 1 || y > 9999) throw std::invalid_argument("date out of range");
  return format_ymd(y, m, d);
}

std::optional<long long> days_between(std::string_view from, std::string_view to) {
  auto a = parse_date(from), b = parse_date(to);
  if (!a || !b) return std::nullopt;
  auto day = [](const std::string& ymd) {
    return days_from_civil(std::stoll(ymd.substr(0, 4)), static_cast<unsigned>(std::stoi(ymd.substr(5, 2))),
                           static_cast<unsigned>(std::stoi(ymd.substr(8, 2))));
  };
  // Example: from 2024-02-28 to 2024-03-01 gives 2, counting the leap day.
  return day(*b) - day(*a);
}

}  // namespace qb
