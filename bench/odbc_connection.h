#pragma once

#include <cstdint>
#include <string>

#include "db/odbc_api.h"
#include "db/odbc_environment.h"

namespace qorvin::bench {

// A connection of the benchmark's own, beside the plug-in: its own ODBC environment and
// SQLDriverConnect, disconnected and freed when the object goes. Every failure raises
// std::runtime_error with the driver's diagnostics.
class OdbcConnection {
  public:
    explicit OdbcConnection(const std::string& connectText);
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // A new statement handle, forward-only and read-only, with the query timeout in seconds.
    OdbcHandle NewStatement(uint32_t queryTimeout = 0) const;

    // Runs one statement directly, committed at once.
    void Execute(const std::string& sql) const;
    // The first column of the first row of a query, as an integer.
    int64_t QueryInteger(const std::string& sql) const;
    // The number of result columns of a query.
    int16_t ColumnCount(const std::string& sql) const;

  private:
    OdbcHandle environment_;
    OdbcHandle connection_;
};

// Raises std::runtime_error naming the operation and the handle's diagnostics when the result
// is no success.
void CheckOdbc(SQLRETURN result, const OdbcHandle& handle, const char* operation);

// SQLPrepare and SQLExecute of the statement on the handle.
void PrepareAndExecute(const OdbcHandle& statement, const std::string& sql);
// SQLExecDirect of the statement, as the plug-in runs its range statement.
void ExecuteDirectly(const OdbcHandle& statement, const std::string& sql);

}  // namespace qorvin::bench
