#include "support/data_folder.h"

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
    std::string folder = FormatText("%1%/Halvren/Qorvin", *common);
    if (!platform::PathExists(folder)) {
        CreateFolderPath(folder);
    }
    return folder;
}

bool CreateFolderPath(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || folder == "/" || platform::PathExists(folder)) {
        return true;
    }
    const std::string::size_type lastSeparator = folder.rfind('/');
    const std::string parent =
        lastSeparator == std::string::npos ? std::string() : folder.substr(0, lastSeparator + 1);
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
