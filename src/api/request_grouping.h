#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "db/tag_request.h"
#include "qorvin2.h"

namespace qorvin {

class Connection;
class Node;

// The host's tags grouped by the node that owns them: one list per node, in the order in which
// the nodes first appear, each holding that node's tags with their positions in the host's list.
// Nothing when a handle is not one of the connection's tags (another connection's, or no tag at
// all): each handle is looked up among the connection's tags before it is followed, so a
// foreign one is never used under this connection's lock.
using NodeRequests = std::vector<std::pair<Node*, TagRequests>>;
std::optional<NodeRequests> GroupByNode(const Connection& connection, const TagHandle* tags,
                                        uint32_t count);

}  // namespace qorvin
