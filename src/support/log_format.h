#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Appends one record, "[timestamp] [TID:id] [Level]\nmessage\n\n", to the text.
void AppendRecordText(std::string& text, int32_t level, const char* message);

}  // namespace qorvin
