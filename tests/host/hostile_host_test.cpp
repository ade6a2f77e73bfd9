// The library used as a careless or hostile host would use it, and the environment turning
// against it: files that change or are not files, grids at the edges of time and memory, one
// connection called from several threads, secrets in malformed texts, a full disk. Each case
// must end in a clear answer, never in a crash, a hang, a wrong result or a lost file.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "db/database_session.h"
#include "fixtures/connection_files.h"
#include "fixtures/host_library.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"
#include "platform/system.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

const HostLibrary& lib = Host();

// Runs the work and ends the whole test program when it takes longer than the limit: a call
// that blocks forever cannot be interrupted from outside, and the run must not wait for it.
template <typename Work>
void FinishesWithin(std::chrono::seconds limit, const char* what, Work&& work) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, limit, [&] { return done; })) {
            std::fprintf(stderr, "%s did not finish within %lld seconds\n", what,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    worker.join();
}

class HostileHostTest : public ::testing::Test {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed("sqlite");

    std::string ConfigPath(const std::string& name) const {
        return data.DataFolder() + kPathSeparator + "Kestrova_" + name + "Configuration.xml";
    }
    std::string LogPath(const std::string& name) const {
        return data.DataFolder() + kPathSeparator + "Kestrova_" + name + "QorvinLog.log";
    }
    std::string ConnectionLog(const std::string& name) const { return ReadFile(LogPath(name)); }

    // A table of one REAL column "A" with one row at 2024-01-01 00:00:00 UTC holding 1.5.
    static std::string CreateTable(const TestDatabase& on) {
        const std::string table = UniqueName("h");
        ExecuteOn(on, {"CREATE TABLE " + on.Quote(table) + " (" + on.Quote("TimeStamp") + " " +
                           on.TimeType() + ", " + on.Quote("A") + " REAL)",
                       "INSERT INTO " + on.Quote(table) + " VALUES ('2024-01-01 00:00:00', 1.5)"});
        return table;
    }
    std::string CreateTable() { return CreateTable(db); }

    ConnectionHandle OpenOn(const TestDatabase& on, const std::string& name,
                            const std::string& table, const Settings& extra = {}) {
        Settings settings = SettingsFor(on, {{"Tables", table}});
        settings.insert(settings.end(), extra.begin(), extra.end());
        WriteConnectionFile(data.DataFolder(), name, settings);
        ConnectionHandle connection = nullptr;
        EXPECT_EQ(lib.connectionOpen(name.c_str(), &connection), 0) << ConnectionLog(name);
        return connection;
    }
    ConnectionHandle OpenOn(const std::string& name, const std::string& table,
                            const Settings& extra = {}) {
        return OpenOn(db, name, table, extra);
    }

    // Opening ends in result 1 with the message as the last error of the connection's log.
    void ExpectOpenFailsWith(const std::string& name, const std::string& messageStart) {
        ConnectionHandle connection = nullptr;
        FinishesWithin(std::chrono::seconds(30), "Opening",
                       [&] { EXPECT_EQ(lib.connectionOpen(name.c_str(), &connection), 1); });
        EXPECT_EQ(connection, nullptr);
        const std::vector<std::string> errors = MessagesAt(ReadLogRecords(LogPath(name)), "Error");
        ASSERT_FALSE(errors.empty()) << ConnectionLog(name);
        EXPECT_EQ(errors.front().rfind(messageStart, 0), 0u) << errors.front();
    }
};

// A program that saves the configuration by deleting and writing it again races every open;
// the open must never put its defaults over the file just saved.
TEST_F(HostileHostTest, AConfigurationSavedWhileConnectionsOpenIsNeverReplaced) {
    const std::string table = CreateTable();
    WriteConnectionFile(data.DataFolder(), "Saved", SettingsFor(db, {{"Tables", table}}));
    const std::string saved = ReadFile(ConfigPath("Saved"));
    std::atomic<bool> saving{true};
    std::thread opener([&] {
        while (saving) {
            ConnectionHandle connection = nullptr;
            if (lib.connectionOpen("Saved", &connection) == 0) {
                lib.connectionClose(connection);
            }
        }
    });
    int replaced = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int save = 0; save < 400 && std::chrono::steady_clock::now() < until; ++save) {
        // On Windows a file that an open still reads cannot be removed, nor written again at
        // once when it was: such a save fails, and counts for nothing either way.
        std::error_code busy;
        fs::remove(ConfigPath("Saved"), busy);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            std::ofstream out(fs::u8path(ConfigPath("Saved")), std::ios::binary | std::ios::trunc);
            out << saved;
            out.close();
            if (!out) {
                continue;  // the saving program learns that its save failed
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const std::string now = ReadFile(ConfigPath("Saved"));
        if (!now.empty() && now != saved) {
            ++replaced;
        }
    }
    saving = false;
    opener.join();
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(ReadFile(ConfigPath("Saved")), saved);
}

TEST_F(HostileHostTest, WhatIsNoRegularFileAtTheConfigurationPathFailsTheOpenWithItsCause) {
    fs::create_directories(data.DataFolder());
    fs::create_directory(ConfigPath("Folder"));
    ExpectOpenFailsWith("Folder", "The configuration file " + ConfigPath("Folder") +
                                      " could not be loaded: it is not a regular file.");
#ifndef _WIN32
    // A pipe that no one writes would hold an open that waits for its writer.
    ASSERT_EQ(::mkfifo(ConfigPath("Pipe").c_str(), 0600), 0);
    ExpectOpenFailsWith("Pipe", "The configuration file " + ConfigPath("Pipe") +
                                    " could not be loaded: it is not a regular file.");
    EXPECT_TRUE(fs::is_fifo(ConfigPath("Pipe")));
#endif
}

TEST_F(HostileHostTest, AKeyFileThatIsNoRegularFileIsADecryptErrorAndNeverRead) {
    const std::string table = CreateTable();
    WriteConnectionFile(data.DataFolder(), "Key",
                        SettingsFor(db, {{"Tables", table},
                                         {"Credentials", ClearCredentials("user", "password")}}));
#ifdef _WIN32
    // A device's name reaches a device in every folder.
    const std::vector<std::string> keys = {"NUL", data.Common()};
#else
    const std::string pipe = data.Common() + kPathSeparator + "key-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> keys = {pipe, "/dev/zero", data.Common()};
#endif
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        platform::SetEnvironmentValue("KESTROVA_CREDENTIAL_KEY_FILE", key);
        ConnectionHandle connection = nullptr;
        FinishesWithin(std::chrono::seconds(30), "Opening",
                       [&] { EXPECT_EQ(lib.connectionOpen("Key", &connection), 0); });
        lib.connectionClose(connection);
        const std::vector<std::string> errors = MessagesAt(ReadLogRecords(LogPath("Key")), "Error");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(),
                  "Decrypt error (Credential key file " + key + " is not a regular file)");
    }
    platform::SetEnvironmentValue("KESTROVA_CREDENTIAL_KEY_FILE", "");
}

TEST_F(HostileHostTest, AKeyFileLongerThanAnyKeyIsRefusedAfterItsFirstBytes) {
    const std::string table = CreateTable();
    WriteConnectionFile(data.DataFolder(), "Long",
                        SettingsFor(db, {{"Tables", table},
                                         {"Credentials", ClearCredentials("user", "password")}}));
    const std::string key = data.Common() + kPathSeparator + "long-key";
    WriteFile(key, std::string(1 << 20, 'k'));
    platform::SetEnvironmentValue("KESTROVA_CREDENTIAL_KEY_FILE", key);
    ConnectionHandle connection = nullptr;
    EXPECT_EQ(lib.connectionOpen("Long", &connection), 0);
    lib.connectionClose(connection);
    platform::SetEnvironmentValue("KESTROVA_CREDENTIAL_KEY_FILE", "");
    const std::vector<std::string> errors = MessagesAt(ReadLogRecords(LogPath("Long")), "Error");
    ASSERT_EQ(errors.size(), 1u) << ConnectionLog("Long");
    EXPECT_EQ(errors[0],
              "Decrypt error (Credential key file " + key + " holds more than 56 bytes)");
}

// Grids near the host's time limits: SQLite compares times as text, so a literal with a
// five-digit year would answer with wrong rows instead of failing.
TEST_F(HostileHostTest, GridsAtTheEdgesOfTimeAnswerCorrectlyOrFailClearly) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    const std::string table = CreateTable();
    ConnectionHandle connection = OpenOn("Edges", table);
    ASSERT_NE(connection, nullptr);
    const TagHandle tag = FindTag(connection, table, "A");
    constexpr int32_t kMax = 2147483647;
    struct Case {
        int32_t start;
        int32_t step;
        uint32_t rows;
        bool answers;
    };
    // 117 steps of 2^31 - 1 seconds from 1970 (a start of 0 asks for the newest row) end in the
    // year 9999; 118 end after it.
    const Case cases[] = {
        {kMax, kMax, 3, true},    {1, kMax, 118, true}, {1, kMax, 119, false},
        {kMax, kMax, 200, false}, {kMax, 0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + i * " << c.step << ", " << c.rows);
        std::vector<VectorHandle> rows(c.rows, nullptr);
        const int32_t result = lib.connectionReadHistoricalDataEx(connection, &tag, 1, c.start,
                                                                  c.step, c.rows, rows.data());
        ASSERT_EQ(result, c.answers ? 0 : 1) << ConnectionLog("Edges");
        for (uint32_t row = 0; row < c.rows; ++row) {
            if (!c.answers) {
                EXPECT_EQ(rows[row], nullptr);
                continue;
            }
            const int64_t time = static_cast<int64_t>(c.start) + int64_t{row} * c.step;
            const std::vector<HostCell> expected =
                time >= 1704067200 ? std::vector<HostCell>{1.5f} : std::vector<HostCell>{{}};
            EXPECT_EQ(TakeVector(rows[row]), expected) << row;
        }
        if (!c.answers) {
            const auto errors = MessagesAt(ReadLogRecords(LogPath("Edges")), "Error");
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().find("ends after the year 9999"), std::string::npos)
                << errors.back();
        }
    }
    lib.connectionClose(connection);
}

// The host hands in room for every row it asks for; a refused grid writes none of it, so a
// small array stands in for the hundreds of megabytes such a host would have given.
TEST_F(HostileHostTest, AGridTooLargeToHoldIsRefusedBeforeAnythingIsAllocated) {
    const std::string table = CreateTable();
    ConnectionHandle connection = OpenOn("Huge", table);
    ASSERT_NE(connection, nullptr);
    const TagHandle tag = FindTag(connection, table, "A");
    const std::vector<TagHandle> tags(1000, tag);
    struct Case {
        uint32_t rows;
        uint32_t tagCount;
    };
    for (const Case& c : {Case{100000000, 1}, Case{4294967295u, 1}, Case{10000000, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.tagCount);
        std::vector<VectorHandle> rows(16, nullptr);
        FinishesWithin(std::chrono::seconds(10), "A refused read", [&] {
            EXPECT_EQ(lib.connectionReadHistoricalDataEx(connection, tags.data(), c.tagCount, 0, 60,
                                                         c.rows, rows.data()),
                      1);
        });
        EXPECT_EQ(rows, std::vector<VectorHandle>(16, nullptr));
        const auto errors = MessagesAt(ReadLogRecords(LogPath("Huge")), "Error");
        ASSERT_FALSE(errors.empty());
        EXPECT_TRUE(std::regex_match(
            errors.back(),
            std::regex("qorvin2_connectionReadHistoricalDataEx: A grid of " +
                       std::to_string(c.rows) + " rows of " + std::to_string(c.tagCount) +
                       " values needs about \\d+ MiB, more than the \\d+ MiB \\(a quarter of "
                       "the memory of this process(, limited by its cgroup)?\\) that one read "
                       "may take\\.")))
            << errors.back();
    }
    // The connection goes on answering.
    VectorHandle rows[2] = {};
    EXPECT_EQ(lib.connectionReadHistoricalDataEx(connection, &tag, 1, 1704067200, 60, 2, rows), 0);
    EXPECT_EQ(TakeVector(rows[0]), std::vector<HostCell>{1.5f});
    TakeVector(rows[1]);
    lib.connectionClose(connection);
}

TEST_F(HostileHostTest, AMalformedPasswordInTheDataSourceTextNeverReachesTheLog) {
    const char* const texts[] = {
        "DSN=NoSuchSource;PWD= {Se;cr}}et};",
        "DSN=NoSuchSource;PWD=\"Se;cr\"\"et\";",
        "DSN=NoSuchSource;Pwd='Se;cret",
        "DSN=NoSuchSource;PWD=\t{Se;cret",
    };
    int at = 0;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string name = "Masked" + std::to_string(at++);
        WriteConnectionFile(data.DataFolder(), name, {{"DSN", text}});
        ConnectionHandle connection = nullptr;
        EXPECT_EQ(lib.connectionOpen(name.c_str(), &connection), 1);
        const std::string log = ConnectionLog(name);
        EXPECT_NE(log.find("NoSuchSource"), std::string::npos) << log;
        EXPECT_EQ(log.find("cr"), std::string::npos) << log;
        EXPECT_EQ(log.find("et"), std::string::npos) << log;
    }
}

#ifndef _WIN32
// Modes, umasks and small mounted file systems are POSIX: the Windows files' access lists are
// checked by the platform layer's own tests.

// A host that runs with umask 000: nothing that the plug-in makes may let another local user
// change where a connection logs in, or what its log says.
TEST_F(HostileHostTest, WhateverTheUmaskEveryFileIsMadeWithItsOwnMode) {
    const auto modeOf = [](const std::string& path) {
        return static_cast<unsigned>(fs::symlink_status(path).permissions());
    };
    const std::string table = CreateTable();
    const mode_t previous = ::umask(0);
    // A new name: its folders, its default configuration and its log.
    ConnectionHandle fresh = nullptr;
    lib.connectionOpen("Fresh", &fresh);
    lib.connectionClose(fresh);
    // A log that rotates starts a new file each time.
    ConnectionHandle rotating = OpenOn("Rotating", table, {{"LogFileSize", "300"}});
    ASSERT_NE(rotating, nullptr);
    const TagHandle tag = FindTag(rotating, table, "A");
    for (int read = 0; read < 3; ++read) {
        VectorHandle values = nullptr;
        EXPECT_EQ(lib.connectionReadCurrentData(rotating, &tag, 1, &values), 0);
        TakeVector(values);
    }
    lib.connectionClose(rotating);
    ::umask(previous);
    EXPECT_EQ(modeOf(data.Common() + kPathSeparator + "Halvren"), 0755u);
    EXPECT_EQ(modeOf(data.DataFolder()), 0755u);
    EXPECT_EQ(modeOf(ConfigPath("Fresh")), 0640u);
    EXPECT_EQ(modeOf(LogPath("Fresh")), 0640u);
    ASSERT_TRUE(fs::exists(LogPath("Rotating") + ".bak"));
    EXPECT_EQ(modeOf(LogPath("Rotating")), 0640u);
}

// Every byte of a log text belongs to a whole record or a rotation banner.
bool HoldsOnlyWholeRecords(const std::string& text) {
    static const std::regex piece(
        R"((\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\] \[TID:\d+\] \[\w+\]\n[^\n]*\n\n)|(-{37}\n[^\n]*\n-{37}\n\n))");
    return std::regex_replace(text, piece, "").empty();
}

// A full file system takes no record in part; logging goes on once there is room again, and the
// data calls answer throughout.
TEST_F(HostileHostTest, OnAFullDiskEachLogRecordIsWrittenWholeOrNotAtAll) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: a small file system can only be mounted as root";
    }
    const std::string table = CreateTable();
    fs::create_directories(data.DataFolder());
    if (::mount("tmpfs", data.DataFolder().c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "skipped: no tmpfs could be mounted here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{data.DataFolder()};
    ConnectionHandle connection = OpenOn("Full", table);
    ASSERT_NE(connection, nullptr);
    const TagHandle tag = FindTag(connection, table, "A");
    // Fill what is left but a few hundred bytes, so that the next records meet the end.
    const std::string filler = data.DataFolder() + kPathSeparator + "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(512, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    fs::resize_file(filler, fs::file_size(filler) > 300 ? fs::file_size(filler) - 300 : 0);
    for (int read = 0; read < 40; ++read) {
        VectorHandle rows[3] = {};
        ASSERT_EQ(lib.connectionReadHistoricalDataEx(connection, &tag, 1, 1704067200, 60, 3, rows),
                  0);
        for (VectorHandle row : rows) {
            EXPECT_EQ(TakeVector(row), std::vector<HostCell>{1.5f});
        }
    }
    const std::string whileFull = ConnectionLog("Full");
    EXPECT_TRUE(HoldsOnlyWholeRecords(whileFull)) << whileFull;
    fs::remove(filler);
    VectorHandle values = nullptr;
    ASSERT_EQ(lib.connectionReadCurrentData(connection, &tag, 1, &values), 0);
    EXPECT_EQ(TakeVector(values), std::vector<HostCell>{1.5f});
    const std::string afterwards = ConnectionLog("Full");
    EXPECT_GT(afterwards.size(), whileFull.size());
    EXPECT_TRUE(HoldsOnlyWholeRecords(afterwards));
    lib.connectionClose(connection);
}
#endif

// A host that calls one connection from several threads gets every answer right, one call
// after the other.
TEST_F(HostileHostTest, SharedConnectionThreadsGetEveryAnswerRight) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    const std::string table = CreateTable();
    ConnectionHandle connection = OpenOn("Shared", table);
    ASSERT_NE(connection, nullptr);
    const TagHandle tag = FindTag(connection, table, "A");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back([&, thread] {
            for (int call = 0; call < 25; ++call) {
                if (call % 5 == 0) {
                    // Writes at times no read looks at.
                    VectorHandle row = MakeVector({float(thread)});
                    if (lib.connectionWriteHistoricalData(
                            connection, &tag, 1, 1000000000 + thread * 1000 + call, row) != 0) {
                        ++wrong;
                    }
                    lib.vectorFree(row);
                    continue;
                }
                VectorHandle rows[4] = {};
                if (lib.connectionReadHistoricalDataEx(connection, &tag, 1, 1704067200, 60, 4,
                                                       rows) != 0) {
                    ++wrong;
                    continue;
                }
                for (VectorHandle row : rows) {
                    if (TakeVector(row) != std::vector<HostCell>{1.5f}) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0) << ConnectionLog("Shared");
    lib.connectionClose(connection);
}

// A call that waits on another session's lock ends after the query timeout, and the next one
// works once the lock is gone. SQLite's driver ignores the statement timeout and waits as long
// as its busy timeout (10 s in the test set-up); MariaDB waits for a table lock for a year.
TEST_F(HostileHostTest, AWriteWaitingOnAnotherSessionsLockEndsAfterTheQueryTimeout) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    struct Case {
        const char* database;
        const char* lockStatement;  // %t is the table
    };
    const Case cases[] = {
        {"sqlite", "INSERT INTO %t VALUES ('2024-01-02 00:00:00', 9)"},
        {"postgresql", "LOCK TABLE %t IN ACCESS EXCLUSIVE MODE"},
        {"mariadb", "LOCK TABLES %t WRITE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        const TestDatabase& on = TestDatabaseNamed(c.database);
        const std::string table = CreateTable(on);
        const std::string name = std::string("Locked") + c.database;
        ConnectionHandle connection = OpenOn(on, name, table, {{"QueryTimeout", "1"}});
        ASSERT_NE(connection, nullptr);
        const TagHandle tag = FindTag(connection, table, "A");
        VectorHandle row = MakeVector({2.5f});
        {
            DatabaseSession locker;
            ASSERT_TRUE(locker.Open(on.ConnectText()));
            locker.BeginTransaction();
            std::string lock = c.lockStatement;
            lock.replace(lock.find("%t"), 2, on.Quote(table));
            locker.Execute(lock);
            const auto started = std::chrono::steady_clock::now();
            FinishesWithin(std::chrono::seconds(60), "A write on a locked table", [&] {
                EXPECT_EQ(lib.connectionWriteHistoricalData(connection, &tag, 1, 1704240000, row),
                          1);
            });
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6))
                << ConnectionLog(name);
            locker.Rollback();
        }
        EXPECT_EQ(lib.connectionWriteHistoricalData(connection, &tag, 1, 1704240000, row), 0)
            << ConnectionLog(name);
        lib.vectorFree(row);
        lib.connectionClose(connection);
    }
}

}  // namespace
}  // namespace qorvin::test
