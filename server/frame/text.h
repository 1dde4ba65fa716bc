// Small text helpers shared by every subsystem.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qb {

std::string trim(std::string_view s);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view haystack, std::string_view needle);
std::vector<std::string> split(std::string_view s, char sep);
std::vector<std::string> split_trimmed(std::string_view s, char sep);  // empty items dropped
std::string html_escape(std::string_view s);
std::string url_decode(std::string_view s, bool plus_as_space = true);
std::string url_encode(std::string_view s);
// Replaces invalid UTF-8 sequences so text can always be encoded as JSON.
std::string valid_utf8(std::string_view s);

}  // namespace qb
