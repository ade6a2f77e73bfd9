#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/log_format.h"

namespace qorvin {

// The one writer of a log file. Before each record it looks at what the path names now: a file
// larger than the size limit is moved aside to "<path>.bak" (replacing an older backup) and the
// new file starts with a banner; a file that was moved or deleted since the last record is
// created again. The file it wrote last is kept open only as long as the path still names it,
// so others may read, move or delete the log at any time. A record that cannot be written is
// lost without a report.
//
// Outside a batch every record is in the file when Append returns. Inside a batch (between
// BeginBatch and the matching EndBatch) debug records are kept and written together, a few
// hundred kilobytes at a time and at the end of the batch; a record of any other level first
// writes the kept ones and then itself, so the file keeps the order of the calls. The kept
// records are rotated where each one would have been: the size that decides is the file's size
// when they are written plus the records before them, exactly as record by record.
class LogWriter {
  public:
    LogWriter() = default;
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Append(int64_t sizeLimit, const std::string& path, int32_t level, const char* message);

    // Batches nest; the outermost EndBatch writes what is kept. Never raise.
    void BeginBatch() noexcept;
    void EndBatch() noexcept;

  private:
    // The file the path names (`named`, or none), opened again unless it is the one held.
    platform::AppendFile* FileAt(const std::string& path,
                                 const std::optional<platform::FileStatus>& named);
    // Writes the kept records; the lock is held.
    void WriteKept() noexcept;
    // Writes text that begins with a whole record to the file the path names, opening it
    // first when `file` is null and `opened` false.
    void WriteOut(const std::string& path, const std::optional<platform::FileStatus>& named,
                  bool banner, const char* text, std::size_t size, bool& opened,
                  platform::AppendFile*& file);

    std::mutex lock_;
    std::string heldPath_;
    platform::FileStatus heldIdentity_;
    std::unique_ptr<platform::AppendFile> held_;

    // The batch: its depth, the records kept (their texts one after the other, and where each
    // begins), the path and limit they go to, and the record texts' cached parts.
    int batchDepth_ = 0;
    std::string kept_;
    std::vector<std::size_t> keptStarts_;
    std::string keptPath_;
    int64_t keptLimit_ = 0;
    RecordTextCache texts_;
};

}  // namespace qorvin
