// The signed cookie session: JSON record, timestamp, HMAC-SHA256 over both.
#pragma once
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>

namespace qb {

class SessionCodec {
 public:
  SessionCodec(const std::string& secret, long max_age);
  std::string encode(const nlohmann::json& session, std::time_t now) const;
  // Empty object when the cookie is missing, forged, malformed or older than max_age.
  nlohmann::json decode(const std::string& cookie, std::time_t now) const;

 private:
  std::string key_;
  long max_age_;
};

// Value of one cookie from a Cookie header.
std::optional<std::string> cookie_value(const std::string& cookie_header, const std::string& name);

}  // namespace qb
