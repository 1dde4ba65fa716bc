// Test helpers: a temporary data folder per test and a configuration that points at it.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "frame/app.h"
#include "frame/config.h"

namespace qb::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  std::filesystem::path path_;
};

// The runtime bundle of the build (schema, templates, static, translations).
std::filesystem::path bundle_dir();

// A configuration over `data_dir` built as the server would at load, with a fixed secret.
Config make_config(const std::filesystem::path& data_dir, bool cloud = false);

// The bcrypt cost the server hashes with; the test programs' main lowers it for themselves.
int production_password_cost();

// Sets an environment variable for the life of the object, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value null: unset
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qb::test
