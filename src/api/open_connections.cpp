#include "api/open_connections.h"

#include <unordered_map>

#include "model/connection.h"

namespace qorvin {

struct OpenConnection {
    std::mutex operationLock;
    // Null once the connection is closed; set and reset under the lock.
    std::unique_ptr<Connection> connection;
};

namespace {

class Registry {
  public:
    void Add(const void* handle, std::shared_ptr<OpenConnection> open) {
        const std::lock_guard<std::mutex> hold(lock_);
        open_.emplace(handle, std::move(open));
    }

    std::shared_ptr<OpenConnection> Remove(const void* handle) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = open_.find(handle);
        if (found == open_.end()) {
            return nullptr;
        }
        std::shared_ptr<OpenConnection> removed = std::move(found->second);
        open_.erase(found);
        return removed;
    }

    std::shared_ptr<OpenConnection> Find(const void* handle) const {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = open_.find(handle);
        return found == open_.end() ? nullptr : found->second;
    }

    // The open connection for which owns(connection) holds. A connection in the registry is
    // alive: a close destroys it only after taking it out, under this lock.
    template <typename Owns>
    std::shared_ptr<OpenConnection> FindOwner(Owns&& owns) const {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [handle, open] : open_) {
            if (owns(*static_cast<const Connection*>(handle))) {
                return open;
            }
        }
        return nullptr;
    }

  private:
    mutable std::mutex lock_;
    std::unordered_map<const void*, std::shared_ptr<OpenConnection>> open_;
};

// Never destroyed: a connection the host leaves open when the library is unloaded or the
// process ends is left as it is, not closed from a static destructor after the driver manager
// may have gone.
Registry& TheRegistry() {
    static Registry* const registry = std::make_unique<Registry>().release();
    return *registry;
}

}  // namespace

LockedConnection::LockedConnection(std::shared_ptr<OpenConnection> open) : open_(std::move(open)) {
    if (open_) {
        lock_ = std::unique_lock<std::mutex>(open_->operationLock);
        connection_ = open_->connection.get();
    }
}

LockedConnection::~LockedConnection() = default;

LockedConnection LockedConnection::Of(ConnectionHandle connection) {
    return LockedConnection(TheRegistry().Find(connection));
}

LockedConnection LockedConnection::OfNode(NodeHandle node) {
    return LockedConnection(
        TheRegistry().FindOwner([&](const Connection& open) { return open.OwnsNode(node); }));
}

LockedConnection LockedConnection::OfTag(TagHandle tag) {
    return LockedConnection(
        TheRegistry().FindOwner([&](const Connection& open) { return open.OwnsTag(tag); }));
}

ConnectionHandle AddOpenConnection(std::unique_ptr<Connection> connection) {
    auto open = std::make_shared<OpenConnection>();
    const void* handle = connection.get();
    open->connection = std::move(connection);
    TheRegistry().Add(handle, std::move(open));
    return reinterpret_cast<ConnectionHandle>(const_cast<void*>(handle));
}

void CloseOpenConnection(ConnectionHandle connection) {
    const std::shared_ptr<OpenConnection> open = TheRegistry().Remove(connection);
    if (!open) {
        return;
    }
    const std::lock_guard<std::mutex> hold(open->operationLock);
    open->connection.reset();
}

}  // namespace qorvin
