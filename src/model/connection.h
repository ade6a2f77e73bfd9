#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/connection_configuration.h"
#include "db/database_session.h"
#include "model/node.h"

namespace qorvin {

// Everything that belongs to one data source the host opened by name: its configuration with
// its log, its nodes and one database session that all nodes share.
class Connection {
  public:
    // Loads the configuration, opens the session and builds the nodes: batch nodes, then the
    // discrete node, then the continuous nodes. A configuration failure raises its Exception;
    // any later failure is logged here and raised as OperationFailed. Nothing is left behind.
    explicit Connection(const std::string& connectionName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionConfiguration& Settings() const { return configuration_; }
    LogFile& Log() const { return configuration_.Log(); }
    DatabaseSession& Database() { return database_; }

    // Makes sure the session is open with the configured data source and credentials, opening
    // it again after an error closed it; answers whether it is open.
    bool OpenDatabase();

    // Held by every exported function that works on this connection, its nodes or its tags for
    // the whole operation. The host is meant to call one connection from one thread at a time;
    // a host that does not gets its calls one after the other instead of a broken session.
    std::mutex& OperationLock() { return operationLock_; }

    uint32_t NodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
    Node& NodeAt(uint32_t index) const { return *nodes_[index]; }

  private:
    void BuildNodes();

    ConnectionConfiguration configuration_;
    std::vector<std::unique_ptr<Node>> nodes_;
    DatabaseSession database_;
    std::mutex operationLock_;
};

}  // namespace qorvin
