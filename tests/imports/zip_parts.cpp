/*
 * Builds a zip archive wholly in memory with libzip and returns its bytes. Each (name, text) pair
 * becomes one entry, and a repeated name replaces the earlier entry. The finished buffer is then
 * read back into a string.
 */
#include "zip_parts.h"

#include <zip.h>

#include <stdexcept>

namespace qb::test {

std::string zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot start a zip");
  // zip_close frees the source the archive was opened on, so this extra reference keeps the
  // written buffer alive to be read after closing.
  zip_source_keep(out);
  for (const auto& [name, text] : parts) {
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("cannot add " + name);
  }
  if (zip_close(z) < 0) throw std::runtime_error("cannot finish the zip");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

}  // namespace qb::test
