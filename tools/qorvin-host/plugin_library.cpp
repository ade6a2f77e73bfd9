#include "plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "host_error.h"

namespace qorvin::host {

namespace {

constexpr const char* kLibraryName = "libkestrovaqorvin.so";

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

template <typename Function>
void Resolve(void* handle, Function& function, const std::string& name, const std::string& path) {
    function = reinterpret_cast<Function>(::dlsym(handle, name.c_str()));
    if (function == nullptr) {
        throw HostError(ExitStatus::kFailed, path + " does not export " + name +
                                                 "; it is not this plug-in, or another version");
    }
}

template <typename Function>
void ResolveIfThere(void* handle, Function& function, const std::string& name) {
    function = reinterpret_cast<Function>(::dlsym(handle, name.c_str()));
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    KeepOdbcInstallerLoaded();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw HostError(ExitStatus::kFailed,
                        "cannot load the plug-in: " + std::string(::dlerror()));
    }
#define QORVIN2_FUNCTION(name) Resolve(handle, name, "qorvin2_" #name, path);
#define QORVIN2_ADDED_FUNCTION(name) ResolveIfThere(handle, name, "qorvin2_" #name);
#include "qorvin2_functions.inc"
#undef QORVIN2_ADDED_FUNCTION
#undef QORVIN2_FUNCTION
}

std::string DefaultLibraryPath() {
    const std::string folder = ProgramFolder();
    const std::string installed = folder + "/../lib/" + kLibraryName;
    const std::string beside = folder + "/" + kLibraryName;
    for (const std::string& candidate : {installed, beside}) {
        if (::access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    // Neither: let the dynamic loader search its own paths.
    return kLibraryName;
}

void KeepOdbcInstallerLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
#endif
}

}  // namespace qorvin::host
