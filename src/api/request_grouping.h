#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "db/tag_request.h"
#include "qorvin2.h"

namespace qorvin {

class Node;

// The host's tags grouped by the node that owns them: one list per node, in the order in which
// the nodes first appear, each holding that node's tags with their positions in the host's list.
using NodeRequests = std::vector<std::pair<Node*, TagRequests>>;
NodeRequests GroupByNode(const TagHandle* tags, uint32_t count);

}  // namespace qorvin
