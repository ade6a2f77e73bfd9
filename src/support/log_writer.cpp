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
bool RotateIfAbove(int64_t sizeLimit, const std::string& path,
                   const std::optional<platform::FileStatus>& status) {
    if (!status || status->size <= sizeLimit) {
        return false;
    }
    const std::string backup = path + ".bak";
    platform::RemoveFile(backup);
    platform::RenamePath(path, backup);
    return true;
}

}  // namespace

platform::AppendFile* LogWriter::FileAt(const std::string& path,
                                        const std::optional<platform::FileStatus>& named) {
    if (held_ && heldPath_ == path && named && heldIdentity_.SameFile(*named)) {
        return held_.get();
    }
    held_.reset();
    auto file = std::make_unique<platform::AppendFile>(path);
    const std::optional<platform::FileStatus> identity = file->Status();
    if (!file->IsOpen() || !identity) {
        return nullptr;
    }
    held_ = std::move(file);
    heldPath_ = path;
    heldIdentity_ = *identity;
    return held_.get();
}

void LogWriter::Append(int64_t sizeLimit, const std::string& path, int32_t level,
                       const char* message) {
    try {
        std::lock_guard<std::mutex> hold(lock_);
        std::optional<platform::FileStatus> named = platform::StatusOf(path);
        const bool rotated = RotateIfAbove(sizeLimit, path, named);
        if (rotated) {
            named.reset();
        }
        platform::AppendFile* file = FileAt(path, named);
        if (file == nullptr) {
            return;
        }
        // Banner and record go out in one write, so no reader ever sees half a record.
        std::string text;
        if (rotated) {
            text = kRotationBanner;
        }
        AppendRecordText(text, level, message);
        file->Write(text.data(), text.size());
    } catch (...) {
        // Logging never interrupts the operation that logs.
    }
}

}  // namespace qorvin
