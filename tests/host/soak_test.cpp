// Many threads at once for a bounded time, mixing reads, writes, opens and closes, on their own
// connections and on one they share; and many open and close cycles. Every answer must be
// right, and the memory in use must stay flat once the first rounds have warmed up the driver
// and the allocator. The sanitizer builds find leaks and races; the memory figures are checked
// in the plain build, where the allocator's own count means what it says.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures/connection_files.h"
#include "fixtures/host_library.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

const HostLibrary& lib = Host();

// The Windows C runtime's heap has no count of the bytes in use that means the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr bool kAllocatorCounts = false;
#else
constexpr bool kAllocatorCounts = true;
#endif

// The bytes the allocator has handed out and not yet been given back.
std::size_t MemoryInUse() {
#ifdef _WIN32
    return 0;
#else
    return mallinfo2().uordblks;
#endif
}

class SoakThreadsTest : public ::testing::Test {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    std::string table = UniqueName("soak");

    void SetUp() override {
        ExecuteOn(db, {"CREATE TABLE \"" + table + "\" (\"TimeStamp\" TIMESTAMP, \"A\" REAL)",
                       "INSERT INTO \"" + table + "\" VALUES ('2024-01-01 00:00:00', 1.5)"});
        // Errors only, so that the logs stay small however long the run.
        WriteConnectionFile(data.DataFolder(), "Soak",
                            SettingsFor(db, {{"Tables", table}, {"LogLevel", "1"}}));
        QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    }

    ConnectionHandle Open() const {
        ConnectionHandle connection = nullptr;
        return lib.connectionOpen("Soak", &connection) == 0 ? connection : nullptr;
    }

    // One round of a host's work on a connection; false when any answer is wrong.
    bool Round(ConnectionHandle connection, int thread, int round) const {
        const TagHandle tag = FindTag(connection, table, "A");
        if (tag == nullptr) {
            return false;
        }
        VectorHandle rows[8] = {};
        if (lib.connectionReadHistoricalDataEx(connection, &tag, 1, 1704067200, 60, 8, rows) != 0) {
            return false;
        }
        bool right = true;
        for (VectorHandle row : rows) {
            right = TakeVector(row) == std::vector<HostCell>{1.5f} && right;
        }
        VectorHandle current = nullptr;
        if (lib.connectionReadCurrentData(connection, &tag, 1, &current) != 0) {
            return false;
        }
        TakeVector(current);
        if (round % 4 == 0) {
            // Before the grid, so that no read sees it.
            VectorHandle value = MakeVector({float(round)});
            right = lib.connectionWriteHistoricalData(
                        connection, &tag, 1, 1000000000 + thread * 100000 + round, value) == 0 &&
                    right;
            lib.vectorFree(value);
        }
        return right;
    }
};

TEST_F(SoakThreadsTest, ThreadsOnOwnAndSharedConnectionsGetRightAnswersAndMemoryStaysFlat) {
    constexpr int kThreadsEach = 16;
    const auto duration = std::chrono::seconds(8);
    ConnectionHandle shared = Open();
    ASSERT_NE(shared, nullptr);
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::size_t warmMemory = 0;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 2 * kThreadsEach; ++thread) {
        threads.emplace_back([&, thread] {
            const bool own = thread < kThreadsEach;
            ConnectionHandle connection = own ? Open() : shared;
            for (int round = 0; round < 100000; ++round) {
                if (std::chrono::steady_clock::now() - started > duration) {
                    break;
                }
                if (connection == nullptr || !Round(connection, thread, round)) {
                    ++wrong;
                }
                ++rounds;
                if (own && round % 10 == 9) {
                    // An own connection is closed and opened again now and then.
                    lib.connectionClose(connection);
                    connection = Open();
                }
            }
            if (own && connection != nullptr) {
                lib.connectionClose(connection);
            }
        });
    }
    // The memory after the first quarter of the run is the measure for the end.
    std::this_thread::sleep_for(duration / 4);
    warmMemory = MemoryInUse();
    for (std::thread& thread : threads) {
        thread.join();
    }
    lib.connectionClose(shared);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(rounds, 2 * kThreadsEach);
    const std::size_t endMemory = MemoryInUse();
    if (kAllocatorCounts) {
        // Every connection is closed at the end, where one connection per thread was open at
        // the warm-up measure: the end must not be above it, give or take the allocator's
        // slack.
        EXPECT_LT(endMemory, warmMemory + (4u << 20)) << warmMemory << " then " << endMemory;
    }
}

TEST_F(SoakThreadsTest, ManyOpenAndCloseCyclesLeaveNothingBehind) {
    const int cycles = kAllocatorCounts ? 10000 : 1000;
    std::size_t warmMemory = 0;
    int failed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle == 200) {
            warmMemory = MemoryInUse();
        }
        ConnectionHandle connection = Open();
        if (connection == nullptr) {
            ++failed;
            continue;
        }
        lib.connectionClose(connection);
    }
    EXPECT_EQ(failed, 0);
    if (kAllocatorCounts) {
        const std::size_t endMemory = MemoryInUse();
        EXPECT_LT(endMemory, warmMemory + (1u << 20)) << warmMemory << " then " << endMemory;
    }
}

}  // namespace
}  // namespace qorvin::test
