#pragma once

#include <string>

#include "plugin_library.h"

namespace qorvin::host {

// qorvin-host configure CONNECTION: the plug-in's configuration editor for the connection
// (qorvin2_updateConfiguration), which asks for the database credentials in a dialog, or on the
// terminal when there is no display, and returns when the editor has ended.
void ConfigureConnection(const PluginLibrary& library, const std::string& connection);

}  // namespace qorvin::host
