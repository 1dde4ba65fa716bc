// Single-use confirmation tokens of the spreadsheet imports, kept in process memory (lost on restart).
//
// A confirmation claims its token before it writes and gives it back when it fails, all under one
// lock: of two clicks on the same preview exactly one gets to write, and a confirmation that failed
// can be sent again once its cause is fixed.
#pragma once
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace qb::imports {

// Tokens count as used once claimed: any token not yet claimed may be confirmed.
class ConfirmedTokens {
 public:
  explicit ConfirmedTokens(std::size_t cap) : cap_(cap) {}
  // False when the token was claimed already. Past `cap` tokens the set is emptied first.
  bool claim(const std::string& token);
  // Gives a claimed token back (its confirmation failed).
  void release(const std::string& token);

 private:
  std::mutex m_;
  std::set<std::string> used_;
  std::size_t cap_;
};

// Tokens must have been issued with a preview; a claim takes one out of the issued set.
class IssuedTokens {
 public:
  // A fresh random token of 32 hexadecimal characters, recorded as issued.
  std::string issue();
  // False when the token was never issued or is claimed already.
  bool claim(const std::string& token);
  // Puts a claimed token back (its confirmation failed).
  void release(const std::string& token);

 private:
  std::mutex m_;
  std::set<std::string> issued_;
};

// A claim that gives its token back unless `keep()` is called (the confirmation committed).
template <class Book>
class TokenClaim {
 public:
  TokenClaim(Book& book, std::string token) : book_(book), token_(std::move(token)) {}
  ~TokenClaim() {
    if (!kept_) book_.release(token_);
  }
  void keep() { kept_ = true; }
  TokenClaim(const TokenClaim&) = delete;
  TokenClaim& operator=(const TokenClaim&) = delete;

 private:
  Book& book_;
  std::string token_;
  bool kept_ = false;
};

}  // namespace qb::imports
