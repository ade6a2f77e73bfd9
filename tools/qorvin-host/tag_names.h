#pragma once

#include <string>
#include <vector>

#include "plugin_session.h"

namespace qorvin::host {

struct ResolvedTag {
    TagHandle handle;
    std::string node;
    std::string tag;
};

// Finds the tag that the user wrote as NODE/TAG, both by name and with their case; either name
// may hold '/' itself. A bare TAG names the one tag of that name in any node. An unknown or
// ambiguous name is a usage error that lists the candidates.
ResolvedTag ResolveTag(const std::vector<NodeEntry>& tree, const std::string& written);

// Finds a tag of the one node, written as TAG or as NODE/TAG; an unknown or ambiguous name is a
// usage error that lists the node's tags.
ResolvedTag ResolveTagOfNode(const NodeEntry& node, const std::string& written);

// Finds a node by its name; an unknown or ambiguous name is a usage error listing the nodes.
const NodeEntry& ResolveNode(const std::vector<NodeEntry>& tree, const std::string& written);

}  // namespace qorvin::host
