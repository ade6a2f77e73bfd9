// Exported functions on connections, nodes and tags. Checks come first (null pointers in
// argument order, then indices); a failed check returns 2 and logs nothing.
#include <cstring>

#include "api/allocation_guard.h"
#include "api/guard.h"
#include "api/handles.h"
#include "api/host_time.h"
#include "model/connection.h"
#include "support/time_conversion.h"

using namespace qorvin;

extern "C" {

ResultCode qorvin2_connectionOpen(const char* name, ConnectionHandle* connection) {
    if (name == nullptr || connection == nullptr) {
        return kInvalidArgument;
    }
    // A name that would lead a file name out of the data folder is refused before anything is
    // made for it.
    if (std::strchr(name, '/') != nullptr) {
        return kInvalidArgument;
    }
    ConnectionHandle opened = nullptr;
    const ResultCode result =
        Guarded("qorvin2_connectionOpen: Operation failed with unknown error.",
                [&] { opened = HandOut(std::make_unique<Connection>(name)); });
    if (result == kSuccess) {
        *connection = opened;
    }
    return result;
}

ResultCode qorvin2_connectionClose(ConnectionHandle connection) {
    TakeBack<Connection>(connection);
    return kSuccess;
}

ResultCode qorvin2_connectionGetNumNodes(ConnectionHandle connection, uint32_t* count) {
    if (connection == nullptr || count == nullptr) {
        return kInvalidArgument;
    }
    *count = Deref(connection).NodeCount();
    return kSuccess;
}

ResultCode qorvin2_connectionGetNode(ConnectionHandle connection, uint32_t index,
                                     NodeHandle* node) {
    if (connection == nullptr || node == nullptr || index >= Deref(connection).NodeCount()) {
        return kInvalidArgument;
    }
    *node = HandleOf(Deref(connection).NodeAt(index));
    return kSuccess;
}

ResultCode qorvin2_connectionGetCurrentTime(ConnectionHandle connection, int32_t* time) {
    if (connection == nullptr || time == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_connectionGetCurrentTime: Operation failed.",
                   [&] { *time = CurrentHostTime(); });
}

ResultCode qorvin2_nodeGetName(NodeHandle node, StringHandle* name) {
    if (node == nullptr || name == nullptr) {
        return kInvalidArgument;
    }
    return FailedOnNoMemory([&] {
        *name = NewStringHandle(Deref(node).Name());
        return kSuccess;
    });
}

ResultCode qorvin2_nodeGetNumTags(NodeHandle node, uint32_t* count) {
    if (node == nullptr || count == nullptr) {
        return kInvalidArgument;
    }
    *count = Deref(node).TagCount();
    return kSuccess;
}

ResultCode qorvin2_nodeGetTag(NodeHandle node, uint32_t index, TagHandle* tag) {
    if (node == nullptr || tag == nullptr || index >= Deref(node).TagCount()) {
        return kInvalidArgument;
    }
    *tag = HandleOf(Deref(node).TagAt(index));
    return kSuccess;
}

ResultCode qorvin2_nodeGetNumNodes(NodeHandle node, uint32_t* count) {
    if (node == nullptr || count == nullptr) {
        return kInvalidArgument;
    }
    *count = 0;
    return kSuccess;
}

ResultCode qorvin2_nodeGetNode(NodeHandle, uint32_t, NodeHandle*) {
    return kInvalidArgument;
}

ResultCode qorvin2_tagGetName(TagHandle tag, StringHandle* name) {
    if (tag == nullptr || name == nullptr) {
        return kInvalidArgument;
    }
    return FailedOnNoMemory([&] {
        *name = NewStringHandle(Deref(tag).Name());
        return kSuccess;
    });
}

ResultCode qorvin2_tagGetUpdateTime(TagHandle tag, int32_t* time) {
    if (tag == nullptr || time == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_tagGetUpdateTime: Operation failed.",
                   [&] { *time = CurrentHostTime(); });
}

}  // extern "C"
