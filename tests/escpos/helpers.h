// Byte helpers for the printer tests. Expected streams are written from the command table and
// the system's own code-page converter, never from the encoder's tables.
#pragma once
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace qb::escpos::test {

// "1B 40 0A" -> the three bytes.
inline std::string hex(std::string_view text) {
  std::string out;
  int nibbles = 0, value = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    value = value * 16 + d;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = value = 0;
    }
  }
  return out;
}

// The bytes back as "1B 40 0A", for readable failure messages.
inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// UTF-8 text in a code page ("CP866", "CP437") through iconv.
inline std::string iconv_to(const char* page, std::string_view utf8) {
  iconv_t cd = ::iconv_open(page, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + page);
  std::string in(utf8), out(utf8.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv cannot convert: " + std::string(utf8));
  out.resize(out.size() - ol);
  return out;
}

// One code-page byte back to UTF-8 through iconv; empty when the page leaves it undefined.
inline std::string iconv_from(const char* page, unsigned char byte) {
  iconv_t cd = ::iconv_open("UTF-8", page);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + page);
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return {};
  return std::string(out, sizeof out - ol);
}

}  // namespace qb::escpos::test
