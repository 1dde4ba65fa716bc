/*
 * Keeps two mutex-guarded sets of confirmation tokens: ConfirmedTokens records each token on its
 * first claim and refuses one already present, while IssuedTokens accepts a claim only for a token
 * issue() recorded and erases it; release undoes either claim.
 */
#include "imports/tokens.h"

#include "frame/crypto.h"

namespace qb::imports {

bool ConfirmedTokens::claim(const std::string& token) {
  std::lock_guard lock(m_);
  if (used_.count(token)) return false;
  if (used_.size() > cap_) used_.clear();
  used_.insert(token);
  return true;
}

void ConfirmedTokens::release(const std::string& token) {
  std::lock_guard lock(m_);
  used_.erase(token);
}

std::string IssuedTokens::issue() {
  std::string token = random_hex(16);
  std::lock_guard lock(m_);
  issued_.insert(token);
  return token;
}

bool IssuedTokens::claim(const std::string& token) {
  std::lock_guard lock(m_);
  return issued_.erase(token) > 0;
}

void IssuedTokens::release(const std::string& token) {
  std::lock_guard lock(m_);
  issued_.insert(token);
}

}  // namespace qb::imports
