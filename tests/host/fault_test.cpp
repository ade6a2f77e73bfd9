// Faults around a running plug-in: its folder read-only or removed, its configuration file
// changing while connections open, its database server stopped in the middle of a call. The
// host's thread comes back with an answer each time, nothing half-done reaches it, and the
// connection heals once the fault is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/connection_files.h"
#include "fixtures/host_library.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

const HostLibrary& lib = Host();

class FaultTest : public ::testing::Test {
  protected:
    PrivateDataFolder data;

    void SetUp() override { UseTimeZone("UTC"); }

    std::string LogPath(const std::string& name) const {
        return data.DataFolder() + "/Kestrova_" + name + "QorvinLog.log";
    }
    std::string ConfigPath(const std::string& name) const {
        return data.DataFolder() + "/Kestrova_" + name + "Configuration.xml";
    }

    // A table of two REAL columns with one row at 2024-01-01 00:00:00 UTC: A 1.5, B 2.5.
    static std::string CreateTable(const TestDatabase& db) {
        const std::string table = UniqueName("f");
        ExecuteOn(db,
                  {"CREATE TABLE " + db.Quote(table) + " (" + db.Quote("TimeStamp") + " " +
                       db.TimeType() + ", " + db.Quote("A") + " REAL, " + db.Quote("B") + " REAL)",
                   "INSERT INTO " + db.Quote(table) + " VALUES ('2024-01-01 00:00:00', 1.5, 2.5)"});
        return table;
    }

    ConnectionHandle Open(const std::string& name) {
        ConnectionHandle connection = nullptr;
        EXPECT_EQ(lib.connectionOpen(name.c_str(), &connection), 0) << ReadFile(LogPath(name));
        return connection;
    }

    static std::vector<HostCell> ReadCurrent(ConnectionHandle connection, TagHandle tag) {
        VectorHandle values = nullptr;
        if (lib.connectionReadCurrentData(connection, &tag, 1, &values) != 0) {
            return {};
        }
        return TakeVector(values);
    }
};

TEST_F(FaultTest, AReadOnlyDataFolderKeepsConnectionsWorkingAndRefusesOnlyWhatMustBeWritten) {
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    const std::string table = CreateTable(db);
    WriteConnectionFile(data.DataFolder(), "Ro", SettingsFor(db, {{"Tables", table}}));
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: a read-only mount needs root (permissions do not hold root)";
    }
    const std::string folder = data.DataFolder();
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "skipped: no bind mount here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);
    ConnectionHandle connection = Open("Ro");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(ReadCurrent(connection, FindTag(connection, table, "A")),
              std::vector<HostCell>{1.5f});
    lib.connectionClose(connection);
    // A missing configuration cannot be created: the open fails and nothing is made.
    ConnectionHandle none = nullptr;
    EXPECT_EQ(lib.connectionOpen("NoFile", &none), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(fs::exists(ConfigPath("NoFile")));
}

TEST_F(FaultTest, TheLogFolderRemovedUnderOpenConnectionsLosesOnlyRecordsUntilItIsBack) {
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    const std::string table = CreateTable(db);
    WriteConnectionFile(data.DataFolder(), "Gone", SettingsFor(db, {{"Tables", table}}));
    ConnectionHandle connection = Open("Gone");
    ASSERT_NE(connection, nullptr);
    const TagHandle tag = FindTag(connection, table, "A");
    fs::remove_all(data.DataFolder());
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(ReadCurrent(connection, tag), std::vector<HostCell>{1.5f});
        VectorHandle row = MakeVector({3.5f});
        EXPECT_EQ(lib.connectionWriteHistoricalData(connection, &tag, 1, 1000000000 + call, row),
                  0);
        lib.vectorFree(row);
    }
    EXPECT_FALSE(fs::exists(data.DataFolder()));
    fs::create_directories(data.DataFolder());
    EXPECT_EQ(ReadCurrent(connection, tag), std::vector<HostCell>{1.5f});
    EXPECT_FALSE(ReadLogRecords(LogPath("Gone")).empty());
    lib.connectionClose(connection);
}

// Another program rewrites the configuration in every way while connections open: replaced in
// one step, truncated, missing for a moment. Each open answers 0 or 1 and the last saved file
// is the one that stays.
TEST_F(FaultTest, AConfigurationChangingWhileConnectionsOpenGivesAnAnswerEachTime) {
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    const std::string table = CreateTable(db);
    WriteConnectionFile(data.DataFolder(), "Moving", SettingsFor(db, {{"Tables", table}}));
    const std::string full = ReadFile(ConfigPath("Moving"));
    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::thread opener([&] {
        while (running) {
            ConnectionHandle connection = nullptr;
            const int32_t result = lib.connectionOpen("Moving", &connection);
            if (result == 0) {
                ++opened;
                lib.connectionClose(connection);
            } else if (result == 1) {
                ++refused;
            } else {
                ++other;
            }
        }
    });
    const std::string path = ConfigPath("Moving");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int change = 0; change < 600 && std::chrono::steady_clock::now() < until; ++change) {
        switch (change % 3) {
            case 0:
                WriteFile(path + ".new", full);
                fs::rename(path + ".new", path);
                break;
            case 1:
                WriteFile(path, full.substr(0, full.size() / 2));
                break;
            case 2:
                fs::remove(path);
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    WriteFile(path, full);
    running = false;
    opener.join();
    EXPECT_EQ(other, 0);
    EXPECT_GT(opened + refused, 0);
    EXPECT_EQ(ReadFile(path), full);
    ConnectionHandle connection = Open("Moving");
    EXPECT_NE(connection, nullptr);
    lib.connectionClose(connection);
}

// Stops the server that every other test uses, so it runs alone (see tests/CMakeLists.txt).
class ServerRestartFaultTest : public FaultTest {};

// The PostgreSQL server stops while a long read and a long write run: each ends with 0 or 1,
// a failed read hands out no rows, every written row is whole, and the next calls heal.
TEST_F(ServerRestartFaultTest, InTheMiddleOfAReadAndAWriteNothingIsLeftHalfDone) {
    const TestDatabase& db = TestDatabaseNamed("postgresql");
    const std::string table = CreateTable(db);
    // A row every second for two days before the grid's start.
    ExecuteOn(db, {"INSERT INTO " + db.Quote(table) +
                   " SELECT TIMESTAMP '2023-12-30 00:00:00' + s * INTERVAL '1 second', s, -s "
                   "FROM generate_series(0, 172799) AS s"});
    WriteConnectionFile(data.DataFolder(), "Stopping",
                        SettingsFor(db, {{"Tables", table}, {"QueryTimeout", "10"}}));
    ConnectionHandle connection = Open("Stopping");
    ASSERT_NE(connection, nullptr);
    const TagHandle tags[2] = {FindTag(connection, table, "A"), FindTag(connection, table, "B")};
    constexpr uint32_t kRows = 172800;
    constexpr int32_t kStart = 1703894400;  // 2023-12-30 00:00:00 UTC
    std::vector<VectorHandle> rows(kRows, nullptr);
    int32_t readResult = -1;
    {
        std::thread reader([&] {
            readResult = lib.connectionReadHistoricalDataEx(connection, tags, 2, kStart, 1, kRows,
                                                            rows.data());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostgresServerStopped stopped;
        reader.join();
    }
    ASSERT_TRUE(readResult == 0 || readResult == 1) << readResult;
    for (VectorHandle& row : rows) {
        if (readResult == 1) {
            EXPECT_EQ(row, nullptr);
        } else {
            TakeVector(row);
        }
    }
    // Many rows written while the server goes: the ones before the failure are written whole.
    constexpr uint32_t kWritten = 400;
    std::vector<VectorHandle> values;
    for (uint32_t row = 0; row < kWritten; ++row) {
        values.push_back(MakeVector({float(row), float(-int(row))}));
    }
    int32_t writeResult = -1;
    {
        std::thread writer([&] {
            writeResult = lib.connectionWriteHistoricalDataEx(connection, tags, 2, 1000000000, 1,
                                                              kWritten, values.data());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostgresServerStopped stopped;
        writer.join();
    }
    EXPECT_TRUE(writeResult == 0 || writeResult == 1) << writeResult;
    for (VectorHandle value : values) {
        lib.vectorFree(value);
    }
    // Healed: the same read answers whole, and each written row holds both its values.
    std::vector<VectorHandle> again(4, nullptr);
    ASSERT_EQ(
        lib.connectionReadHistoricalDataEx(connection, tags, 2, kStart + 10, 1, 4, again.data()), 0)
        << ReadFile(LogPath("Stopping"));
    EXPECT_EQ(TakeVector(again[0]), (std::vector<HostCell>{10.0f, -10.0f}));
    for (std::size_t row = 1; row < again.size(); ++row) {
        TakeVector(again[row]);
    }
    std::vector<VectorHandle> written(kWritten, nullptr);
    ASSERT_EQ(lib.connectionReadHistoricalDataEx(connection, tags, 2, 1000000000, 1, kWritten,
                                                 written.data()),
              0);
    for (uint32_t row = 0; row < kWritten; ++row) {
        const std::vector<HostCell> cells = TakeVector(written[row]);
        const bool whole = cells == std::vector<HostCell>{float(row), float(-int(row))};
        const bool absent = cells[0] == HostCell() && cells[1] == HostCell();
        // A row that is missing is held from the one before it on the grid.
        const bool held = row > 0 && std::holds_alternative<float>(cells[0]) &&
                          std::get<float>(cells[0]) < float(row);
        EXPECT_TRUE(whole || absent || held) << row;
    }
    lib.connectionClose(connection);
}

}  // namespace
}  // namespace qorvin::test
