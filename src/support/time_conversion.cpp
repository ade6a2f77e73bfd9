#include "support/time_conversion.h"

#include <ctime>
#include <optional>

#include "platform/system.h"

namespace qorvin {

namespace {
// strftime's room, the terminating zero included; longer texts are not written at all.
constexpr std::size_t kFormattedTimeSize = 127;

constexpr Time kDay = 86400;

// Whether the time's local reading is the wall time.
bool ReadsAs(Time time, WallTime wall) {
    const std::optional<int64_t> offset = LocalOffsetAt(time);
    return offset && time + *offset == wall;
}
}  // namespace

std::optional<int64_t> LocalOffsetAt(Time time) {
    const std::optional<std::tm> local = platform::LocalCalendar(time);
    if (!local) {
        return std::nullopt;
    }
    return platform::CalendarAsUtcSeconds(*local) - time;
}

std::optional<LocalInstant> LocalFieldsToInstant(const std::tm& fields) {
    const std::optional<WallTime> wall = platform::UtcCalendarSeconds(fields);
    if (!wall) {
        return std::nullopt;
    }
    // The offsets a day before and a day after: the same one, or the two of the one change
    // near the reading. The earlier offset is tried first, so a repeated reading takes it.
    const std::optional<int64_t> before = LocalOffsetAt(*wall - kDay);
    const std::optional<int64_t> after = LocalOffsetAt(*wall + kDay);
    if (!before || !after) {
        return std::nullopt;
    }
    const Time early = *wall - *before;
    if (ReadsAs(early, *wall)) {
        return LocalInstant{early, false};
    }
    const Time late = *wall - *after;
    if (ReadsAs(late, *wall)) {
        return LocalInstant{late, false};
    }
    // No instant shows this reading: the clocks went past it.
    return LocalInstant{early, true};
}

std::string WallTimeText(WallTime wall) {
    const std::optional<std::tm> calendar = platform::UtcCalendar(wall);
    if (!calendar) {
        return std::string();
    }
    char buffer[kFormattedTimeSize];
    const std::size_t length =
        platform::FormatCalendar(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", *calendar);
    return std::string(buffer, length);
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
    const std::optional<LocalInstant> last = LocalFieldsToInstant(calendar);
    return last ? last->time : platform::CalendarAsUtcSeconds(calendar) - kDay;
}

}  // namespace qorvin
