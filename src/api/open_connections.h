#pragma once

#include <memory>
#include <mutex>

#include "qorvin2.h"

namespace qorvin {

class Connection;
struct OpenConnection;

// The connections the host holds open, and the lock that serializes the calls on each.
//
// Every exported function that works on a connection, its nodes or its tags runs under that
// connection's lock, and so does qorvin2_connectionClose: a close issued while another
// thread's call is inside the connection waits for that call to end, and a call that comes
// after the close finds nothing and answers 2.
//
// The lock cannot live in the Connection: a call may have found the connection and be about
// to wait for its lock when the close destroys it. So each open connection is an
// OpenConnection, shared between the registry and every call that holds it, which carries the
// lock and owns the Connection. A close first takes the connection out of the registry (no
// call can find it afterwards), then takes its lock (waiting for the call that runs), destroys
// the Connection and lets the lock go. A call that found the connection before the close waits
// for the same lock, sees that the Connection is gone and answers 2; the OpenConnection with
// its lock is freed by whoever lets it go last. The registry's lock is held only to look a
// handle up, never while a connection's lock is taken, so a long call on one connection never
// holds up the calls on another.
//
// Handles are looked up, never followed, before they are known to be the open connection's:
// a handle of a closed connection or no handle at all finds nothing.
class LockedConnection {
  public:
    // The connection of the handle, of a node handle or of a tag handle, held under its lock;
    // empty when no open connection has it. The node and tag lookups ask each open
    // connection in turn; a host holds few at a time.
    static LockedConnection Of(ConnectionHandle connection);
    static LockedConnection OfNode(NodeHandle node);
    static LockedConnection OfTag(TagHandle tag);

    LockedConnection(const LockedConnection&) = delete;
    LockedConnection& operator=(const LockedConnection&) = delete;
    ~LockedConnection();

    explicit operator bool() const { return connection_ != nullptr; }
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

  private:
    explicit LockedConnection(std::shared_ptr<OpenConnection> open);

    // In this order, so that the lock is let go before the OpenConnection that holds it.
    std::shared_ptr<OpenConnection> open_;
    std::unique_lock<std::mutex> lock_;
    Connection* connection_ = nullptr;
};

// Registers a connection just opened; its address is the host's handle.
ConnectionHandle AddOpenConnection(std::unique_ptr<Connection> connection);

// Takes the connection out of the registry, waits for a call running on it and destroys it.
// A handle that is not an open connection's is ignored.
void CloseOpenConnection(ConnectionHandle connection);

}  // namespace qorvin
