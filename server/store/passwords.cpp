// Password hashing (bcrypt through libxcrypt) and currency codes typed by users.
#include <crypt.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "frame/crypto.h"
#include "frame/log.h"
#include "store/store.h"

namespace qb {

namespace {

// crypt_data is large; keep it off the stack and wipe it after use (it held the password).
struct CryptScratch {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  // explicit_bzero is used because a plain memset just before the memory is freed can be optimised
  // away.
  ~CryptScratch() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

// The bcrypt base-64 alphabet: letters, digits, '.' and '/'.
bool bcrypt_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "$2b$12$" + 22 salt characters + 31 hash characters.
bool well_formed_bcrypt(std::string_view h) {
  // Layout check: '$2', then a, b or y, then '$', two cost digits, '$' and 53 alphabet characters.
  // Example: '$2b$12$' followed by 53 such characters passes; '$2x$...' fails on the variant
  // letter.
  if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '3' || h[5] < '0' || h[5] > '9') return false;
  // The cost is read as a two-digit number; only 04 to 31 are accepted, so '03' and '32' are
  // refused.
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (std::size_t i = 7; i < h.size(); ++i) {
    if (!bcrypt_alphabet(h[i])) return false;
  }
  return true;
}

// Cost for new hashes; atomic, so reads and writes from different threads do not race.
std::atomic<int> g_cost{12};

}  // namespace

void set_password_cost_for_tests(int cost) {
  if (cost < 4 || cost > 31) throw std::invalid_argument("bcrypt cost must be 4 to 31");
  g_cost = cost;
}

int password_cost() { return g_cost; }

std::string hash_password(std::string_view password) {
  // A NUL would end the C string passed to crypt_rn, so only the part before it would be hashed;
  // such passwords are refused.
  if (password.find('\0') != std::string_view::npos) throw std::invalid_argument("password contains a NUL character");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // nullptr and 0 ask libxcrypt to draw the random salt bytes itself.
  if (!crypt_gensalt_rn("$2b$", g_cost.load(), nullptr, 0, setting, sizeof setting)) {
    throw std::runtime_error("bcrypt salt could not be generated");
  }
  CryptScratch scratch;
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), setting, scratch.data.get(), sizeof(crypt_data));
  explicit_bzero(pw.data(), pw.size());
  // crypt_rn reports failure with NULL or with a string that starts with '*'.
  if (!out || out[0] == '*') throw std::runtime_error("bcrypt hashing failed");
  return out;
}

bool check_password(std::string_view password, std::string_view stored_hash) {
  try {
    // A malformed stored hash is refused before it could be used as a crypt setting.
    if (!well_formed_bcrypt(stored_hash)) return false;
    if (password.find('\0') != std::string_view::npos) return false;
    CryptScratch scratch;
    std::string pw(password);
    // The stored hash serves as the setting, so its salt and cost are reused and the right
    // password reproduces the same string.
    std::string setting(stored_hash);
    const char* out = crypt_rn(pw.c_str(), setting.c_str(), scratch.data.get(), sizeof(crypt_data));
    explicit_bzero(pw.data(), pw.size());
    if (!out || out[0] == '*') return false;
    return secure_equals(out, stored_hash);
  } catch (...) {
    log_caught("password check");
    return false;
  }
}

// Keeps letters only, in upper case, and drops everything else; 2 to 4 letters are accepted,
// otherwise fallback. Example: ' tmt ' gives 'TMT', 'us-d1' gives 'USD' and 'e' gives fallback.
std::string normalise_currency(std::string_view code, std::string_view fallback) {
  std::string out;
  for (char c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') out.push_back(c);
  }
  if (out.size() >= 2 && out.size() <= 4) return out;
  return std::string(fallback);
}

}  // namespace qb
