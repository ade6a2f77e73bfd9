#pragma once

#include <optional>
#include <string>

// Folders that live only as long as a run needs them.
namespace qorvin::platform {

// Makes a new, empty folder in `parent` (by default the system's folder for temporary files),
// its name the prefix and a part chosen so that no other caller gets it; its path, or nothing
// when none could be made.
std::optional<std::string> MakeTemporaryFolder(const std::string& prefix,
                                               const std::string& parent = std::string());

// Removes the folder and everything in it, also entries that were made read-only or left
// without the owner's permissions; true when nothing of it is left.
bool RemoveTree(const std::string& path);

}  // namespace qorvin::platform
