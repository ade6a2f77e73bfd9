#pragma once

#include <string>

namespace qorvin::bench {

// A fresh folder under the system's temporary folder, made the plug-in's common application-data
// folder (QORVIN_COMMON_APPDATA) for this process and its children, and removed with everything
// in it when the object goes.
class ScratchDataFolder {
  public:
    ScratchDataFolder();
    ~ScratchDataFolder();
    ScratchDataFolder(const ScratchDataFolder&) = delete;
    ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;

  private:
    std::string path_;
};

}  // namespace qorvin::bench
