#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/process.h"

extern char** environ;

namespace qorvin::platform {

namespace {

// posix_spawn's attributes and file actions, released however the start ends.
class SpawnSettings {
  public:
    SpawnSettings() {
        attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSettings() {
        if (attributesReady_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
        if (actionsReady_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Every descriptor above the standard three is closed in the child, whether or not the
    // caller marked it close-on-exec.
    bool CloseAllButStandardDescriptors() {
        return actionsReady_ && attributesReady_ &&
               ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    bool attributesReady_ = false;
    bool actionsReady_ = false;
};

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnSettings settings;
    if (!settings.CloseAllButStandardDescriptors()) {
        return false;
    }
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), settings.Actions(), settings.Attributes(),
                      argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::optional<std::string> ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
        return std::nullopt;
    }
    // A library opened by a relative name is found again from any folder.
    std::unique_ptr<char, decltype(&std::free)> full(::realpath(info.dli_fname, nullptr),
                                                     &std::free);
    return std::string(full ? full.get() : info.dli_fname);
}

namespace {

std::atomic<uint64_t> forkGeneration{0};

void CountFork() {
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t ForkGeneration() {
    // The handler is registered on the first call, before any state that it tells apart exists.
    static const bool counting = ::pthread_atfork(nullptr, nullptr, &CountFork) == 0;
    static_cast<void>(counting);
    return forkGeneration.load(std::memory_order_relaxed);
}

void PinModuleOf(const void* address) noexcept {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) {
        return;
    }
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    // RTLD_NODELETE on a module already loaded keeps it through every later dlclose; the
    // handle itself is not needed.
    static_cast<void>(::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

SharedModule::SharedModule(const std::string& path)
    // Kept in memory after closing: toolkits register types and exit handlers that must not
    // lose their code.
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) {
        const char* error = ::dlerror();
        error_ = error != nullptr ? error : "the module could not be loaded";
    }
}

SharedModule::~SharedModule() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

void* SharedModule::Find(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace qorvin::platform
