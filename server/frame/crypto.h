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
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
bool secure_equals(std::string_view a, std::string_view b);
std::string base64url_encode(std::string_view bytes);
bool base64url_decode(std::string_view text, std::string& out);
std::string base64_encode(std::string_view bytes);

}  // namespace qb
