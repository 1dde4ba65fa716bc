// A zip archive built in memory from named parts: hand-made workbooks and hostile uploads.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qb::test {

std::string zip_parts(const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace qb::test
