// qorvin-host: a small host program that loads the plug-in with dlopen and speaks to it only
// through its exported functions, as a host server does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorvin2.h"

namespace {

constexpr const char* kUsage =
    "usage: qorvin-host [--library PATH] COMMAND\n"
    "\n"
    "commands:\n"
    "  identity    print the plug-in's identity\n"
    "\n"
    "--library PATH  the plug-in to load; by default the one installed or built beside this\n"
    "                program (../lib/libkestrovaqorvin.so)\n";

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

std::string DefaultLibrary() {
    const std::string folder = ProgramFolder();
    for (const std::string& candidate :
         {folder + "/../lib/libkestrovaqorvin.so", folder + "/libkestrovaqorvin.so"}) {
        if (::access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return folder + "/../lib/libkestrovaqorvin.so";
}

template <typename Function>
Function Resolve(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

int PrintIdentity(void* library) {
    auto getIdentity = Resolve<decltype(&qorvin2_getIdentity)>(library, "qorvin2_getIdentity");
    auto stringCopy = Resolve<decltype(&qorvin2_stringCopy)>(library, "qorvin2_stringCopy");
    auto stringFree = Resolve<decltype(&qorvin2_stringFree)>(library, "qorvin2_stringFree");
    if (getIdentity == nullptr || stringCopy == nullptr || stringFree == nullptr) {
        std::fprintf(stderr, "qorvin-host: the library lacks the identity functions\n");
        return 1;
    }
    StringHandle identity = nullptr;
    if (getIdentity(&identity) != 0) {
        std::fprintf(stderr, "qorvin-host: the plug-in could not give its identity\n");
        return 1;
    }
    uint32_t length = 0;
    stringCopy(identity, nullptr, &length);
    std::string text(length, '\0');
    const ResultCode copied = stringCopy(identity, text.data(), &length);
    stringFree(identity);
    if (copied != 0) {
        std::fprintf(stderr, "qorvin-host: the identity could not be read\n");
        return 1;
    }
    std::printf("%s\n", text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string libraryPath;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--library" && i + 1 < argc) {
            libraryPath = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            words.push_back(argument);
        }
    }
    if (words.size() != 1 || words[0] != "identity") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (libraryPath.empty()) {
        libraryPath = DefaultLibrary();
    }
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "qorvin-host: cannot load %s: %s\n", libraryPath.c_str(), ::dlerror());
        return 1;
    }
    return PrintIdentity(library);
}
