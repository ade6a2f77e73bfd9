#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace qorvin {

// Log levels as the plug-in writes them: 1 for failures, 3 for notable events, 4 for tracing.
enum LogLevel : int32_t {
    kCritical = 0,
    kError = 1,
    kWarning = 2,
    kInformation = 3,
    kDebug = 4,
};

// "Critical", "Error", "Warning", "Information", "Debug"; any other level is "Critical".
const char* LogLevelName(int32_t level);

// Writes the current local time as "YYYY-MM-DD hh:mm:ss.mmm+hh:mm" (the offset of local time
// from UTC, '+' for zero and east of Greenwich) into the buffer, always zero-terminated; the
// text is cut short when the buffer is too small.
void FormatLogTimestamp(char* buffer, std::size_t size);

// The same for a given moment, in seconds since 1970 UTC and milliseconds.
void FormatLogTimestampAt(int64_t seconds, int32_t milliseconds, char* buffer, std::size_t size);

// Appends one record, "[timestamp] [TID:id] [Level]\nmessage\n\n", to the text; on Windows
// every line end of it, the message's own ones too, is CR LF.
void AppendRecordText(std::string& text, int32_t level, const char* message);

// AppendRecordText for many records in a row: the time stamp's calendar part is made once a
// second and the thread's identifier once a thread, so a record costs a clock reading and its
// text. Reset forgets both, so that a change of the time zone between uses is seen.
class RecordTextCache {
  public:
    void Append(std::string& text, int32_t level, const char* message);
    void Reset() {
        second_ = kNoSecond;
        threadId_ = 0;
    }

  private:
    uint32_t CachedThreadId();

    static constexpr int64_t kNoSecond = INT64_MIN;
    int64_t second_ = kNoSecond;
    std::string calendar_;  // "YYYY-MM-DD hh:mm:ss." of second_
    std::string offset_;    // "+hh:mm"
    std::thread::id thread_;
    uint32_t threadId_ = 0;
    std::string threadText_;  // threadId_ in decimal
};

}  // namespace qorvin
