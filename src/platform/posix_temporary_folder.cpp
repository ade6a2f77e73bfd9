#include <stdlib.h>

#include <filesystem>

#include "platform/temporary_folder.h"

namespace qorvin::platform {

std::optional<std::string> MakeTemporaryFolder(const std::string& prefix,
                                               const std::string& parent) {
    std::error_code failed;
    const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(failed)
                                                      : std::filesystem::path(parent);
    if (failed) {
        return std::nullopt;
    }
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return pattern;
}

bool RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A folder without the owner's permissions keeps its entries; they are given back first,
    // to every folder of the tree, top down, as the walk reaches it.
    const auto owner = fs::perms::owner_all;
    fs::permissions(path, owner, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    for (fs::recursive_directory_iterator entry(path, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            fs::permissions(entry->path(), owner, fs::perm_options::add, ignored);
        }
    }
    std::error_code failed;
    fs::remove_all(path, failed);
    return !failed && !fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace qorvin::platform
