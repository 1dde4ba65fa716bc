// Server-assigned item and party codes.
#include <cstdio>
#include <stdexcept>

#include "catalog/catalog.h"

namespace qb {

namespace {

bool code_taken(SQLite::Statement& exists, const std::string& code) {
  exists.reset();
  exists.bind(1, code);
  return exists.executeStep();
}

std::string padded(const char* prefix, int width, long long n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%0*lld", prefix, width, n);
  return buf;
}

// The digits after the first "-", when they are nothing but digits and fit.
std::optional<long long> serial_of(const std::string& code) {
  auto dash = code.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string digits = code.substr(dash + 1);
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(digits);
}

}  // namespace

std::string next_item_code(Db& db) {
  // Codes beginning "ORV-" exactly (case matters) sort between "ORV-" and "ORV.", so the unique
  // index on code answers this without a scan.
  SQLite::Statement top(db, "SELECT code FROM item WHERE code >= 'ORV-' AND code < 'ORV.' ORDER BY code DESC LIMIT 1");
  long long n = 1;
  if (top.executeStep()) {
    if (auto serial = serial_of(top.getColumn(0).getString())) n = *serial + 1;
  }
  SQLite::Statement exists(db, "SELECT 1 FROM item WHERE code = ?");
  std::string candidate = padded("ORV-", 5, n);
  while (code_taken(exists, candidate)) candidate = padded("ORV-", 5, ++n);
  return candidate;
}

std::string next_party_code(Db& db, char type) {
  if (type != 'C' && type != 'S' && type != 'B') throw std::invalid_argument("party type must be C, S or B");
  const std::string letter(1, type);
  SQLite::Statement count(db, "SELECT COUNT(*) FROM party WHERE type = ?");
  count.bind(1, letter);
  count.executeStep();
  long long n = count.getColumn(0).getInt64() + 1;
  SQLite::Statement exists(db, "SELECT 1 FROM party WHERE code = ?");
  const std::string prefix = letter + "-";
  std::string candidate = padded(prefix.c_str(), 4, n);
  while (code_taken(exists, candidate)) candidate = padded(prefix.c_str(), 4, ++n);
  return candidate;
}

}  // namespace qb
