#pragma once

#include <string>

namespace qorvin {

// The folder that holds every configuration and log file of the plug-in: the common
// application-data folder followed by "/Halvren/Qorvin". It is created with its missing parents
// when nothing exists under that name; a failure to create it is not reported here, the file
// operations that follow fail in their own way. Empty when the common folder is unknown.
std::string GetDataFolder();

// Creates the folder and every missing parent; true when the folder exists afterwards. A
// trailing separator names the same folder; the root always exists.
bool CreateFolderPath(const std::string& path);

}  // namespace qorvin
