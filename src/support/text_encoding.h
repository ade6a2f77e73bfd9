#pragma once

#include <string>

namespace qorvin {

// UTF-16 text (wide database fields) as UTF-8; code units that form no character are skipped.
std::string Utf16ToUtf8(const std::u16string& wide);

}  // namespace qorvin
