/*
 * Random bytes, hex and base64 text, SHA-256 and SHA-1 digests, HMAC-SHA-256 and a constant-time
 * comparison, each a thin layer over OpenSSL's RAND and EVP calls. Digests and MACs come back as
 * raw bytes in a std::string, and to_hex or the base64 encoders turn them into text. Every OpenSSL
 * failure becomes std::runtime_error instead of a partial result. Sha256Stream holds one EVP
 * digest context from construction to destruction, so every update must come before the single
 * finish.
 */
#include "frame/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qb {

std::string random_bytes(std::size_t n) {
  // The string is sized to n first, so RAND_bytes writes straight into its buffer.
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: the byte 0xA5 becomes 'a' then '5', so the output is exactly twice the
    // input length.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string random_hex(std::size_t nbytes) { return to_hex(random_bytes(nbytes)); }

static std::string digest(const char* name, std::string_view data) {
  // EVP_MAX_MD_SIZE fits any digest; len then reports the real size, 32 for SHA256 and 20 for
  // SHA1.
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), md, &len))
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(std::string_view data) { return digest("SHA256", data); }
std::string sha1(std::string_view data) { return digest("SHA1", data); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view data) {
  if (!EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()))
    throw std::runtime_error("SHA-256 failed");
}

std::string Sha256Stream::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // After finalising, the context takes no more data, and this class never re-initialises it.
  if (!EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len)) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len))
    throw std::runtime_error("hmac failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

bool secure_equals(std::string_view a, std::string_view b) {
  // Lengths are compared openly; CRYPTO_memcmp then checks every byte without stopping at the
  // first difference, so the time taken does not show where two equal-length values differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

static const char* B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char* B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into a 24-bit value and emits four 6-bit symbols; a 1- or 2-byte tail gives 2
// or 3 symbols, padded with '=' to 4 only when pad is set. Example: "Ma" is 0x4D,0x61, v=0x4D6100,
// giving "TWE" and, padded, "TWE=".
static std::string b64(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // The padded length: 5 bytes give (5+2)/3*4 = 8 characters; the unpadded form is never longer.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (i + 1 < in.size()) out += alphabet[v >> 6 & 63];
    else if (pad) out += '=';
    if (pad) out += '=';
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) { return b64(bytes, B64URL, false); }
std::string base64_encode(std::string_view bytes) { return b64(bytes, B64, true); }

bool base64url_decode(std::string_view text, std::string& out) {
  // Cleared first so out holds only this text's bytes.
  out.clear();
  unsigned buf = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    // '=' ends decoding and anything after it is ignored; any other character outside the url-safe
    // alphabet, '+' and '/' included, returns false with out holding the bytes decoded so far.
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else if (c == '=') break;
    else return false;
    // Each symbol adds 6 bits, and a byte is emitted once 8 are pending. For "TWE": 19, 22 and 4
    // give 0x4D and then 0x61, and the last 2 bits are dropped.
    buf = buf << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(buf >> bits & 0xFF));
    }
  }
  return true;
}

}  // namespace qb
