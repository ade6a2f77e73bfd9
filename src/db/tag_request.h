#pragma once

#include <cstdint>
#include <vector>

namespace qorvin {

class QorvinTag;

// One tag of the host's request and its position there: the index of its cell in the result or
// value vector (for a discrete read, of its row in the matrix).
struct TagRequest {
    QorvinTag* tag;
    uint32_t position;
};

using TagRequests = std::vector<TagRequest>;

}  // namespace qorvin
