/*
 * Gives each test its own temporary data folder, a Config pointed at it, and an environment
 * variable set for a limited span. TempDir names its folder with random hex and removes it
 * recursively on destruction. make_config fills the fields the app needs and reads the schema from
 * the build's bundle. ScopedEnv remembers the prior value so its destructor can restore it, or
 * unset the variable if it had none.
 */
#include "support/fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frame/crypto.h"

namespace qb::test {

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() / ("qbtest-" + random_hex(8));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path bundle_dir() { return QB_TEST_BUNDLE_DIR; }

Config make_config(const std::filesystem::path& data_dir, bool cloud) {
  Config c;
  c.bundle_dir = bundle_dir();
  c.data_dir = data_dir;
  std::filesystem::create_directories(data_dir);
  c.desktop_db = data_dir / "quobanta.db";
  c.companies_dir = data_dir / "companies";
  c.cloud = cloud;
  if (cloud) std::filesystem::create_directories(c.companies_dir);
  c.session_secret = "test-secret";
  c.secret_persistent = true;
  c.cloud_base = "http://127.0.0.1:9";
  c.trusted_proxies = {"127.0.0.1", "::1"};
  std::ifstream in(c.bundle_dir / "schema.sql", std::ios::binary);
  std::stringstream ss;
  // A missing schema file leaves schema_sql empty instead of failing here.
  if (in) ss << in.rdbuf();
  c.schema_sql = ss.str();
  return c;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // old_ stays empty when the variable was unset, which makes the destructor unset it again.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace qb::test
