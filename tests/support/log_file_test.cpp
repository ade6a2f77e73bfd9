/*
 * Runs the log against real files and reads them back as parsed records, covering thresholds, lazy
 * formatting, rotation into a ".bak" file, files moved or removed by others, threads and batches.
 * Each fixture holds a private data folder, and the logs of a test write below it. Most tests log
 * something, read the file through Records and compare levels and messages, so time stamps and
 * thread numbers stay out of the comparison. Batches hold debug records back, which is why those
 * tests read the file both before and after the batch's scope ends. The last tests go through
 * LogToNamedFile, which takes a name with each call instead of a log object.
 */
#include "support/log_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "support/named_log.h"

namespace qorvin {
namespace {

namespace fs = std::filesystem;

// The text with each "\n" in the line end of the platform's logs.
std::string WithLineEnds(const std::string& text) {
    // Builds a new string instead of replacing in place, since a platform's line end may be longer
    // than one character.
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += platform::kLineEnd;
        } else {
            result += c;
        }
    }
    return result;
}

// The exact bytes at the start of a file begun by a rotation. The tests compare just this many
// leading bytes and leave the record after it to Records.
const std::string kBanner = WithLineEnds(
    "-------------------------------------\n"
    "Log file size above the limit. Old log file copied to backup file (.bak). New log file "
    "started.\n"
    "-------------------------------------\n\n");

// Every record of a log text, as (level name, message).
std::vector<std::pair<std::string, std::string>> Records(const std::string& text) {
    // Pairs are used because they compare with == as a whole, which lets a test check a list of
    // records in one step.
    std::vector<std::pair<std::string, std::string>> records;
    for (const test::LogRecord& record : test::ParseLogRecords(text)) {
        records.emplace_back(record.level, record.message);
    }
    return records;
}

// Whether a file removed while the log holds it open stays under its name, unnoticed, until the
// log lets go of it: so under Wine, which reports no pending deletion. Windows refuses to open
// such a file, which the log takes as gone.
bool RemovedFilesLingerWhileOpen() {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version and Windows' own does not. The module is loaded in
    // every process, so the handle is looked up without loading anything and needs no release.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// An argument that counts how often it is turned into text.
struct Counter {
    // The number lives outside the argument, so copies made on the way to the formatter still add
    // to the same count.
    int* count;
};
std::ostream& operator<<(std::ostream& out, const Counter& counter) {
    ++*counter.count;
    return out << "arg";
}

class LogFileTest : public ::testing::Test {
  protected:
    // As a fixture member it exists before the test body starts and outlives it, so a LogFile
    // declared in a body is gone before this folder object is.
    test::PrivateDataFolder data;
    // The name and the fixed ending are joined without a separator: "Kestrova_Plant1" gives
    // "Kestrova_Plant1QorvinLog.log".
    std::string PathOf(const std::string& name) const {
        return data.DataFolder() + platform::kPathSeparator + name + "QorvinLog.log";
    }
};

TEST_F(LogFileTest, WritesOneRecordInTheDataFolder) {
    LogFile log("Kestrova_Plant1", LogFile::kDefaultSizeLimit, LogFile::kDefaultThreshold);
    EXPECT_EQ(log.Name(), "Kestrova_Plant1");
    EXPECT_EQ(log.Path(), PathOf("Kestrova_Plant1"));
    log.Log(kInformation, "Configuration file opened.");

    const std::string text = test::ReadFile(log.Path());
    std::smatch match;
    // regex_match must cover the whole text, so a second record or a missing blank line at the end
    // fails. The "\n" in the ordinary literal is a real line break, which WithLineEnds turns into
    // the platform's line end before the pattern is compiled.
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(
            WithLineEnds(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\] \[TID:(\d+)\] )"
                         "\\[Information\\]\nConfiguration file opened\\.\n\n"))))
        << text;
#ifdef _WIN32
    const unsigned long thread = platform::CurrentThreadId();
#else
    // The record carries the kernel's thread number, not the pthread_t value, so gettid is the
    // matching call.
    const unsigned long thread = static_cast<unsigned long>(::gettid());
#endif
    EXPECT_EQ(std::stoul(match[1]), thread);
}

// A level is written when its number is not above the threshold. Threshold 1 therefore lets
// through 0 and 1, and -1 silences even Critical.
TEST_F(LogFileTest, WritesOnlyLevelsUpToTheThreshold) {
    struct Case {
        int32_t threshold;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {4, {"Critical", "Error", "Warning", "Information", "Debug"}},
        {1, {"Critical", "Error"}},
        {0, {"Critical"}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        // Adding 1 keeps a minus sign out of the file name and gives each case a file of its own:
        // -1 becomes "Kestrova_T0".
        const std::string name = "Kestrova_T" + std::to_string(c.threshold + 1);
        // The log starts at threshold 4, so the narrower cases pass only if SetThreshold takes
        // effect on a log that already exists.
        LogFile log(name, LogFile::kDefaultSizeLimit, 4);
        log.SetThreshold(c.threshold);
        for (int32_t level = 0; level <= 4; ++level) {
            log.Log(level, "message");
        }
        // 7 lies above every threshold in the table and must leave no record in any case.
        log.Log(7, "message");
        std::vector<std::string> written;
        for (const auto& record : Records(test::ReadFile(log.Path()))) {
            written.push_back(record.first);
        }
        EXPECT_EQ(written, c.written) << "threshold " << c.threshold;
    }
}

TEST_F(LogFileTest, FormatsATemplateOnlyWhenTheRecordIsWritten) {
    int count = 0;
    LogFile log("Kestrova_Lazy", LogFile::kDefaultSizeLimit, kError);
    log.Log(kDebug, "BatchNode::GetActiveBatches: Executing query: %1%", Counter{&count});
    // The threshold is checked before the arguments are touched. A dropped record costs no
    // formatting and does not even create the file.
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(fs::exists(log.Path()));
    log.Log(kError, "Exception caught: %1% %2%", Counter{&count}, 5);
    // Exactly one, so the written record also formats its argument a single time.
    EXPECT_EQ(count, 1);
    ASSERT_EQ(Records(test::ReadFile(log.Path())).size(), 1u);
    EXPECT_EQ(Records(test::ReadFile(log.Path()))[0].second, "Exception caught: arg 5");
}

TEST_F(LogFileTest, MessagesAreWrittenUnchanged) {
    LogFile log("Kestrova_Raw", LogFile::kDefaultSizeLimit, kDebug);
    // A call without arguments does not treat its text as a template, so "%1%" and a lone "%" need
    // no escaping.
    log.Log(kError, "100% of %1% and %s stay as they are");
    EXPECT_EQ(Records(test::ReadFile(log.Path()))[0].second, "100% of %1% and %s stay as they are");
}

TEST_F(LogFileTest, AFileOfExactlyTheLimitIsAppendedToAndOneByteMoreRotates) {
    LogFile log("Kestrova_Rotate", LogFile::kDefaultSizeLimit, kDebug);
    log.Log(kError, "first");
    const std::string first = test::ReadFile(log.Path());
    // The limit is compared with the size the file has before the write, not the size it would
    // reach. "second" finds the file exactly at the limit and is appended; "third" finds it above
    // the limit and starts a new file.
    log.SetSizeLimit(static_cast<int64_t>(first.size()));

    log.Log(kError, "second");
    EXPECT_FALSE(fs::exists(log.Path() + ".bak"));
    const std::string both = test::ReadFile(log.Path());
    ASSERT_EQ(Records(both).size(), 2u);

    log.Log(kError, "third");
    EXPECT_EQ(test::ReadFile(log.Path() + ".bak"), both);
    const std::string fresh = test::ReadFile(log.Path());
    ASSERT_EQ(fresh.compare(0, kBanner.size(), kBanner), 0) << fresh;
    ASSERT_EQ(Records(fresh).size(), 1u);
    EXPECT_EQ(Records(fresh)[0].second, "third");
}

TEST_F(LogFileTest, ARotationReplacesTheOlderBackup) {
    // With limit 0 the 7 bytes of "old log" are already too many, so the first record rotates and
    // has to overwrite the existing backup.
    LogFile log("Kestrova_Backup", 0, kDebug);
    test::WriteFile(log.Path() + ".bak", "old backup");
    test::WriteFile(log.Path(), "old log");
    log.Log(kError, "new");
    EXPECT_EQ(test::ReadFile(log.Path() + ".bak"), "old log");
}

TEST_F(LogFileTest, WithLimitZeroTheFileHoldsTheBannerAndTheNewestRecord) {
    LogFile log("Kestrova_Zero", 4, kDebug);
    log.SetSizeLimit(0);
    // "one" starts the file without a rotation, "two" moves "one" to the backup, and "three"
    // replaces that backup with the file holding "two".
    for (const char* message : {"one", "two", "three"}) {
        log.Log(kInformation, message);
    }
    const std::string text = test::ReadFile(log.Path());
    ASSERT_EQ(text.compare(0, kBanner.size(), kBanner), 0) << text;
    ASSERT_EQ(Records(text).size(), 1u);
    EXPECT_EQ(Records(text)[0].second, "three");
    const std::string backup = test::ReadFile(log.Path() + ".bak");
    EXPECT_EQ(Records(backup).size(), 1u);
    EXPECT_EQ(Records(backup)[0].second, "two");
}

TEST_F(LogFileTest, AFileRemovedOrMovedByOthersIsStartedAgain) {
    LogFile log("Kestrova_Moved", LogFile::kDefaultSizeLimit, kDebug);
    log.Log(kError, "before");
    fs::rename(log.Path(), data.DataFolder() + "/elsewhere.log");
    // The log has to notice that its path no longer leads to the file it wrote before. Otherwise
    // this record would follow the moved file to elsewhere.log.
    log.Log(kError, "after move");
    EXPECT_EQ(Records(test::ReadFile(log.Path())).size(), 1u);
    if (!RemovedFilesLingerWhileOpen()) {
        fs::remove(log.Path());
        log.Log(kError, "after delete");
        EXPECT_EQ(Records(test::ReadFile(log.Path()))[0].second, "after delete");
    } else {
        // Moving the file away stands in for the removal, so both branches reach the next step
        // with "after delete" alone in the log.
        fs::rename(log.Path(), data.DataFolder() + "/removed.log");
        log.Log(kError, "after delete");
    }
    const auto moved = Records(test::ReadFile(data.DataFolder() + "/elsewhere.log"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].second, "before");
    // A file that others put in its place takes the next records.
    fs::rename(log.Path(), data.DataFolder() + "/second.log");
    // The path exists again but names a different file, so checking for existence is not enough to
    // choose where to write. The single record in second.log shows that the old file received
    // nothing more.
    test::WriteFile(log.Path(), "");
    log.Log(kError, "into the new file");
    EXPECT_EQ(Records(test::ReadFile(log.Path()))[0].second, "into the new file");
    EXPECT_EQ(Records(test::ReadFile(data.DataFolder() + "/second.log")).size(), 1u);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedLosesTheRecordQuietly) {
    LogFile log("Kestrova_Blocked", LogFile::kDefaultSizeLimit, kDebug);
    // Opening a folder as a log file fails on each attempt. Log must still return normally and
    // leave the folder in place.
    fs::create_directories(log.Path());  // a folder where the file should be
    log.Log(kError, "lost");
    EXPECT_TRUE(fs::is_directory(log.Path()));
}

TEST_F(LogFileTest, ThreadsLoggingAtOnceNeverSplitOrLoseARecord) {
    // The limit of 1 GiB keeps rotation out of the test: 3200 records of under 300 bytes come to
    // less than 1 MB, and a rotation would take records out of the file read below.
    LogFile log("Kestrova_Threads", 1 << 30, kDebug);
    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int r = 0; r < kRecords; ++r) {
                log.Log(kDebug, "thread %1% record %2% %3%", t, r, std::string(200, 'x'));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string text = test::ReadFile(log.Path());
    const auto records = Records(text);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::set<std::string> messages;
    std::size_t recordBytes = 0;
    for (const auto& record : records) {
        messages.insert(record.second);
        recordBytes += record.second.size();
    }
    // The count alone would miss one record written twice in place of another. Every message is
    // unique by thread and record number, so the set must be as large as the list.
    EXPECT_EQ(messages.size(), records.size());
    EXPECT_EQ(messages.count("thread 7 record 399 " + std::string(200, 'x')), 1u);
    EXPECT_GT(text.size(), recordBytes);
}

TEST_F(LogFileTest, ThreadsLoggingDuringABatchNeverSplitOrLoseARecord) {
    LogFile log("Kestrova_BatchThreads", 1 << 30, kDebug);
    constexpr int kThreads = 4;
    constexpr int kRecords = 2000;
    {
        // The batch is opened on this thread, but the workers log through the same LogFile. They
        // are joined before the scope ends, so the end of the batch finds all their records handed
        // over.
        LogFile::Batch batch(log);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int r = 0; r < kRecords; ++r) {
                    // Each thread logs 20 errors among its 2000 records. An error forces held
                    // debug records out to the file while the other threads are still adding more.
                    log.Log(r % 100 == 0 ? kError : kDebug, "thread %1% record %2% %3%", t, r,
                            std::string(150, 'z'));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::set<std::string> messages;
    for (const auto& record : Records(test::ReadFile(log.Path()))) {
        messages.insert(record.second);
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kRecords));
    EXPECT_EQ(messages.count("thread 3 record 1999 " + std::string(150, 'z')), 1u);
}

// A log text with every time stamp replaced by the same text of the same length, so that two
// runs that wrote the same records at other moments compare equal.
std::string WithoutTimes(const std::string& text) {
    static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\])");
    return std::regex_replace(text, stamp, "[time]");
}

TEST_F(LogFileTest, ABatchWritesTheFilesThatRecordByRecordWrites) {
    // Debug records of several lengths with other levels among them, after a file that holds
    // some text already.
    std::vector<std::pair<int32_t, std::string>> records;
    for (int r = 0; r < 60; ++r) {
        // Errors fall at 5, 18, 31, 44 and 57 and information at 3, 20, 37 and 54, with runs of
        // debug records between them. The padding varies below 90 characters: record 13 gets 91 %
        // 90 = 1.
        records.emplace_back(r % 13 == 5 ? kError : (r % 17 == 3 ? kInformation : kDebug),
                             "record " + std::to_string(r) + " " + std::string(r * 7 % 90, 'x'));
    }
    struct Case {
        const char* what;
        int64_t limit;
    };
    const Case cases[] = {
        {"no rotation", 1 << 20},
        {"a rotation every few records", 700},
        {"a rotation at nearly every record", 150},
        {"limit 0: every record after the first rotates", 0},
        {"the old text alone is above the limit", 100},
    };
    for (const Case& c : cases) {
        std::string files[2];
        std::string backups[2];
        // The flag doubles as the array index: 0 holds the files written record by record, 1 those
        // written in a batch.
        for (const bool batched : {false, true}) {
            const std::string name = std::string("Kestrova_Batch") + (batched ? "B" : "A");
            LogFile log(name, c.limit, kDebug);
            // Every case reuses the same two names in one data folder, so a backup left by the
            // case before would be taken for a result of this one.
            fs::remove(log.Path() + ".bak");
            // 120 bytes are above the limit of 100, where the first record already rotates, but
            // below 150, where it is still appended.
            test::WriteFile(log.Path(), std::string(120, 'o'));
            {
                // The optional starts a batch on demand and ends it with this inner scope, after
                // the last record and before the files are read.
                std::optional<LogFile::Batch> batch;
                if (batched) {
                    batch.emplace(log);
                }
                for (const auto& [level, message] : records) {
                    log.Log(level, message);
                }
            }
            // Thread numbers stay in the text and still match, because both runs log from this one
            // thread.
            files[batched] = WithoutTimes(test::ReadFile(log.Path()));
            backups[batched] = fs::exists(log.Path() + ".bak")
                                   ? WithoutTimes(test::ReadFile(log.Path() + ".bak"))
                                   : "(none)";
        }
        EXPECT_EQ(files[1], files[0]) << c.what;
        EXPECT_EQ(backups[1], backups[0]) << c.what;
        // Two empty files would compare equal, so this guards the comparison itself.
        EXPECT_FALSE(files[0].empty()) << c.what;
    }
}

TEST_F(LogFileTest, InABatchOtherLevelsReachTheFileAtOnceAfterTheDebugRecordsBeforeThem) {
    LogFile log("Kestrova_Order", LogFile::kDefaultSizeLimit, kDebug);
    std::vector<std::string> expected;
    {
        LogFile::Batch batch(log);
        for (const char* message : {"trace 1", "trace 2"}) {
            log.Log(kDebug, message);
            expected.push_back(message);
        }
        // Debug records alone are held in memory, so the file has not even been created yet.
        EXPECT_FALSE(fs::exists(log.Path()));
        for (const int32_t level : {kError, kWarning, kInformation, kCritical}) {
            log.Log(level, "level %1%", level);
            expected.push_back("level " + std::to_string(level));
            std::vector<std::string> written;
            for (const auto& record : Records(test::ReadFile(log.Path()))) {
                written.push_back(record.second);
            }
            // The held debug records go out first and the new record follows, which keeps the file
            // in the order of the calls.
            EXPECT_EQ(written, expected) << "level " << level;
            // This record stays held until the next level in the loop pushes it out, so each round
            // also checks the leftover of the round before.
            log.Log(kDebug, "trace after %1%", level);
            expected.push_back("trace after " + std::to_string(level));
        }
        {
            LogFile::Batch inner(log);
            log.Log(kDebug, "inner");
            expected.push_back("inner");
        }
        // 11 messages are expected by now: 2 traces, 4 rounds of 2, and "inner". The file holds 9,
        // as the end of a nested batch writes nothing while the outer one is open.
        EXPECT_EQ(Records(test::ReadFile(log.Path())).size(), expected.size() - 2)
            << "the inner batch keeps its record and the one before it";
    }
    std::vector<std::string> written;
    for (const auto& record : Records(test::ReadFile(log.Path()))) {
        // rfind with position 0 tests for a prefix: a record that is not Debug must be one of the
        // "level" messages.
        EXPECT_TRUE(record.first == "Debug" || record.second.rfind("level ", 0) == 0);
        written.push_back(record.second);
    }
    EXPECT_EQ(written, expected);
}

TEST_F(LogFileTest, ALongBatchIsWrittenOnTheWayWithEveryRecordWhole) {
    LogFile log("Kestrova_Long", LogFile::kDefaultSizeLimit, kDebug);
    const std::string tail(300, 'y');
    std::size_t writtenBeforeTheEnd = 0;
    {
        LogFile::Batch batch(log);
        for (int r = 0; r < 3000; ++r) {
            log.Log(kDebug, "row %1% %2%", r, tail);
        }
        // Read while the batch is still open. Together the two bounds show that a long batch is
        // written in parts, without fixing how much it may hold. The roughly 1 MB of rows must
        // also fit below the default limit, or a rotation would leave fewer than 3000 records.
        writtenBeforeTheEnd = Records(test::ReadFile(log.Path())).size();
    }
    EXPECT_GT(writtenBeforeTheEnd, 0u);
    EXPECT_LT(writtenBeforeTheEnd, 3000u);
    const auto records = Records(test::ReadFile(log.Path()));
    ASSERT_EQ(records.size(), 3000u);
    for (int r = 0; r < 3000; ++r) {
        EXPECT_EQ(records[r].second, "row " + std::to_string(r) + " " + tail);
    }
}

// The name "Kestrova" passed to LogToNamedFile leads to the same kind of file name as in LogFile,
// placed in the private data folder.
class NamedLogTest : public ::testing::Test {
  protected:
    test::PrivateDataFolder data;
    std::string Path() const {
        return data.DataFolder() + platform::kPathSeparator + "KestrovaQorvinLog.log";
    }
};

TEST_F(NamedLogTest, WritesEveryLevelToThePluginWideLog) {
    LogToNamedFile(kError, "qorvin2_connectionOpen: Operation failed with unknown error.",
                   "Kestrova");
    LogToNamedFile(kDebug, "trace", "Kestrova");
    // No threshold applies here, so the unknown level 7 is written as well, under the name
    // Critical.
    LogToNamedFile(7, "seven", "Kestrova");
    const auto records = Records(test::ReadFile(Path()));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0],
              std::make_pair(std::string("Error"),
                             std::string("qorvin2_connectionOpen: Operation failed with unknown "
                                         "error.")));
    EXPECT_EQ(records[1].first, "Debug");
    EXPECT_EQ(records[2].first, "Critical");
}

TEST_F(NamedLogTest, FindsTheDataFolderAnewForEveryRecord) {
    LogToNamedFile(kError, "one", "Kestrova");
#ifndef _WIN32
    // Windows keeps a folder while a file in it is open, as the log's is.
    fs::remove_all(data.Common() + "/Halvren");
    // The call has to create the folders again. On POSIX systems a file handle kept from the first
    // record would still accept writes to the deleted file, and the record would vanish without an
    // error.
    LogToNamedFile(kError, "two", "Kestrova");
    const auto records = Records(test::ReadFile(Path()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "two");
#endif

    // The newer folder object takes over as the data folder while the first still exists, so a
    // path remembered from the earlier calls would send "three" to the wrong place.
    test::PrivateDataFolder other;
    LogToNamedFile(kError, "three", "Kestrova");
    EXPECT_EQ(Records(test::ReadFile(other.DataFolder() + "/KestrovaQorvinLog.log")).size(), 1u);
}

TEST_F(NamedLogTest, RotatesAboveTenMebibytes) {
    // No record has been logged yet, so the folder is made here for the prepared file.
    fs::create_directories(data.DataFolder());
    // 10485760 is 10 * 1024 * 1024, exactly the limit. The first record is therefore appended and
    // the second finds the file above it.
    test::WriteFile(Path(), std::string(10485760, 'a'));
    LogToNamedFile(kError, "at the limit", "Kestrova");
    EXPECT_FALSE(fs::exists(Path() + ".bak"));
    LogToNamedFile(kError, "above it", "Kestrova");
    EXPECT_TRUE(fs::exists(Path() + ".bak"));
    const std::string text = test::ReadFile(Path());
    EXPECT_EQ(text.compare(0, kBanner.size(), kBanner), 0);
    // "at the limit" went into the backup together with the filler, which leaves "above it" as the
    // one record after the banner.
    EXPECT_EQ(Records(text).size(), 1u);
}

}  // namespace
}  // namespace qorvin
