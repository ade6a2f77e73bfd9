#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace qorvin {

// The one writer of a log file. Before each record it looks at what the path names now: a file
// larger than the size limit is moved aside to "<path>.bak" (replacing an older backup) and the
// new file starts with a banner; a file that was moved or deleted since the last record is
// created again. The file it wrote last is kept open only as long as the path still names it,
// so others may read, move or delete the log at any time, and every record is in the file when
// Append returns. A record that cannot be written is lost without a report.
class LogWriter {
  public:
    LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Append(int64_t sizeLimit, const std::string& path, int32_t level, const char* message);

  private:
    // The file the path names (`named`, or none), opened again unless it is the one held.
    platform::AppendFile* FileAt(const std::string& path,
                                 const std::optional<platform::FileStatus>& named);

    std::mutex lock_;
    std::string heldPath_;
    platform::FileStatus heldIdentity_;
    std::unique_ptr<platform::AppendFile> held_;
};

}  // namespace qorvin
