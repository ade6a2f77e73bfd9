#include "support/time_conversion.h"

#include <ctime>
#include <optional>

#include "platform/system.h"

namespace qorvin {

namespace {
// strftime's room, the terminating zero included; longer texts are not written at all.
constexpr std::size_t kFormattedTimeSize = 127;
}  // namespace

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

Time LatestFourDigitYearTime() {
    std::tm calendar{};
    calendar.tm_sec = 59;
    calendar.tm_min = 59;
    calendar.tm_hour = 23;
    calendar.tm_mday = 31;
    calendar.tm_mon = 11;
    calendar.tm_year = 9999 - 1900;
    calendar.tm_isdst = -1;
    // The zone's offset is at most a day; the UTC reading less a day is a safe floor.
    const std::optional<int64_t> seconds = platform::LocalCalendarSeconds(calendar);
    return seconds ? *seconds : platform::CalendarAsUtcSeconds(calendar) - 86400;
}

}  // namespace qorvin
