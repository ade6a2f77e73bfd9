// Exported functions on connections, nodes and tags. Checks come first (null pointers in
// argument order, then, under the connection's lock, the handle's connection and indices); a
// failed check returns 2 and logs nothing. The names and counts of nodes and tags are fixed
// while the connection is open, so no call changes them; the getters take the connection's
// lock all the same, so that a close cannot destroy them under the getter.
#include <cstring>

#include "api/guard.h"
#include "api/handles.h"
#include "api/host_time.h"
#include "api/open_connections.h"
#include "model/connection.h"
#include "platform/file_system.h"
#include "support/time_conversion.h"

using namespace qorvin;

extern "C" {

ResultCode qorvin2_connectionOpen(const char* name, ConnectionHandle* connection) {
    if (name == nullptr || connection == nullptr) {
        return kInvalidArgument;
    }
    // A name that would lead a file name out of the data folder is refused before anything is
    // made for it.
    if (!platform::FitsInFileName(name)) {
        return kInvalidArgument;
    }
    ConnectionHandle opened = nullptr;
    const ResultCode result =
        Guarded("qorvin2_connectionOpen: Operation failed with unknown error.",
                [&] { opened = AddOpenConnection(std::make_unique<Connection>(name)); });
    if (result == kSuccess) {
        *connection = opened;
    }
    return result;
}

// Waits for a call that runs on the connection; a handle that is not an open connection's
// (null, or closed already) is ignored.
ResultCode qorvin2_connectionClose(ConnectionHandle connection) {
    if (connection == nullptr) {
        return kSuccess;
    }
    return Guarded("qorvin2_connectionClose: Operation failed.",
                   [&] { CloseOpenConnection(connection); });
}

ResultCode qorvin2_connectionGetNumNodes(ConnectionHandle connection, uint32_t* count) {
    if (connection == nullptr || count == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_connectionGetNumNodes: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::Of(connection);
        if (!open) {
            return kInvalidArgument;
        }
        *count = open->NodeCount();
        return kSuccess;
    });
}

ResultCode qorvin2_connectionGetNode(ConnectionHandle connection, uint32_t index,
                                     NodeHandle* node) {
    if (connection == nullptr || node == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_connectionGetNode: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::Of(connection);
        if (!open || index >= open->NodeCount()) {
            return kInvalidArgument;
        }
        *node = HandleOf(open->NodeAt(index));
        return kSuccess;
    });
}

// Reads nothing of the connection, so it takes no lock.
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
    return Guarded("qorvin2_nodeGetName: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::OfNode(node);
        if (!open) {
            return kInvalidArgument;
        }
        *name = NewStringHandle(Deref(node).Name());
        return kSuccess;
    });
}

ResultCode qorvin2_nodeGetNumTags(NodeHandle node, uint32_t* count) {
    if (node == nullptr || count == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_nodeGetNumTags: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::OfNode(node);
        if (!open) {
            return kInvalidArgument;
        }
        *count = Deref(node).TagCount();
        return kSuccess;
    });
}

ResultCode qorvin2_nodeGetTag(NodeHandle node, uint32_t index, TagHandle* tag) {
    if (node == nullptr || tag == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_nodeGetTag: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::OfNode(node);
        if (!open || index >= Deref(node).TagCount()) {
            return kInvalidArgument;
        }
        *tag = HandleOf(Deref(node).TagAt(index));
        return kSuccess;
    });
}

// Nodes have no child nodes; these read nothing of the node.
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
    return Guarded("qorvin2_tagGetName: Operation failed.", [&] {
        const LockedConnection open = LockedConnection::OfTag(tag);
        if (!open) {
            return kInvalidArgument;
        }
        *name = NewStringHandle(Deref(tag).Name());
        return kSuccess;
    });
}

// Reads nothing of the tag, so it takes no lock.
ResultCode qorvin2_tagGetUpdateTime(TagHandle tag, int32_t* time) {
    if (tag == nullptr || time == nullptr) {
        return kInvalidArgument;
    }
    return Guarded("qorvin2_tagGetUpdateTime: Operation failed.",
                   [&] { *time = CurrentHostTime(); });
}

}  // extern "C"
