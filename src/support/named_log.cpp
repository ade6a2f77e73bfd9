#include "support/named_log.h"

#include <mutex>

#include "config/data_folder.h"
#include "support/log_file.h"
#include "support/log_writer.h"

namespace qorvin {

namespace {

constexpr int64_t kNamedLogSizeLimit = 10485760;

std::mutex& NamedLogLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void LogToNamedFile(int32_t level, const char* message, const std::string& word) {
    try {
        AppendLogRecord(kNamedLogSizeLimit, LogFilePath(GetDataFolder(), word), NamedLogLock(),
                        level, message);
    } catch (...) {
        // Logging never interrupts the operation that logs.
    }
}

}  // namespace qorvin
