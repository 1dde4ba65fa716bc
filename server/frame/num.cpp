#include "frame/num.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame/text.h"

namespace qb {

double round_to(double v, int places) {
  if (!std::isfinite(v)) return v;
  // Go through the shortest decimal form so 2.675 (stored as 2.67499999...) rounds as typed.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  double exact = std::strtod(std::string(buf, end).c_str(), nullptr);
  double scale = std::pow(10.0, places);
  double scaled = exact * scale;
  double r = std::round(scaled);
  // Correct a product that landed just below .5 because of the multiplication.
  if (std::fabs(scaled - r) > 0.5 - 1e-9 && std::fabs(scaled - r) < 0.5 + 1e-9)
    r = scaled > 0 ? std::ceil(scaled) : std::floor(scaled);
  double out = r / scale;
  return out == 0 ? 0.0 : out;  // no "-0.00"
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
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v));
  std::string digits(buf);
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
  v = round_to(v, max_places);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", max_places, v);
  std::string s(buf);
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
