#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The stream sockets of this process, found by their descriptors, for ending a connection that
// a library holds behind its own interface.
namespace qorvin::platform {

// One connected stream socket (TCP or Unix) of this process. Its inode tells it apart from a
// later socket at the same descriptor.
struct StreamSocket {
    int descriptor = -1;
    uint64_t inode = 0;
    uint16_t localPort = 0;  // 0 for a Unix socket

    bool SameSocket(const StreamSocket& other) const { return inode == other.inode; }
};

// Every connected stream socket the process holds now (listening sockets left out). Learnt from
// /proc alone: the descriptors of other threads are never touched.
std::vector<StreamSocket> ConnectedStreamSockets();

// Shuts both directions of the socket down, so that a call blocked on it returns at once with
// its end of the stream, when the descriptor still holds that very socket; the descriptor stays
// open for its owner to close. False when the descriptor now holds something else.
bool ShutDownStreamSocket(const StreamSocket& socket);

}  // namespace qorvin::platform
