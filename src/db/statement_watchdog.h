#pragma once

#include <sql.h>

#include <cstdint>

namespace qorvin {

// Bounds one ODBC call on a statement (an execution, a fetch, a catalog call) by the query
// timeout, also on drivers that ignore the statement's timeout attribute or wait without it (a
// lock held by another process, a server that stopped answering): when the call is still running
// at its deadline, one watchdog thread of the process cancels it with SQLCancel, and the call
// then returns its failure. Construct it just before the call and keep it until the call has
// returned; the statement must outlive it. A timeout of 0 watches nothing.
class WatchedCall {
  public:
    WatchedCall(SQLHSTMT statement, uint32_t timeoutSeconds);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

  private:
    uint64_t id_ = 0;
};

}  // namespace qorvin
