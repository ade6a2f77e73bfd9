#pragma once

#include <string>

namespace qorvin {

// A length-counted byte string handed to the host; bytes pass through unchanged.
struct StringObject {
    std::string bytes;
};

}  // namespace qorvin
