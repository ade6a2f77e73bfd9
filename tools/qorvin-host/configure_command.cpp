#include "configure_command.h"

#include "host_error.h"
#include "plugin_session.h"

namespace qorvin::host {

void ConfigureConnection(const PluginLibrary& library, const std::string& connection) {
    StringHandle name = nullptr;
    const ResultCode result = library.updateConfiguration(connection.c_str(), &name);
    if (result == 2) {
        throw HostError(ExitStatus::kUsage,
                        "the plug-in refused the connection name \"" + connection + "\"");
    }
    std::string text;
    if (result != 0 || TakePluginString(library, name, text) != 0) {
        throw HostError(ExitStatus::kFailed, "the configuration editor could not be run");
    }
}

}  // namespace qorvin::host
