// Temporary bundle folders for the localisation tests: the real table file, chosen overlays, optional templates.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixture.h"

namespace qb::test {

inline std::filesystem::path source_table() {
  return std::filesystem::path(QB_SOURCE_DIR) / "server" / "i18n" / "translations.tsv";
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct TempBundle {
  TempDir dir;
  TempBundle() { std::filesystem::create_symlink(source_table(), path() / "translations.tsv"); }
  const std::filesystem::path& path() const { return dir.path(); }
  void overlay(const std::string& file_name, const std::string& text) {
    write_file(path() / "i18n_locales" / file_name, text);
  }
};

}  // namespace qb::test
