// Small text helpers shared by every subsystem.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qb {

std::string trim(std::string_view s);
// Trailing blanks (spaces, tabs, line ends) removed.
std::string rtrim(std::string s);
// At most `limit` characters, never cutting a UTF-8 sequence in half (notes and memos cut to their column).
std::string cut_chars(std::string_view s, std::size_t limit);
std::string lower(std::string_view s);  // ASCII letters only: for codes, keywords and header names
// Unicode case folding (with composition), so Turkmen, Russian and English text match whatever case was typed:
// "ŞEKER", "Şeker" and "şeker" fold alike, as do "МОЛОКО" and "молоко". Text that is not UTF-8 folds its ASCII.
// Registered on every connection as the SQL function fold_case(text); search columns keep text folded by it.
std::string fold_case(std::string_view s);
// Whether `haystack` contains `needle`, case folded as above.
bool fold_contains(std::string_view haystack, std::string_view needle);
// Characters (Unicode code points), not bytes; invalid bytes count one each.
std::size_t code_points(std::string_view s);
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
