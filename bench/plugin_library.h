#pragma once

#include <string>

#include "qorvin2.h"

namespace qorvin::bench {

// The built plug-in loaded with dlopen and every exported function resolved by name, as a host
// server loads it. Kept loaded to the end of the process, as hosts keep it.
struct PluginLibrary {
    // Raises std::runtime_error when the library cannot be loaded or lacks a function.
    explicit PluginLibrary(const std::string& path);

#define QORVIN2_FUNCTION(name) decltype(&::qorvin2_##name) name = nullptr;
#include "qorvin2_functions.inc"
#undef QORVIN2_FUNCTION
};

// Keeps libodbcinst loaded in leak-checked builds. The SQLite ODBC driver unloads it when it
// disconnects, while it still holds its cache of data-source settings; unloaded, that cache
// shows as a leak of an unknown module, which no suppression by library name matches.
void KeepOdbcInstallerLoaded();

}  // namespace qorvin::bench
