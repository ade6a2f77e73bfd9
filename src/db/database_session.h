#pragma once

#include <sql.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/odbc_environment.h"
#include "db/server_traits.h"
#include "db/statement_watchdog.h"

namespace qorvin {

class CColumns;
class ResultSet;

// One ODBC connection to a data source. Constructed closed; the query timeout applies to every
// statement run afterwards (queries, catalog listings, executed statements). Not thread-safe:
// the host uses one connection from one thread at a time.
class DatabaseSession {
  public:
    DatabaseSession();
    ~DatabaseSession();  // closes an open session
    DatabaseSession(const DatabaseSession&) = delete;
    DatabaseSession& operator=(const DatabaseSession&) = delete;

    bool IsOpen() const { return static_cast<bool>(connection_); }

    void SetQueryTimeout(uint32_t seconds) { bound_.timeoutSeconds = seconds; }
    uint32_t QueryTimeout() const { return bound_.timeoutSeconds; }

    // Connects with the full connect text and never prompts (SQLDriverConnect with
    // SQL_DRIVER_NOPROMPT), then learns the server's traits. True when connected; false when the
    // driver manager refused without a diagnostic; raises DatabaseError with the diagnostics
    // otherwise. An open session is closed first, and the session is closed after any failure.
    bool Open(const std::string& connectText);

    // What the server of the open session does with SQL text; the defaults of a server that
    // could not be asked while the session is closed.
    const ServerTraits& Server() const { return server_; }

    // How each statement call of the session is bounded by the query timeout: cancelled at its
    // deadline unless the server ends late statements itself, and its connection shut down
    // after a grace when the session's own socket could be told among the process's.
    const CallBound& Bound() const { return bound_; }

    // Disconnects; every result set and catalog listing of this session is closed first. A
    // closed session may be opened again. Never raises.
    void Close() noexcept;

    // Manual-commit mode until Commit or Rollback. Its outcome is not reported.
    void BeginTransaction();
    // Runs one statement directly (SQLExecDirect); raises DatabaseError on failure, and when the
    // session is closed. A searched UPDATE or DELETE that touches no row succeeds.
    void Execute(const std::string& sql);
    // Commits and returns to automatic commit; raises DatabaseError on failure. A failed commit
    // leaves the transaction open (returning to automatic commit would commit it), for Rollback.
    void Commit();
    // Rolls back and returns to automatic commit; never raises (used inside error handlers).
    void Rollback() noexcept;

    // For the result sets and catalog listings of this session.
    SQLHDBC Handle() const { return connection_.Get(); }
    // A new statement on the connection with the session's statement options applied; empty
    // when the session is closed or the driver refuses one (the connection then holds the
    // diagnostics).
    OdbcHandle NewStatement() const;
    // Applies the session's statement options (the query timeout) to a new statement.
    void PrepareStatement(SQLHSTMT statement) const;
    void Register(ResultSet& resultSet) { resultSets_.insert(&resultSet); }
    void Unregister(ResultSet& resultSet) { resultSets_.erase(&resultSet); }
    void Register(CColumns& listing) { listings_.insert(&listing); }
    void Unregister(CColumns& listing) { listings_.erase(&listing); }

  private:
    // A new connection with the connect text; empty when the driver manager refused without a
    // diagnostic; raises DatabaseError with the diagnostics otherwise.
    OdbcHandle Connect(const std::string& connectText) const;
    // The connect text with the driver's own bound on the wait for the server's first answer
    // set to the query timeout, where the login timeout does not cover that wait (MariaDB's
    // CONN_TIMEOUT) and the text does not set it itself.
    std::string WithConnectBound(const std::string& connectText) const;
    // The open connection's SQL_DBMS_NAME; empty when the driver gives none.
    std::string DbmsName() const;
    // Sets the server's own wait for locks, which its statement timeout does not cover, to the
    // query timeout (MariaDB and MySQL), and MariaDB's limit on a statement's time; true when
    // the server now ends late statements itself.
    bool BoundServerWaits() noexcept;
    // The socket that the session's connection opened, among those the process holds now and
    // did not hold before the connect; where several appeared (other threads connected at the
    // same time) the one at the port the server names. Nothing when it cannot be told.
    std::optional<platform::StreamSocket> OwnSocket(
        const std::vector<platform::StreamSocket>& before) const;

    OdbcHandle connection_;
    ServerTraits server_;
    CallBound bound_;
    std::set<ResultSet*> resultSets_;
    std::set<CColumns*> listings_;
};

}  // namespace qorvin
