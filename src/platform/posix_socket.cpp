#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/socket.h"

namespace qorvin::platform {

namespace {

// The socket at the descriptor, when it is a connected stream socket.
std::optional<StreamSocket> ConnectedStreamSocketAt(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }
    length = sizeof listening;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        listening != 0) {
        return std::nullopt;
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return std::nullopt;
    }
    StreamSocket socket;
    socket.descriptor = descriptor;
    socket.device = static_cast<uint64_t>(status.st_dev);
    socket.inode = static_cast<uint64_t>(status.st_ino);
    sockaddr_storage local{};
    length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET) {
            socket.localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        } else if (local.ss_family == AF_INET6) {
            socket.localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        }
    }
    return socket;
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

}  // namespace

std::vector<StreamSocket> ConnectedStreamSockets() {
    std::vector<StreamSocket> sockets;
    FolderListing listing("/proc/self/fd");
    if (listing.folder == nullptr) {
        return sockets;
    }
    const int own = ::dirfd(listing.folder);
    while (const dirent* entry = ::readdir(listing.folder)) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || descriptor == own) {
            continue;
        }
        if (const std::optional<StreamSocket> socket =
                ConnectedStreamSocketAt(static_cast<int>(descriptor))) {
            sockets.push_back(*socket);
        }
    }
    return sockets;
}

bool ShutDownStreamSocket(const StreamSocket& socket) {
    const std::optional<StreamSocket> now = ConnectedStreamSocketAt(socket.descriptor);
    if (!now || !now->SameSocket(socket)) {
        return false;
    }
    return ::shutdown(socket.descriptor, SHUT_RDWR) == 0;
}

}  // namespace qorvin::platform
