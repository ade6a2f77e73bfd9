// A host that loads the plug-in with its own handle only, so that closing that handle unloads
// it, as a host server does when it stops:
//
//   qorvin_unloading_host CONNECTION ROWS
//
// loads the library, opens the connection and reads the first tag of its first node once, then
// prints "opened". After the line "read" on its standard input it reads ROWS rows of that tag,
// one second apart from 2023-12-30 00:00:00 UTC, and prints "read N" with the result; closes the
// connection, uninitialises and closes the library, and prints "unloaded, still in memory" or
// "unloaded, gone". After the line "exit" it returns from main, which runs the exit handlers and
// static destructors of the process and of every library still loaded. Exits 2 when a step
// before the read fails.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qorvin2.h"

namespace {

template <typename Function>
Function Resolve(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

bool WaitForLine(const std::string& expected) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == expected) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONNECTION ROWS\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    void* library = ::dlopen(QORVIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("cannot load: %s\n", ::dlerror());
        return 2;
    }
    const auto open = Resolve<decltype(&qorvin2_connectionOpen)>(library, "qorvin2_connectionOpen");
    const auto close =
        Resolve<decltype(&qorvin2_connectionClose)>(library, "qorvin2_connectionClose");
    const auto node =
        Resolve<decltype(&qorvin2_connectionGetNode)>(library, "qorvin2_connectionGetNode");
    const auto tag = Resolve<decltype(&qorvin2_nodeGetTag)>(library, "qorvin2_nodeGetTag");
    const auto read = Resolve<decltype(&qorvin2_connectionReadHistoricalDataEx)>(
        library, "qorvin2_connectionReadHistoricalDataEx");
    const auto vectorFree = Resolve<decltype(&qorvin2_vectorFree)>(library, "qorvin2_vectorFree");
    const auto uninitialize =
        Resolve<decltype(&qorvin2_uninitialize)>(library, "qorvin2_uninitialize");
    ConnectionHandle connection = nullptr;
    NodeHandle firstNode = nullptr;
    TagHandle firstTag = nullptr;
    if (open(argv[1], &connection) != 0 || node(connection, 0, &firstNode) != 0 ||
        tag(firstNode, 0, &firstTag) != 0) {
        std::printf("cannot open %s\n", argv[1]);
        return 2;
    }
    constexpr int32_t kStart = 1703894400;
    VectorHandle first = nullptr;
    if (read(connection, &firstTag, 1, kStart, 1, 1, &first) != 0) {
        std::printf("the first read failed\n");
        return 2;
    }
    vectorFree(first);
    std::printf("opened\n");
    if (!WaitForLine("read")) {
        return 2;
    }
    const auto rows = static_cast<uint32_t>(std::stoul(argv[2]));
    std::vector<VectorHandle> handles(rows, nullptr);
    const ResultCode result = read(connection, &firstTag, 1, kStart, 1, rows, handles.data());
    std::printf("read %d\n", static_cast<int>(result));
    if (result == 0) {
        for (VectorHandle row : handles) {
            vectorFree(row);
        }
    }
    close(connection);
    uninitialize();
    ::dlclose(library);
    void* again = ::dlopen(QORVIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    std::printf("unloaded, %s\n", again != nullptr ? "still in memory" : "gone");
    if (!WaitForLine("exit")) {
        return 2;
    }
    return 0;
}
