#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "db/odbc_api.h"

namespace qorvin {

// How long a call may outlive its deadline before its caller stops waiting for it: time for the
// server's own timeout, or the cancel, to bring the call's failure back.
inline constexpr std::chrono::seconds kAbandonGrace{2};

// The thread on which the driver calls of one database session run, so that the thread that
// asked for a call can stop waiting for it. A driver has no bound of its own on a call that
// waits for a server that has stopped answering (a frozen process, a stalled proxy or pooler),
// and nothing outside the driver can end such a call without touching what the driver owns; so
// the caller waits with a deadline instead, and a call that outlives it keeps the thread, with
// everything the call holds, until the driver lets go. The thread of a session that has been
// given up so is no longer the session's: it frees the session's handles when the call returns
// and ends.
class DriverThread {
  public:
    // Starts the thread; raises std::system_error when the system cannot start one.
    DriverThread();
    // Stops and joins the thread; one given up by Abandon ends on its own.
    ~DriverThread();
    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;

    // Runs the call on the thread and waits for it: its result, or what it raised. At the
    // timeout, the statement `cancel` (unless null) is cancelled from a thread of its own, which
    // nothing waits for; at the timeout and kAbandonGrace nothing is returned, and the thread
    // belongs to the call until Abandon. The call must own or share everything it touches but
    // the session's handles, since it may run on after this returns.
    std::optional<SQLRETURN> Run(std::function<SQLRETURN()> call, std::chrono::seconds timeout,
                                 SQLHSTMT cancel) {
        Start(std::move(call), timeout, cancel);
        return Wait();
    }

    // Run in two halves, so that the caller can go on while the call runs: Start hands the call
    // to the thread and returns at once, and its deadline counts from then; Wait waits for it as
    // Run does. One call at a time: each Start is followed by its Wait before the next.
    void Start(std::function<SQLRETURN()> call, std::chrono::seconds timeout, SQLHSTMT cancel);
    std::optional<SQLRETURN> Wait();

    // For a thread that Run gave up: `last` runs on it once the call has returned and every
    // cancel has ended, then the thread ends. A call that Run gave up before it started is
    // dropped. Nothing on this object may be called afterwards but its destructor.
    void Abandon(std::function<void()> last) noexcept;

  private:
    struct State;

    // Starts the cancel of a statement whose call is late; under the state's lock.
    void StartCancel(SQLHSTMT statement) noexcept;
    static void Serve(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace qorvin
