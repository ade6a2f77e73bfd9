#include "db/statement_watchdog.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qorvin {

namespace {

using Clock = std::chrono::steady_clock;

// The calls being watched, by their deadline, and the thread that cancels those past it. The
// thread starts with the first watched call and is stopped and joined when the library unloads.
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

    uint64_t Watch(SQLHSTMT statement, Clock::time_point deadline) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        const uint64_t id = ++lastId_;
        const bool earliest = calls_.empty() || deadline < calls_.begin()->first.deadline;
        calls_.emplace(Key{deadline, id}, statement);
        if (earliest) {
            changed_.notify_all();
        }
        return id;
    }

    // Once this returns, the statement is never cancelled on the call's behalf: a cancel under
    // way is waited for.
    void Unwatch(uint64_t id) {
        std::unique_lock<std::mutex> hold(lock_);
        for (auto call = calls_.begin(); call != calls_.end(); ++call) {
            if (call->first.id == id) {
                calls_.erase(call);
                return;
            }
        }
        changed_.wait(hold, [&] { return cancelling_ != id; });
    }

  private:
    struct Key {
        Clock::time_point deadline;
        uint64_t id;
        bool operator<(const Key& other) const {
            return deadline != other.deadline ? deadline < other.deadline : id < other.id;
        }
    };

    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            if (calls_.empty()) {
                changed_.wait(hold);
                continue;
            }
            const auto first = calls_.begin();
            // A copy: the call may go while this thread waits without the lock.
            const Clock::time_point deadline = first->first.deadline;
            if (Clock::now() < deadline) {
                changed_.wait_until(hold, deadline);
                continue;
            }
            // SQLCancel is the one ODBC call meant to be made from another thread while the
            // statement's own call runs. A driver may make it wait for that call, so it is
            // made without the lock, which the other calls need to come and go.
            const SQLHSTMT statement = first->second;
            cancelling_ = first->first.id;
            calls_.erase(first);
            hold.unlock();
            SQLCancel(statement);
            hold.lock();
            cancelling_ = 0;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Key, SQLHSTMT> calls_;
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

WatchedCall::WatchedCall(SQLHSTMT statement, uint32_t timeoutSeconds) {
    if (timeoutSeconds > 0) {
        id_ = TheWatchdog().Watch(statement, Clock::now() + std::chrono::seconds(timeoutSeconds));
    }
}

WatchedCall::~WatchedCall() {
    if (id_ != 0) {
        TheWatchdog().Unwatch(id_);
    }
}

}  // namespace qorvin
