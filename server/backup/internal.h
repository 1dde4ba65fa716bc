// Shared by the backup files; not for other subsystems.
#pragma once
#include <ctime>
#include <optional>
#include <string>

#include "frame/db.h"

namespace qb::backup {

// Local time in a strftime format.
std::string local_time(std::time_t t, const char* format);
// "YYYY-MM-DDTHH:MM:SS" (a blank instead of the T is read too); none when unreadable.
std::optional<std::time_t> parse_local_time(const std::string& text);
// The value read as a whole number (surrounding blanks ignored); none for anything else.
std::optional<long long> stored_whole(const std::optional<std::string>& value);
// A connection of its own to the desktop database, leased like a request's.
struct DesktopConnection {
  DbScope scope;
  Db db;
  explicit DesktopConnection(const Config& cfg);
};

}  // namespace qb::backup
