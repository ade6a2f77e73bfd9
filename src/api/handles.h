#pragma once

#include <memory>

#include "api/string_object.h"
#include "qorvin2.h"
#include "values/value_vector.h"

namespace qorvin {

class Node;
class QorvinTag;

// A handle is the address of the plug-in object behind it. HandOut and TakeBack are the only
// places where an object's ownership passes to the host and comes back from it.
template <typename Object>
struct HandleType;
template <>
struct HandleType<StringObject> {
    using Type = StringHandle;
};
template <>
struct HandleType<ValueVector> {
    using Type = VectorHandle;
};

template <typename Object>
typename HandleType<Object>::Type HandOut(std::unique_ptr<Object> object) {
    return reinterpret_cast<typename HandleType<Object>::Type>(object.release());
}

template <typename Object, typename Handle>
std::unique_ptr<Object> TakeBack(Handle handle) {
    return std::unique_ptr<Object>(reinterpret_cast<Object*>(handle));
}

// Nodes and tags stay their connection's; the host only borrows them. A connection handle is
// made and found by the open connections (api/open_connections.h), and a node or tag handle is
// followed only once its connection has been found by it (LockedConnection::OfNode, OfTag) or
// it has been found among the connection's own (GroupByNode).
inline NodeHandle HandleOf(Node& node) {
    return reinterpret_cast<NodeHandle>(&node);
}
inline TagHandle HandleOf(QorvinTag& tag) {
    return reinterpret_cast<TagHandle>(&tag);
}

inline Node& Deref(NodeHandle handle) {
    return *reinterpret_cast<Node*>(handle);
}
inline QorvinTag& Deref(TagHandle handle) {
    return *reinterpret_cast<QorvinTag*>(handle);
}
inline StringObject& Deref(StringHandle handle) {
    return *reinterpret_cast<StringObject*>(handle);
}
inline ValueVector& Deref(VectorHandle handle) {
    return *reinterpret_cast<ValueVector*>(handle);
}

inline StringHandle NewStringHandle(std::string bytes) {
    return HandOut(std::make_unique<StringObject>(StringObject{std::move(bytes)}));
}

}  // namespace qorvin
