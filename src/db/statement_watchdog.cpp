#include "db/statement_watchdog.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qorvin {

namespace {

using Clock = std::chrono::steady_clock;

// What the watchdog does to a call at a given time.
struct Action {
    SQLHSTMT statement = SQL_NULL_HSTMT;           // cancelled, when set
    std::optional<platform::StreamSocket> socket;  // shut down, when set
};

// The actions due on the calls being watched, by their time, and the thread that takes those
// that are due. The thread starts with the first watched call and is stopped and joined when
// the library unloads.
class Watchdog {
  public:
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    uint64_t Watch(SQLHSTMT statement, const CallBound& bound) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::seconds(bound.timeoutSeconds);
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        const uint64_t id = ++lastId_;
        const Clock::time_point earliest =
            actions_.empty() ? Clock::time_point::max() : actions_.begin()->first.when;
        try {
            if (bound.cancelAtDeadline && statement != SQL_NULL_HSTMT) {
                actions_.emplace(Key{deadline, id}, Action{statement, std::nullopt});
            }
            if (bound.socket) {
                actions_.emplace(Key{deadline + kSeverGrace, id},
                                 Action{SQL_NULL_HSTMT, bound.socket});
            }
        } catch (...) {
            // No action may outlive a watch that failed: its statement would go unwatched.
            EraseActionsOf(id);
            throw;
        }
        if (!actions_.empty() && actions_.begin()->first.when < earliest) {
            changed_.notify_all();
        }
        return id;
    }

    // Once this returns, nothing is done on the call's behalf any more: a cancel under way is
    // waited for.
    void Unwatch(uint64_t id) {
        std::unique_lock<std::mutex> hold(lock_);
        EraseActionsOf(id);
        changed_.wait(hold, [&] { return cancelling_ != id; });
    }

  private:
    void EraseActionsOf(uint64_t id) noexcept {
        for (auto action = actions_.begin(); action != actions_.end();) {
            action = action->first.id == id ? actions_.erase(action) : std::next(action);
        }
    }

    struct Key {
        Clock::time_point when;
        uint64_t id;
        bool operator<(const Key& other) const {
            return when != other.when ? when < other.when : id < other.id;
        }
    };

    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            if (actions_.empty()) {
                changed_.wait(hold);
                continue;
            }
            const auto first = actions_.begin();
            // A copy: the action may go while this thread waits without the lock.
            const Clock::time_point when = first->first.when;
            if (Clock::now() < when) {
                changed_.wait_until(hold, when);
                continue;
            }
            const uint64_t id = first->first.id;
            const Action action = first->second;
            actions_.erase(first);
            if (action.socket) {
                // Under the lock, so that the call cannot be unwatched (and its connection
                // closed and its descriptor reused) in between; a shutdown never waits.
                platform::ShutDownStreamSocket(*action.socket);
                continue;
            }
            // SQLCancel is the one ODBC call meant to be made from another thread while the
            // statement's own call runs. A driver may make it wait for that call, so it is
            // made without the lock, which the other calls need to come and go.
            cancelling_ = id;
            hold.unlock();
            SQLCancel(action.statement);
            hold.lock();
            cancelling_ = 0;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Key, Action> actions_;
    uint64_t lastId_ = 0;
    uint64_t cancelling_ = 0;  // the call whose statement is being cancelled now
    bool stopping_ = false;
    std::thread thread_;
};

Watchdog& TheWatchdog() {
    static Watchdog watchdog;
    return watchdog;
}

}  // namespace

WatchedCall::WatchedCall(SQLHSTMT statement, const CallBound& bound) noexcept {
    if (bound.timeoutSeconds > 0 &&
        ((bound.cancelAtDeadline && statement != SQL_NULL_HSTMT) || bound.socket)) {
        try {
            id_ = TheWatchdog().Watch(statement, bound);
        } catch (...) {
            // Out of memory or threads: the call runs with the driver's own bounds alone.
        }
    }
}

WatchedCall::~WatchedCall() {
    if (id_ != 0) {
        TheWatchdog().Unwatch(id_);
    }
}

}  // namespace qorvin
