#pragma once

#include <string>

namespace qorvin {

// An ODBC connection text with the value of every password attribute (PWD or PASSWORD, in any
// case) replaced by asterisks, for logs and display. Attributes are separated by ";", name and
// value by the first "="; a value in braces may hold ";" and ends at its closing brace ("}}"
// stands for one brace inside it). The number of asterisks does not tell the password's length.
std::string MaskConnectionTextPasswords(const std::string& connectionText);

}  // namespace qorvin
