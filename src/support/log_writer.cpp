#include "support/log_writer.h"

#include "platform/file_system.h"
#include "support/log_format.h"

namespace qorvin {

namespace {

// The banner at the start of a new log after a rotation, in the line ends of the platform.
const std::string& RotationBanner() {
    static const std::string banner =
        std::string("-------------------------------------") + platform::kLineEnd +
        "Log file size above the limit. Old log file copied to backup file (.bak). New log file "
        "started." +
        platform::kLineEnd + "-------------------------------------" + platform::kLineEnd +
        platform::kLineEnd;
    return banner;
}

// Kept records are written when they reach this size, so that a long batch needs little memory
// and still only one write for some thousands of records.
constexpr std::size_t kKeptTextLimit = 256 * 1024;

// A new log, whatever the umask: the service's group may read it, no one else writes it.
constexpr unsigned kLogFileMode = 0640;

// Moves the log aside; failures only mean the file grows on.
void Rotate(const std::string& path) {
    const std::string backup = path + ".bak";
    platform::RemoveFile(backup);
    platform::RenamePath(path, backup);
}

// Moves an oversized log aside.
bool RotateIfAbove(int64_t sizeLimit, const std::string& path,
                   const std::optional<platform::FileStatus>& status) {
    if (!status || status->size <= sizeLimit) {
        return false;
    }
    Rotate(path);
    return true;
}

}  // namespace

LogWriter::~LogWriter() {
    std::lock_guard<std::mutex> hold(lock_);
    WriteKept();
}

platform::AppendFile* LogWriter::FileAt(const std::string& path,
                                        const std::optional<platform::FileStatus>& named) {
    if (held_ && heldPath_ == path && named && heldIdentity_.SameFile(*named)) {
        return held_.get();
    }
    held_.reset();
    auto file = std::make_unique<platform::AppendFile>(path, kLogFileMode);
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
        if (batchDepth_ > 0 && level == kDebug) {
            if (!keptStarts_.empty() && (path != keptPath_ || sizeLimit != keptLimit_)) {
                WriteKept();
            }
            if (keptStarts_.empty()) {
                keptPath_ = path;
                keptLimit_ = sizeLimit;
            }
            const std::size_t start = kept_.size();
            try {
                texts_.Append(kept_, level, message);
                keptStarts_.push_back(start);
            } catch (...) {
                kept_.resize(start);
                throw;
            }
            if (kept_.size() >= kKeptTextLimit) {
                WriteKept();
            }
            return;
        }
        WriteKept();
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
            text = RotationBanner();
        }
        AppendRecordText(text, level, message);
        file->Write(text.data(), text.size());
    } catch (...) {
        // Logging never interrupts the operation that logs.
    }
}

void LogWriter::BeginBatch() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (batchDepth_++ == 0) {
        texts_.Reset();
    }
}

void LogWriter::EndBatch() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (batchDepth_ > 0 && --batchDepth_ == 0) {
        WriteKept();
    }
}

void LogWriter::WriteOut(const std::string& path, const std::optional<platform::FileStatus>& named,
                         bool banner, const char* text, std::size_t size, bool& opened,
                         platform::AppendFile*& file) {
    if (size == 0) {
        return;
    }
    if (!opened) {
        file = FileAt(path, named);
        opened = true;
    }
    if (file == nullptr) {
        return;
    }
    if (banner) {
        // Banner and the first record after it in one write, as record by record.
        std::string start = RotationBanner();
        start.append(text, size);
        file->Write(start.data(), start.size());
    } else {
        file->Write(text, size);
    }
}

void LogWriter::WriteKept() noexcept {
    if (keptStarts_.empty()) {
        return;
    }
    try {
        // Record by record, each record would find the file's size grown by the ones before
        // it; the rotations fall where that size first exceeds the limit.
        std::optional<platform::FileStatus> named = platform::StatusOf(keptPath_);
        bool exists = named.has_value();
        int64_t size = exists ? named->size : 0;
        bool opened = false;
        bool banner = false;
        platform::AppendFile* file = nullptr;
        std::size_t from = 0;
        for (std::size_t record = 0; record < keptStarts_.size(); ++record) {
            const std::size_t begin = keptStarts_[record];
            const std::size_t end =
                record + 1 < keptStarts_.size() ? keptStarts_[record + 1] : kept_.size();
            if (exists && size > keptLimit_) {
                WriteOut(keptPath_, named, banner, kept_.data() + from, begin - from, opened, file);
                Rotate(keptPath_);
                named.reset();
                opened = false;
                file = nullptr;
                banner = true;
                from = begin;
                size = static_cast<int64_t>(RotationBanner().size());
            }
            exists = true;
            size += static_cast<int64_t>(end - begin);
        }
        WriteOut(keptPath_, named, banner, kept_.data() + from, kept_.size() - from, opened, file);
    } catch (...) {
        // The kept records are lost, as a record that cannot be written is.
    }
    kept_.clear();
    keptStarts_.clear();
}

}  // namespace qorvin
