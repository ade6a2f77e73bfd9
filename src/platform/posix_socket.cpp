#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/socket.h"

namespace qorvin::platform {

namespace {

// The inode of the socket that the descriptor holds, from the name of its link in /proc; nothing
// when it holds no socket.
std::optional<uint64_t> SocketInodeAt(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[64];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    target[length] = '\0';
    char* end = nullptr;
    constexpr char kPrefix[] = "socket:[";
    if (std::string(target).rfind(kPrefix, 0) != 0) {
        return std::nullopt;
    }
    const unsigned long long inode = std::strtoull(target + sizeof kPrefix - 1, &end, 10);
    if (end == nullptr || *end != ']') {
        return std::nullopt;
    }
    return inode;
}

// Closes the listing of a folder when it goes.
struct FolderListing {
    explicit FolderListing(const char* path) : folder(::opendir(path)) {}
    ~FolderListing() {
        if (folder != nullptr) {
            ::closedir(folder);
        }
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    DIR* folder;
};

// The process's descriptors that hold sockets, by the socket's inode.
std::map<uint64_t, int> SocketDescriptors() {
    std::map<uint64_t, int> descriptors;
    FolderListing listing("/proc/self/fd");
    if (listing.folder == nullptr) {
        return descriptors;
    }
    while (const dirent* entry = ::readdir(listing.folder)) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        if (const std::optional<uint64_t> inode = SocketInodeAt(static_cast<int>(descriptor))) {
            descriptors.emplace(*inode, static_cast<int>(descriptor));
        }
    }
    return descriptors;
}

// The established TCP sockets of a /proc/net table ("tcp" or "tcp6") that are the process's.
// A line: slot, local address:port, remote address:port, state, queues, timer, retransmits,
// uid, timeout, inode, ... with the port and the state in hexadecimal (01 is established).
void AddTcpSockets(const char* table, const std::map<uint64_t, int>& descriptors,
                   std::vector<StreamSocket>& sockets) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        uint64_t inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            state != "01") {
            continue;
        }
        const auto found = descriptors.find(inode);
        const std::string::size_type colon = local.rfind(':');
        if (found == descriptors.end() || colon == std::string::npos) {
            continue;
        }
        StreamSocket socket;
        socket.descriptor = found->second;
        socket.inode = inode;
        socket.localPort =
            static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
        sockets.push_back(socket);
    }
}

// The connected Unix stream sockets of /proc/net/unix that are the process's. A line: slot,
// reference count, protocol, flags, type (0001 a stream), state (03 connected), inode, path.
void AddUnixSockets(const std::map<uint64_t, int>& descriptors,
                    std::vector<StreamSocket>& sockets) {
    std::ifstream lines("/proc/self/net/unix");
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state;
        uint64_t inode = 0;
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode) ||
            type != "0001" || state != "03") {
            continue;
        }
        const auto found = descriptors.find(inode);
        if (found != descriptors.end()) {
            StreamSocket socket;
            socket.descriptor = found->second;
            socket.inode = inode;
            sockets.push_back(socket);
        }
    }
}

}  // namespace

std::vector<StreamSocket> ConnectedStreamSockets() {
    std::vector<StreamSocket> sockets;
    const std::map<uint64_t, int> descriptors = SocketDescriptors();
    if (descriptors.empty()) {
        return sockets;
    }
    AddTcpSockets("/proc/self/net/tcp", descriptors, sockets);
    AddTcpSockets("/proc/self/net/tcp6", descriptors, sockets);
    AddUnixSockets(descriptors, sockets);
    return sockets;
}

bool ShutDownStreamSocket(const StreamSocket& socket) {
    if (SocketInodeAt(socket.descriptor) != socket.inode) {
        return false;
    }
    return ::shutdown(socket.descriptor, SHUT_RDWR) == 0;
}

}  // namespace qorvin::platform
