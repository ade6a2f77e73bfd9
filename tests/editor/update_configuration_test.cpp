// qorvin2_updateConfiguration as a host calls it: through the built library loaded with dlopen.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "editor/editor_fixture.h"
#include "fixtures/host_library.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

TEST_F(EditorTest, NullArgumentsAndARefusedNameGiveTwoAndStartNothing) {
    StringHandle name = nullptr;
    EXPECT_EQ(Host().updateConfiguration(nullptr, &name), 2);
    EXPECT_EQ(Host().updateConfiguration("Plant1", nullptr), 2);
    for (const char* refused : {"a/b", "../escape", "/"}) {
        EXPECT_EQ(Host().updateConfiguration(refused, &name), 2) << refused;
    }
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(fs::is_empty(data.Common()));
}

TEST_F(EditorTest, WithoutItsRunnerTheCallStartsNothingAndStillGivesTheName) {
    // A copy of the library in a folder of its own, with no editor beside it.
    const TemporaryFolder alone;
    const std::string copy = alone.Path() + "/libkestrovaqorvin.so";
    fs::copy_file(QORVIN_LIBRARY_PATH, copy);
    void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto update = reinterpret_cast<decltype(&qorvin2_updateConfiguration)>(
        ::dlsym(library, "qorvin2_updateConfiguration"));
    ASSERT_NE(update, nullptr);
    StringHandle name = nullptr;
    EXPECT_EQ(update("Plant1", &name), 0);
    EXPECT_EQ(TakeText(name), "Plant1");
    EXPECT_TRUE(fs::is_empty(data.Common()));
}

std::atomic<int> interruptions{0};
void CountInterruption(int) {
    interruptions.fetch_add(1);
}

// The pids of the children of one thread of this process.
std::vector<int> ChildrenOf(long thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/children");
    std::vector<int> children;
    for (int child = 0; in >> child;) {
        children.push_back(child);
    }
    return children;
}

// What the open descriptors of a process name ("pipe:[123]", paths...).
std::vector<std::string> DescriptorTargets(int process) {
    std::vector<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        targets.push_back(fs::read_symlink(entry.path(), ignored).string());
    }
    return targets;
}

// The editor runs with the scripted form that the caller's environment selects, and its input
// comes late: the call returns only after it has ended, although signals keep interrupting the
// wait, and the editor inherits no descriptor of the caller but the standard three.
TEST_F(EditorTest, TheCallWaitsForTheEditorThroughInterruptions) {
    int input[2];
    int marker[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(marker), 0);  // open in the caller, not close-on-exec
    const std::string markerTarget = fs::read_symlink("/proc/self/fd/" + std::to_string(marker[1]));
    const int savedInput = ::dup(STDIN_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::setenv("QORVIN_EDITOR_FORM", "stdin", 1);

    struct sigaction interrupt {};
    interrupt.sa_handler = CountInterruption;  // no SA_RESTART: the wait sees EINTR
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &interrupt, &previous);
    const pthread_t caller = ::pthread_self();
    const long callerThread = ::syscall(SYS_gettid);
    std::atomic<bool> returned{false};
    std::atomic<bool> inputWritten{false};
    std::vector<std::string> editorDescriptors;
    std::thread driver([&] {
        std::vector<int> children;
        for (int tries = 0; tries < 3000 && children.empty(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = ChildrenOf(callerThread);
        }
        if (!children.empty()) {
            // Once the runner runs, not while the child is still being set up.
            const std::string exe = "/proc/" + std::to_string(children.front()) + "/exe";
            std::error_code ignored;
            for (int tries = 0; tries < 3000 && fs::read_symlink(exe, ignored).filename() !=
                                                    "kestrovaqorvin-editor";
                 ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            editorDescriptors = DescriptorTargets(children.front());
        }
        for (int round = 0; round < 10 && !returned; ++round) {
            ::pthread_kill(caller, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string lines = "late user\nlate secret\n";
        inputWritten =
            ::write(input[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        ::close(input[1]);
        while (!returned) {
            ::pthread_kill(caller, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    StringHandle name = nullptr;
    const ResultCode result = Host().updateConfiguration("Waited", &name);
    const bool writtenBeforeReturn = inputWritten;
    returned = true;
    driver.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::unsetenv("QORVIN_EDITOR_FORM");
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(marker[0]);
    ::close(marker[1]);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeText(name), "Waited");
    EXPECT_TRUE(writtenBeforeReturn);
    EXPECT_GE(interruptions.load(), 5);
    EXPECT_EQ(StoredCredentials("Waited"), "late user|late secret");
    ASSERT_FALSE(editorDescriptors.empty());
    for (const std::string& target : editorDescriptors) {
        EXPECT_NE(target, markerTarget);
    }
}

}  // namespace
}  // namespace qorvin::test
