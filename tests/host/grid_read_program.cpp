// A host in a process of its own, for tests that must read under limits they cannot set on the
// test program itself:
//
//   qorvin_grid_read CONNECTION NODE TAG ROWS TAG_COUNT
//
// opens the connection, reads a grid of ROWS rows, one minute apart from 2024-01-01 00:00:00
// UTC, of the tag named TAG_COUNT times, and prints "result N" with the read's result code.
// Exits 0 after a read, 2 when the connection does not open, the tag is missing or there is
// no room for the rows, 3 on wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/host_library.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    using namespace qorvin::test;
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CONNECTION NODE TAG ROWS TAG_COUNT\n", argv[0]);
        return 3;
    }
#ifndef _WIN32
    // Kept loaded, as by the test fixtures: the SQLite driver unloads libodbcinst while it still
    // holds its cache, which would show as a leak of an unknown module under the sanitizers.
    static_cast<void>(qorvin::platform::SharedModule("libodbcinst.so.2"));
#endif
    const HostLibrary& lib = Host();
    const auto rows = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto count = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    ConnectionHandle connection = nullptr;
    if (lib.connectionOpen(argv[1], &connection) != 0) {
        std::printf("open failed\n");
        return 2;
    }
    const TagHandle tag = FindTag(connection, argv[2], argv[3]);
    if (tag == nullptr) {
        std::printf("no tag %s.%s\n", argv[2], argv[3]);
        lib.connectionClose(connection);
        return 2;
    }
    const std::vector<TagHandle> tags(count, tag);
    // Room for every row the read asks for, as a host gives it. calloc maps so large a block
    // without touching it: its pages count against the process only where a row is written.
    const std::unique_ptr<VectorHandle[], decltype(&std::free)> room(
        static_cast<VectorHandle*>(std::calloc(rows, sizeof(VectorHandle))), &std::free);
    if (!room) {
        std::printf("no room for %u rows\n", rows);
        lib.connectionClose(connection);
        return 2;
    }
    VectorHandle* const handles = room.get();
    const ResultCode result = lib.connectionReadHistoricalDataEx(connection, tags.data(), count,
                                                                 1704067200, 60, rows, handles);
    std::printf("result %d\n", static_cast<int>(result));
    if (result == 0) {
        for (uint32_t row = 0; row < rows; ++row) {
            lib.vectorFree(handles[row]);
        }
    }
    lib.connectionClose(connection);
    return 0;
}
