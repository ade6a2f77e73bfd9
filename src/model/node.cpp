#include "model/node.h"

#include "model/connection.h"

namespace qorvin {

void Node::Refuse(int32_t level, const char* message) const {
    connection_.Log().Log(level, message);
}

std::unique_ptr<ValueVector> Node::RefuseActiveBatches(const char* message) const {
    Refuse(kDebug, message);
    return std::make_unique<ValueVector>(0);
}

}  // namespace qorvin
