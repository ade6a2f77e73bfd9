#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The memory limits of the Linux control groups (cgroups) that hold the process, read from the
// texts the kernel shows under /proc and in the cgroup file systems. The texts come through a
// reader, so that every layout of them can be tried without a kernel that has it.
namespace qorvin::platform {

// Reads a whole small file; nothing when it is missing or cannot be read.
using ReadSmallFile = std::function<std::optional<std::string>(const std::string& path)>;

// The limit a memory.max (cgroup v2) or memory.limit_in_bytes (cgroup v1) file states, in
// bytes. Nothing for "max", for v1's "no limit" (a number near 2^63, which depends on the page
// size) and for any text that is not a plain number.
std::optional<uint64_t> ParseCgroupMemoryLimit(std::string_view text);

// The lowest memory limit of the cgroup that holds this process and of every cgroup above it,
// in the unified (v2) hierarchy and in the v1 memory controller's, as /proc/self/cgroup and
// /proc/self/mountinfo place them. Nothing when no cgroup limits the memory or when the files
// cannot be read; a hierarchy whose mount does not show the process's cgroup is left out.
std::optional<uint64_t> CgroupMemoryLimit(const ReadSmallFile& read);

}  // namespace qorvin::platform
