#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace qorvin {

// The one writer of every log file. Under the lock it moves a file larger than the size limit
// aside to "<path>.bak" (replacing an older backup) and starts the new file with a banner, then
// appends the record and closes the file again, so others may read, move or delete the file at
// any time. A record that cannot be written is lost without a report.
void AppendLogRecord(int64_t sizeLimit, const std::string& path, std::mutex& lock, int32_t level,
                     const char* message);

}  // namespace qorvin
