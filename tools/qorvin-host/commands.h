#pragma once

#include <string>

#include "command_line.h"
#include "plugin_library.h"

namespace qorvin::host {

// The usage text, listing every command.
std::string UsageText();

// The plug-in's identity text, as qorvin2_getIdentity gives it.
std::string PluginIdentity(const PluginLibrary& library);

// Checks the command's words and options, then, through the loaded plug-in, does it and prints
// its result. Failures are thrown as HostError.
void RunCommand(const CommandLine& line, const PluginLibrary& library);

// Refuses an unknown command or a wrong number of words before the plug-in is loaded.
void CheckCommand(const CommandLine& line);

}  // namespace qorvin::host
