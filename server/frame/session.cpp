/*
 * Signs and verifies the session cookie. encode writes the base64url JSON, a dot, the Unix time in
 * seconds, a dot, and a base64url HMAC-SHA256 of the first two parts under a key derived from the
 * secret. decode reverses this and answers an empty object on any failure: bad signature,
 * unparsable time, age out of range, bad base64 or JSON that is not an object. cookie_value pulls
 * one named value out of a Cookie header for decode to read.
 */
#include "frame/session.h"

#include "frame/crypto.h"
#include "frame/text.h"

namespace qb {

SessionCodec::SessionCodec(const std::string& secret, long max_age)
    // A key of its own, so no other HMAC made from the secret can pass as a session.
    : key_(hmac_sha256(secret, "quobanta/session-cookie/v1")), max_age_(max_age) {}

std::string SessionCodec::encode(const nlohmann::json& session, std::time_t now) const {
  // Invalid UTF-8 in strings is replaced rather than throwing, so encoding any session record
  // succeeds.
  std::string payload = base64url_encode(session.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string signed_part = payload + "." + std::to_string(static_cast<long long>(now));
  return signed_part + "." + base64url_encode(hmac_sha256(key_, signed_part));
}

nlohmann::json SessionCodec::decode(const std::string& cookie, std::time_t now) const {
  auto empty = nlohmann::json::object();
  // The signature is split off at the last dot; base64url text contains no dots.
  auto last = cookie.rfind('.');
  if (last == std::string::npos) return empty;
  std::string signed_part = cookie.substr(0, last);
  std::string sig;
  if (!base64url_decode(cookie.substr(last + 1), sig)) return empty;
  // The signature is checked before the timestamp or payload is parsed, using secure_equals.
  if (!secure_equals(sig, hmac_sha256(key_, signed_part))) return empty;
  auto dot = signed_part.rfind('.');
  if (dot == std::string::npos) return empty;
  long long ts = 0;
  try {
    ts = std::stoll(signed_part.substr(dot + 1));
  } catch (const std::logic_error&) {  // not a number: a forged or damaged cookie
    return empty;
  }
  // Accepts cookies up to max_age seconds old and up to 300 seconds ahead of now: with max_age
  // 3600, a cookie stamped at 1000 passes from now = 700 to now = 4600.
  if (now - ts > max_age_ || ts - now > 300) return empty;
  std::string raw;
  if (!base64url_decode(signed_part.substr(0, dot), raw)) return empty;
  auto j = nlohmann::json::parse(raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return empty;
  return j;
}

// Returns the first cookie of that name, trimmed and with one pair of surrounding quotes removed;
// a part without '=' is skipped.
std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  for (auto& part : split(header, ';')) {
    auto t = trim(part);
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (trim(t.substr(0, eq)) == name) {
      std::string v = trim(t.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace qb
