#include "support/data_folder.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/system.h"
#include "support/format_text.h"

namespace qorvin {

namespace {

// Whatever the umask: a folder that others may write lets them put their own configuration in.
constexpr unsigned kFolderMode = 0755;

}  // namespace

std::string GetDataFolder() {
    const std::optional<std::string> common = platform::CommonApplicationDataFolder();
    if (!common) {
        return {};
    }
    std::string folder = FormatText("%1%%2%Halvren%2%Qorvin", *common, platform::kPathSeparator);
    if (!platform::PathExists(folder)) {
        CreateFolderPath(folder);
    }
    return folder;
}

bool CreateFolderPath(const std::string& path) {
    // The walk ends at the root: "/", or a drive ("C:\") or a share ("\\server\share\").
    const std::size_t root = platform::PathRootLength(path);
    std::string folder = path;
    while (folder.size() > std::max<std::size_t>(root, 1) &&
           platform::IsPathSeparator(folder.back())) {
        folder.pop_back();
    }
    if (folder.empty() || folder.size() <= root || platform::PathExists(folder)) {
        return true;
    }
    std::string::size_type lastSeparator = folder.size();
    while (lastSeparator > 0 && !platform::IsPathSeparator(folder[lastSeparator - 1])) {
        --lastSeparator;
    }
    const std::string parent = folder.substr(0, lastSeparator);
    if (parent == folder) {
        return false;
    }
    if (!CreateFolderPath(parent)) {
        return false;
    }
    // Another thread or process may have made it meanwhile; that is as good.
    return platform::MakeFolder(folder, kFolderMode) || platform::PathExists(folder);
}

}  // namespace qorvin
