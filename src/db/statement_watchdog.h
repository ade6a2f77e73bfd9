#pragma once

#include <sql.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/socket.h"

namespace qorvin {

// How a statement call of a session is bounded by the session's query timeout.
struct CallBound {
    uint32_t timeoutSeconds = 0;  // 0 watches nothing
    // Whether the call is cancelled (SQLCancel) at its deadline. Needless where the server ends
    // such a statement itself, and harmful where the cancel request would wait for a server that
    // no longer answers.
    bool cancelAtDeadline = true;
    // The session's connection to its server, shut down when the call is still running
    // kSeverGrace after its deadline: the one thing that ends a call waiting for a server process
    // that has stopped (its kernel still acknowledges every byte), since the drivers have no
    // read timeout. The session is then lost, and the next call opens it again.
    std::optional<platform::StreamSocket> socket;
};

// How long a call may outlive its deadline before its connection is shut down: time for the
// server's own timeout, or the cancel, to bring its failure back.
inline constexpr std::chrono::seconds kSeverGrace{2};

// Bounds one ODBC call on a statement (an execution, a fetch, a catalog call) by the query
// timeout, also on drivers that ignore the statement's timeout attribute or wait without it (a
// lock held by another process, a server that stopped answering): one watchdog thread of the
// process cancels the call at its deadline and shuts its connection down after the grace, as
// the bound says, and the call then returns its failure. Construct it just before the call and
// keep it until the call has returned; the statement must outlive it. A call on the connection
// rather than a statement (SQL_NULL_HSTMT: a commit, a change of the commit mode) cannot be
// cancelled; only its connection is shut down.
class WatchedCall {
  public:
    // Never raises: a watch that cannot be set up leaves the call to the driver's own bounds.
    WatchedCall(SQLHSTMT statement, const CallBound& bound) noexcept;
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

  private:
    uint64_t id_ = 0;
};

}  // namespace qorvin
