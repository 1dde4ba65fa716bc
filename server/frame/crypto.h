// Digests, HMAC, random bytes and base64url: thin wrappers over OpenSSL EVP.
#pragma once
#include <string>
#include <string_view>

namespace qb {

std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t nbytes);  // 2*nbytes lower-case hex characters
std::string to_hex(std::string_view bytes);
std::string sha256(std::string_view data);       // raw 32 bytes
std::string sha1(std::string_view data);         // raw 20 bytes
// SHA-256 fed piece by piece, for data too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  std::string finish();  // raw 32 bytes; the stream is spent afterwards

 private:
  void* ctx_;
};
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
bool secure_equals(std::string_view a, std::string_view b);
std::string base64url_encode(std::string_view bytes);
bool base64url_decode(std::string_view text, std::string& out);
std::string base64_encode(std::string_view bytes);

}  // namespace qb
