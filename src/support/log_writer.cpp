#include "support/log_writer.h"

#include "platform/file_system.h"
#include "support/log_format.h"

namespace qorvin {

namespace {

constexpr const char* kRotationBanner =
    "-------------------------------------\n"
    "Log file size above the limit. Old log file copied to backup file (.bak). New log file "
    "started.\n"
    "-------------------------------------\n"
    "\n";

// Moves an oversized log aside; failures only mean the file grows on.
bool RotateIfAbove(int64_t sizeLimit, const std::string& path) {
    const int64_t size = platform::FileSize(path).value_or(0);
    if (size <= sizeLimit) {
        return false;
    }
    const std::string backup = path + ".bak";
    platform::RemoveFile(backup);
    platform::RenamePath(path, backup);
    return true;
}

}  // namespace

void AppendLogRecord(int64_t sizeLimit, const std::string& path, std::mutex& lock, int32_t level,
                     const char* message) {
    try {
        std::lock_guard<std::mutex> hold(lock);
        const bool rotated = RotateIfAbove(sizeLimit, path);
        platform::AppendFile file(path);
        if (!file.IsOpen()) {
            return;
        }
        // Banner and record go out in one write, so no reader ever sees half a record.
        std::string text;
        if (rotated) {
            text = kRotationBanner;
        }
        AppendRecordText(text, level, message);
        file.Write(text.data(), text.size());
    } catch (...) {
        // Logging never interrupts the operation that logs.
    }
}

}  // namespace qorvin
