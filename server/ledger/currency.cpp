// The company's currencies and the dated rate every posting converts with.
#include <cctype>
#include <cmath>

#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

std::string upper_trimmed(std::string_view text) {
  std::string s = trim(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// For example " usd " gives "USD", and "abcdefghij" is cut to "ABCDEFGH" before checking; fewer
// than two characters, or any character that is not a letter or digit, gives nullopt.
std::optional<std::string> clean_currency_code(std::string_view text) {
  std::string s = upper_trimmed(text);
  if (s.size() > 8) s.resize(8);
  if (s.size() < 2) return std::nullopt;
  for (char c : s)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return s;
}

// Either setting may be missing: primary then falls back to TMT, and a secondary that is blank or
// equal to the primary is left unset.
CurrencyConfig currency_config(Db& db) {
  std::string primary, secondary;
  auto q = db.cached( "SELECT key, value FROM app_setting WHERE key IN ('cur_primary', 'cur_secondary')");
  while (q.executeStep()) {
    std::string key = q.getColumn(0).getString();
    (key == "cur_primary" ? primary : secondary) = upper_trimmed(q.getColumn(1).getString());
  }
  CurrencyConfig cfg;
  cfg.primary = primary.empty() ? "TMT" : primary;
  if (!secondary.empty() && secondary != cfg.primary) cfg.secondary = secondary;
  return cfg;
}

// Returns 1.0 when no secondary currency is set or when no usable rate exists on or before the
// day.
double secondary_rate(Db& db, std::optional<std::string_view> as_of) {
  CurrencyConfig cfg = currency_config(db);
  if (!cfg.secondary) return 1.0;
  std::string day;
  // A date that parses is used in its parsed form; any other text is compared against
  // effective_from as it stands.
  if (!as_of) day = today_date();
  else if (auto d = parse_date(*as_of)) day = *d;
  else day = std::string(*as_of);
  // A damaged row (zero, negative, infinite) must not turn every later posting into garbage:
  // the newest usable rate wins.
  auto q = db.cached(
                      "SELECT tmt_per_unit FROM fx_rate WHERE upper(trim(currency)) = ? AND effective_from <= ? "
                      "AND tmt_per_unit > 0 ORDER BY effective_from DESC, id DESC");
  q.bind(1, *cfg.secondary);
  q.bind(2, day);
  while (q.executeStep()) {
    double rate = q.getColumn(0).getDouble();
    if (std::isfinite(rate) && rate > 0) return rate;
  }
  return 1.0;
}

}  // namespace qb
