#include "frame/num.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "frame/text.h"

namespace qb {

namespace {
// Exact powers of ten: std::pow may differ from the browser's, these literals cannot.
constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
}  // namespace

// The browser's copy (static/js/money.js) does these same operations in the same order, so both
// sides agree to the last bit; tests/fixtures/rounding_cases.json holds the cases both must pass.
double round_to(double v, int places) {
  if (!std::isfinite(v)) return v;
  if (places < 0 || places > 9) throw std::invalid_argument("round_to: places must be 0 to 9");
  const double scale = kPow10[places];
  const double a = std::fabs(v) * scale;
  double n = std::floor(a);
  // A value a few units in the last place short of a half (3 x 1.115 = 3.3449999999999998) is that half.
  if (a - n >= 0.5 - std::max(1e-9, a * 4e-15)) n += 1;
  const double out = n / scale;
  return v < 0 && out != 0 ? -out : out;  // no "-0.00"
}

std::string fixed_text(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, round_to(v, places));
  return buf;
}

std::optional<double> parse_number(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view s = t;
  if (s.front() == '+') s.remove_prefix(1);
  // Only digits, one dot, a sign and an exponent: strtod would also take nan, inf and hex.
  for (char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
      return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> parse_int(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view s = t;
  if (s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string format_money(double v) {
  v = round2(v);
  const std::string digits = fixed_text(std::fabs(v), 2);
  auto dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string out;
  int count = 0;
  for (auto it = whole.rbegin(); it != whole.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  if (v < 0) out.insert(out.begin(), '-');
  return out + digits.substr(dot);
}

std::string money_filter(std::string_view text) {
  std::string t = trim(text);
  if (t.empty() || t == "None" || t == "null") return "0.00";
  if (auto v = parse_number(t)) return format_money(*v);
  return std::string(text);
}

std::string format_qty(double v, int max_places) {
  std::string s = fixed_text(v, max_places);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string number_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace qb
