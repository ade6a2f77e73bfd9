#include "platform/cgroup_memory.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace qorvin::platform {

namespace {

// cgroup v1 states "no limit" as the largest page count times the page size, just below 2^63;
// no machine has memory near this.
constexpr uint64_t kNoLimitFrom = uint64_t{1} << 62;

// Where one cgroup hierarchy is mounted, and which of its cgroups the mount's root is.
struct Mount {
    std::string root;
    std::string point;
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::string_view::size_type end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

bool Lists(std::string_view commaList, std::string_view name) {
    const std::vector<std::string_view> names = Split(commaList, ',');
    return std::find(names.begin(), names.end(), name) != names.end();
}

// mountinfo writes a blank, a tab, a line end and a backslash in a path as \ooo.
std::string Unescaped(std::string_view field) {
    std::string text;
    for (std::string_view::size_type at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && field.size() - at >= 4 &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                      (field[at + 3] - '0'));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

// The mounts of cgroup v2 (`memoryController` false) or of the v1 memory controller, in the
// order of mountinfo: "id parent major:minor root point options [tags...] - type source super".
std::vector<Mount> CgroupMounts(std::string_view mountinfo, bool memoryController) {
    std::vector<Mount> mounts;
    for (const std::string_view line : Split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash - fields.begin() < 6 || fields.end() - dash < 4) {
            continue;
        }
        const std::string_view type = dash[1];
        const bool wanted =
            memoryController ? type == "cgroup" && Lists(dash[3], "memory") : type == "cgroup2";
        if (wanted) {
            mounts.push_back({Unescaped(fields[3]), Unescaped(fields[4])});
        }
    }
    return mounts;
}

// The process's cgroup in v2 ("0::/path") or in the v1 memory controller ("4:memory:/path").
std::optional<std::string> OwnCgroup(std::string_view cgroups, bool memoryController) {
    for (const std::string_view line : Split(cgroups, '\n')) {
        const std::string_view::size_type first = line.find(':');
        const std::string_view::size_type second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool wanted = memoryController ? Lists(controllers, "memory")
                                             : line.substr(0, first) == "0" && controllers.empty();
        if (wanted) {
            return std::string(line.substr(second + 1));
        }
    }
    return std::nullopt;
}

// The folder of the cgroup at `path` under the mount; nothing when the mount shows only a part
// of the hierarchy that does not hold it. A cgroup outside the process's cgroup namespace is
// shown as a path through "..".
std::optional<std::string> FolderUnder(const Mount& mount, const std::string& path) {
    const std::vector<std::string_view> names = Split(path, '/');
    if (std::find(names.begin(), names.end(), "..") != names.end()) {
        return std::nullopt;
    }
    if (mount.root == "/") {
        return path == "/" ? mount.point : mount.point + path;
    }
    if (path == mount.root) {
        return mount.point;
    }
    if (path.compare(0, mount.root.size(), mount.root) == 0 && path[mount.root.size()] == '/') {
        return mount.point + path.substr(mount.root.size());
    }
    return std::nullopt;
}

// The lowest limit of the cgroup in the folder and of those above it up to the mount point:
// a parent's limit bounds all of its children.
std::optional<uint64_t> LowestLimitUpFrom(std::string folder, const std::string& point,
                                          const char* limitFile, const ReadSmallFile& read) {
    std::optional<uint64_t> lowest;
    for (;;) {
        if (const std::optional<std::string> text = read(folder + "/" + limitFile)) {
            if (const std::optional<uint64_t> limit = ParseCgroupMemoryLimit(*text)) {
                lowest = std::min(lowest.value_or(UINT64_MAX), *limit);
            }
        }
        const std::string::size_type slash = folder.find_last_of('/');
        if (folder.size() <= point.size() || slash == std::string::npos || slash < point.size()) {
            return lowest;
        }
        folder.erase(slash);
    }
}

}  // namespace

std::optional<uint64_t> ParseCgroupMemoryLimit(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    uint64_t limit = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        limit >= kNoLimitFrom) {
        return std::nullopt;
    }
    return limit;
}

std::optional<uint64_t> CgroupMemoryLimit(const ReadSmallFile& read) {
    const std::optional<std::string> cgroups = read("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
    if (!cgroups || !mountinfo) {
        return std::nullopt;
    }
    std::optional<uint64_t> lowest;
    for (const bool memoryController : {false, true}) {
        const std::optional<std::string> path = OwnCgroup(*cgroups, memoryController);
        if (!path || path->empty() || path->front() != '/') {
            continue;
        }
        const char* limitFile = memoryController ? "memory.limit_in_bytes" : "memory.max";
        for (const Mount& mount : CgroupMounts(*mountinfo, memoryController)) {
            if (const std::optional<std::string> folder = FolderUnder(mount, *path)) {
                if (const std::optional<uint64_t> limit =
                        LowestLimitUpFrom(*folder, mount.point, limitFile, read)) {
                    lowest = std::min(lowest.value_or(UINT64_MAX), *limit);
                }
                break;
            }
        }
    }
    return lowest;
}

}  // namespace qorvin::platform
