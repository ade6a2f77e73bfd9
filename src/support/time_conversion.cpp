#include "support/time_conversion.h"

#include <ctime>
#include <optional>

#include "platform/system.h"

namespace qorvin {

namespace {
// strftime's room, the terminating zero included; longer texts are not written at all.
constexpr std::size_t kFormattedTimeSize = 127;
}  // namespace

Time TimestampToTime(const DatabaseTimestamp& timestamp) {
    std::tm calendar{};
    calendar.tm_sec = timestamp.second;
    calendar.tm_min = timestamp.minute;
    calendar.tm_hour = timestamp.hour;
    calendar.tm_mday = timestamp.day;
    calendar.tm_mon = timestamp.month - 1;
    calendar.tm_year = timestamp.year - 1900;
    // Databases store wall-clock readings without their offset; whether summer time applied
    // can only be judged from the zone's rules.
    calendar.tm_isdst = -1;
    const std::optional<int64_t> seconds = platform::LocalCalendarSeconds(calendar);
    return seconds ? *seconds : kNoTime;
}

std::string FormatLocalTime(Time time, const char* format) {
    if (time < 0 || format == nullptr) {
        return std::string();
    }
    const std::optional<std::tm> calendar = platform::LocalCalendar(time);
    if (!calendar) {
        return std::string();
    }
    char buffer[kFormattedTimeSize];
    const std::size_t length = platform::FormatCalendar(buffer, sizeof buffer, format, *calendar);
    return std::string(buffer, length);
}

std::string LocalTimeText(Time time) {
    return FormatLocalTime(time, "%Y-%m-%d %H:%M:%S");
}

}  // namespace qorvin
