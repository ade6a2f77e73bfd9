#pragma once

#include <sql.h>

#include <cstdint>
#include <set>
#include <string>

namespace qorvin {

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

    bool IsOpen() const;

    void SetQueryTimeout(uint32_t seconds) { queryTimeout_ = seconds; }
    uint32_t QueryTimeout() const { return queryTimeout_; }

    // Connects with the full connect text and never prompts (SQLDriverConnect with
    // SQL_DRIVER_NOPROMPT). True when connected; false when the driver manager refused without a
    // diagnostic; raises DatabaseError with the diagnostics otherwise.
    bool Open(const std::string& connectText);

    // Disconnects; every result set of this session is closed first. A closed session may be
    // opened again. Never raises.
    void Close();

    // Manual-commit mode until Commit or Rollback. Its outcome is not reported.
    void BeginTransaction();
    // Runs one statement directly (SQLExecDirect); raises DatabaseError on failure.
    void Execute(const std::string& sql);
    // Commits and returns to automatic commit; raises DatabaseError on failure.
    void Commit();
    // Rolls back and returns to automatic commit; never raises (used inside error handlers).
    void Rollback();

    // For the result sets and catalog listings of this session.
    SQLHDBC Handle() const { return connection_; }
    // Applies the session's statement options (the query timeout) to a new statement.
    void PrepareStatement(SQLHSTMT statement) const;
    void Register(ResultSet& resultSet) { resultSets_.insert(&resultSet); }
    void Unregister(ResultSet& resultSet) { resultSets_.erase(&resultSet); }

private:
    SQLHDBC connection_ = SQL_NULL_HDBC;
    uint32_t queryTimeout_ = 0;
    std::set<ResultSet*> resultSets_;
};

}  // namespace qorvin
