#include "support/named_log.h"

#include "support/data_folder.h"
#include "support/log_file.h"
#include "support/log_writer.h"

namespace qorvin {

namespace {

constexpr int64_t kNamedLogSizeLimit = 10485760;

// One writer for the plug-in-wide logs of the process; it follows the path when the data
// folder changes.
LogWriter& NamedLogWriter() {
    static LogWriter writer;
    return writer;
}

}  // namespace

void LogToNamedFile(int32_t level, const char* message, const std::string& word) {
    try {
        NamedLogWriter().Append(kNamedLogSizeLimit, LogFilePath(GetDataFolder(), word), level,
                                message);
    } catch (...) {
        // Logging never interrupts the operation that logs.
    }
}

}  // namespace qorvin
