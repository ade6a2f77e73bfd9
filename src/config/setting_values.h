#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorvin {

// A decimal number as the configuration file holds it: leading white space skipped, one sign,
// digits up to the first other character; a text that does not begin with a number is 0.
// Numbers beyond 32 bits keep their low 32 bits.
int32_t ReadSettingNumber(const std::string& text);

// The table names of a list setting, separated by "|" and taken exactly as written: "A|B|" is
// A and B, "|A" an empty name and A, "A||B" A, an empty name and B.
std::vector<std::string> SplitTableList(const std::string& list);

}  // namespace qorvin
