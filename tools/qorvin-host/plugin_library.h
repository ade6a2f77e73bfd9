#pragma once

#include <string>

#include "qorvin2.h"

namespace qorvin::host {

// The plug-in loaded with dlopen, every exported function resolved by name, as a host server
// loads it. Unloaded when destroyed.
class PluginLibrary {
  public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

#define QORVIN2_FUNCTION(name) decltype(&::qorvin2_##name) name = nullptr;
#include "qorvin2_functions.inc"
#undef QORVIN2_FUNCTION

  private:
    void* handle_;
};

// The library installed or built beside this program.
std::string DefaultLibraryPath();

}  // namespace qorvin::host
