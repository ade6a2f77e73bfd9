// The plug-in in a container: a host process placed in a cgroup of its own with a memory limit
// far below the machine's memory, as a container runtime places it. The host is a program of
// its own (qorvin_grid_read), so that only it runs under the limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/connection_files.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

// The exit status of a child that could not move itself into the cgroup.
constexpr int kCouldNotJoin = 125;

// Writes the whole text to a file that exists (a cgroup's control file) in one write; false
// when the kernel refuses it. Allocates nothing, so that a forked child may call it.
bool WriteControl(const char* path, const char* text) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(file, text, static_cast<std::size_t>(size)) == size;
    return ::close(file) == 0 && written;
}

bool ListsWord(const std::string& text, const std::string& word) {
    std::istringstream words(text);
    std::string each;
    while (words >> each) {
        if (each == word) {
            return true;
        }
    }
    return false;
}

// The mount point of the first cgroup file system of the type ("cgroup2", or "cgroup" with the
// memory controller), from /proc/self/mounts.
std::optional<std::string> MountPoint(const std::string& type) {
    std::istringstream mounts(ReadFile("/proc/self/mounts"));
    std::string source, point, fsType, options, rest;
    while (mounts >> source >> point >> fsType >> options && std::getline(mounts, rest)) {
        std::replace(options.begin(), options.end(), ',', ' ');
        if (fsType == type && (type == "cgroup2" || ListsWord(options, "memory"))) {
            return point;
        }
    }
    return std::nullopt;
}

// The process's cgroup in the hierarchy whose line in /proc/self/cgroup has these controllers
// ("" for v2, a list holding "memory" for v1).
std::optional<std::string> OwnCgroup(bool memoryController) {
    std::istringstream lines(ReadFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::replace(controllers.begin(), controllers.end(), ',', ' ');
        if (memoryController ? ListsWord(controllers, "memory") : controllers.empty()) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// A cgroup of its own with a memory limit, removed again with the object. In v2 a cgroup that
// holds processes can have no children with controllers, so the new one goes beside the test
// program's cgroup (or under the root, which is exempt); v1 has no such rule and takes it below.
class LimitedCgroup {
  public:
    explicit LimitedCgroup(const std::string& bytes) {
        if (::geteuid() != 0) {
            why_ = "not root";
            return;
        }
        if (!MakeUnified(bytes)) {
            MakeVersion1(bytes);
        }
    }
    ~LimitedCgroup() {
        if (folder_.empty()) {
            return;
        }
        // A v2 cgroup stays populated for a moment after its last process has been reaped.
        for (int attempt = 0; attempt < 200 && ::rmdir(folder_.c_str()) != 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(fs::exists(folder_)) << "the cgroup " << folder_ << " is left behind";
    }
    LimitedCgroup(const LimitedCgroup&) = delete;
    LimitedCgroup& operator=(const LimitedCgroup&) = delete;

    // Empty when no cgroup could be made; Why() then says what the machine did not allow.
    const std::string& Folder() const { return folder_; }
    const std::string& Why() const { return why_; }

  private:
    bool MakeUnified(const std::string& bytes) {
        const std::optional<std::string> mount = MountPoint("cgroup2");
        const std::optional<std::string> own = OwnCgroup(false);
        if (!mount || !own) {
            why_ += "no cgroup2 hierarchy; ";
            return false;
        }
        const std::string parent =
            *own == "/" ? *mount : *mount + fs::path(*own).parent_path().string();
        const std::string control = parent + "/cgroup.subtree_control";
        if (!ListsWord(ReadFile(control), "memory") &&
            (parent != *mount || !WriteControl(control.c_str(), "+memory"))) {
            why_ += "cgroup2 does not hand the memory controller to " + parent + "; ";
            return false;
        }
        return Make(parent, "memory.max", bytes);
    }

    bool MakeVersion1(const std::string& bytes) {
        const std::optional<std::string> mount = MountPoint("cgroup");
        const std::optional<std::string> own = OwnCgroup(true);
        if (!mount || !own) {
            why_ += "no v1 memory controller; ";
            return false;
        }
        const std::string below = *mount + *own;
        return Make(fs::is_directory(below) ? below : *mount, "memory.limit_in_bytes", bytes);
    }

    bool Make(const std::string& parent, const char* limitFile, const std::string& bytes) {
        const std::string folder = parent + "/" + UniqueName("qorvin-limit");
        if (::mkdir(folder.c_str(), 0755) != 0) {
            why_ += "cannot make a cgroup under " + parent + "; ";
            return false;
        }
        if (!WriteControl((folder + "/" + limitFile).c_str(), bytes.c_str())) {
            ::rmdir(folder.c_str());
            why_ += std::string("cannot write ") + limitFile + " under " + parent + "; ";
            return false;
        }
        folder_ = folder;
        return true;
    }

    std::string folder_;
    std::string why_;
};

// A host under 300 MiB asks for 3 x 10^7 rows of 2 tags, some 2 GiB, which a quarter of the
// machine's memory would allow: the read is refused, naming the cgroup's share as the bound,
// and a read that fits goes on being answered there.
TEST(MemoryCgroupTest, AGridBeyondAQuarterOfTheCgroupsLimitIsRefused) {
    const LimitedCgroup cgroup("314572800");
    if (cgroup.Folder().empty()) {
        GTEST_SKIP() << "skipped: no cgroup with a memory limit can be made here: " << cgroup.Why();
    }
    const PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    const std::string table = UniqueName("m");
    ExecuteOn(db, {"CREATE TABLE " + db.Quote(table) + " (" + db.Quote("TimeStamp") +
                       " TIMESTAMP, " + db.Quote("A") + " REAL)",
                   "INSERT INTO " + db.Quote(table) + " VALUES ('2024-01-01 00:00:00', 1.5)"});
    WriteConnectionFile(data.DataFolder(), "Contained", SettingsFor(db, {{"Tables", table}}));
    const std::string logPath = data.DataFolder() + "/Kestrova_ContainedQorvinLog.log";
    const std::string procsFile = cgroup.Folder() + "/cgroup.procs";
    const char* const procs = procsFile.c_str();

    struct Case {
        const char* rows;
        const char* answer;
    };
    for (const Case& c : {Case{"30000000", "result 1\n"}, Case{"10000", "result 0\n"}}) {
        SCOPED_TRACE(std::string(c.rows) + " rows");
        const ProgramRun run = RunProgram(QORVIN_GRID_READ_PROGRAM,
                                          {"Contained", table, "A", c.rows, "2"}, {}, "", [procs] {
                                              // "0" moves the process that writes it.
                                              if (!WriteControl(procs, "0")) {
                                                  ::_exit(kCouldNotJoin);
                                              }
                                          });
        if (run.status == kCouldNotJoin) {
            GTEST_SKIP() << "skipped: a process cannot be moved into " << cgroup.Folder();
        }
        // -1: the child was killed, by the cgroup's out-of-memory killer most likely.
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, c.answer) << run.err;
    }
    const std::vector<std::string> errors = MessagesAt(ReadLogRecords(logPath), "Error");
    ASSERT_EQ(errors.size(), 1u) << ReadFile(logPath);
    EXPECT_TRUE(std::regex_match(
        errors.front(),
        std::regex("qorvin2_connectionReadHistoricalDataEx: A grid of 30000000 rows of 2 values "
                   "needs about \\d+ MiB, more than the 75 MiB \\(a quarter of the memory of this "
                   "process, limited by its cgroup\\) that one read may take\\.")))
        << errors.front();
}

}  // namespace
}  // namespace qorvin::test
