#pragma once

#include <cstddef>
#include <string>

namespace qorvin {

// Each byte as two lower-case hexadecimal digits, high digit first, with no separators.
std::string BytesToHex(const unsigned char* bytes, std::size_t count);
std::string BytesToHex(const std::string& bytes);

// Reads digit pair 2i as byte i; upper- and lower-case digits read the same. False, with the
// destination left as it was, when the length is odd or any character is not a digit.
bool HexToBytes(const std::string& text, std::string& destination);

}  // namespace qorvin
