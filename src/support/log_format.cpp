#include "support/log_format.h"

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace qorvin {

const char* LogLevelName(int32_t level) {
    switch (level) {
        case kError:
            return "Error";
        case kWarning:
            return "Warning";
        case kInformation:
            return "Information";
        case kDebug:
            return "Debug";
        default:
            return "Critical";
    }
}

void FormatLogTimestampAt(int64_t seconds, int32_t milliseconds, char* buffer, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::optional<std::tm> local = platform::LocalCalendar(seconds);
    if (!local) {
        buffer[0] = '\0';
        return;
    }
    // The local fields read back as if they were UTC differ from the true count by the offset.
    const int64_t offsetMinutes = (platform::CalendarAsUtcSeconds(*local) - seconds) / 60;
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const int64_t absoluteMinutes = std::llabs(offsetMinutes);
    std::snprintf(buffer, size, "%d-%02d-%02d %02d:%02d:%02d.%03d%c%02d:%02d",
                  local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                  local->tm_min, local->tm_sec, static_cast<int>(milliseconds), sign,
                  static_cast<int>(absoluteMinutes / 60), static_cast<int>(absoluteMinutes % 60));
}

void FormatLogTimestamp(char* buffer, std::size_t size) {
    const platform::WallClockTime now = platform::Now();
    FormatLogTimestampAt(now.seconds, now.milliseconds, buffer, size);
}

void AppendRecordText(std::string& text, int32_t level, const char* message) {
    char timestamp[64];
    FormatLogTimestamp(timestamp, sizeof timestamp);
    char header[128];
    const int headerLength =
        std::snprintf(header, sizeof header, "[%s] [TID:%u] [%s]\n", timestamp,
                      static_cast<unsigned>(platform::CurrentThreadId()), LogLevelName(level));
    text.append(header, static_cast<std::size_t>(headerLength));
    text.append(message);
    text.append("\n\n");
}

}  // namespace qorvin
