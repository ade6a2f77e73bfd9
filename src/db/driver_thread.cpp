#include "db/driver_thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "db/odbc_api.h"
#include "platform/process.h"

namespace qorvin {

namespace {

using Clock = std::chrono::steady_clock;

// An address inside this library, for keeping it loaded.
const char libraryAnchor = 0;

}  // namespace

struct DriverThread::State {
    std::mutex lock;
    // Signalled on every change below, for the thread and its caller alike.
    std::condition_variable changed;
    // The call waiting to be run (empty when there is none), when its caller stops waiting for
    // it, and the statement to cancel at that deadline.
    std::function<SQLRETURN()> call;
    Clock::time_point deadline;
    SQLHSTMT cancel = SQL_NULL_HSTMT;
    // What the last call gave, once it has returned.
    bool done = false;
    SQLRETURN result = SQL_ERROR;
    std::exception_ptr failure;
    // Cancels under way; no other call may start meanwhile, since a cancel needs its statement
    // to stay as it is until it has returned.
    int cancels = 0;
    bool stopping = false;
    bool abandoned = false;
    std::function<void()> last;
};

DriverThread::DriverThread() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] { Serve(state); });
}

DriverThread::~DriverThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    thread_.join();
}

void DriverThread::Serve(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        state->changed.wait(hold, [&] {
            return state->stopping || state->abandoned || (state->call && state->cancels == 0);
        });
        if (state->abandoned) {
            state->call = nullptr;
            state->changed.wait(hold, [&] { return state->cancels == 0; });
            std::function<void()> last = std::move(state->last);
            hold.unlock();
            if (last) {
                last();
            }
            return;
        }
        if (state->stopping) {
            return;
        }
        std::function<SQLRETURN()> call = std::move(state->call);
        state->call = nullptr;
        hold.unlock();
        SQLRETURN result = SQL_ERROR;
        std::exception_ptr failure;
        try {
            result = call();
        } catch (...) {
            failure = std::current_exception();
        }
        // What the call held goes now, before its caller hears of the end.
        call = nullptr;
        hold.lock();
        state->result = result;
        state->failure = failure;
        state->done = true;
        state->changed.notify_all();
    }
}

void DriverThread::Start(std::function<SQLRETURN()> call, std::chrono::seconds timeout,
                         SQLHSTMT cancel) {
    State& state = *state_;
    {
        const std::lock_guard<std::mutex> hold(state.lock);
        state.call = std::move(call);
        state.done = false;
        state.deadline = Clock::now() + timeout;
        state.cancel = cancel;
    }
    state.changed.notify_all();
}

std::optional<SQLRETURN> DriverThread::Wait() {
    State& state = *state_;
    std::unique_lock<std::mutex> hold(state.lock);
    const auto returned = [&] { return state.done; };
    if (!state.changed.wait_until(hold, state.deadline, returned)) {
        if (state.cancel != SQL_NULL_HSTMT) {
            StartCancel(state.cancel);
        }
        if (!state.changed.wait_until(hold, state.deadline + kAbandonGrace, returned)) {
            return std::nullopt;
        }
    }
    state.done = false;
    if (state.failure) {
        std::rethrow_exception(std::exchange(state.failure, nullptr));
    }
    return state.result;
}

void DriverThread::StartCancel(SQLHSTMT statement) noexcept {
    // The cancel's thread runs code of this library for as long as the driver keeps it.
    platform::PinModuleOf(&libraryAnchor);
    ++state_->cancels;
    try {
        std::thread([state = state_, statement] {
            // SQLCancel is the one ODBC call meant to be made while another thread's call on
            // the statement runs. Drivers whose cancel opens a connection of its own may keep it
            // long when the server does not answer; only this thread waits for it.
            SQLCancel(statement);
            {
                const std::lock_guard<std::mutex> hold(state->lock);
                --state->cancels;
            }
            state->changed.notify_all();
        }).detach();
    } catch (...) {
        // No thread to cancel from: the call keeps its bound by being given up.
        --state_->cancels;
    }
}

void DriverThread::Abandon(std::function<void()> last) noexcept {
    platform::PinModuleOf(&libraryAnchor);
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        state_->abandoned = true;
        state_->last = std::move(last);
    }
    state_->changed.notify_all();
    thread_.detach();
}

}  // namespace qorvin
