#include "support/local_hours.h"

#include <ctime>

#include "platform/system.h"

namespace qorvin {

namespace {

constexpr Time kHour = 3600;

// LocalOffsetAt, with the moment's local calendar fields when asked for.
std::optional<int64_t> OffsetAt(Time time, std::tm* calendar = nullptr) {
    const std::optional<std::tm> local = platform::LocalCalendar(time);
    if (!local) {
        return std::nullopt;
    }
    if (calendar != nullptr) {
        *calendar = *local;
    }
    return platform::CalendarAsUtcSeconds(*local) - time;
}

// True when the hour that begins at `start` has one offset from its second before to the
// second after it: then every second of it has one reading on the local clock, and the local
// fields of start + s are those of start with s seconds more in minutes and seconds.
bool IsPlainHour(Time start, int64_t offset) {
    const std::optional<int64_t> before = OffsetAt(start - 1);
    const std::optional<int64_t> last = OffsetAt(start + kHour - 1);
    const std::optional<int64_t> after = OffsetAt(start + kHour);
    return before && last && after && *before == offset && *last == offset && *after == offset;
}

void AppendTwoDigits(int number, std::string& text) {
    text.push_back(static_cast<char>('0' + number / 10));
    text.push_back(static_cast<char>('0' + number % 10));
}

}  // namespace

void LocalHours::AppendText(Time time, std::string& text) {
    if (time >= 0 && textHour_ != kNoTime && time >= textHour_ && time - textHour_ < kHour) {
        const auto within = static_cast<int>(time - textHour_);
        text.append(textPrefix_);
        AppendTwoDigits(within / 60, text);
        text.push_back(':');
        AppendTwoDigits(within % 60, text);
        return;
    }
    const std::string whole = LocalTimeText(time);
    text.append(whole);
    if (whole.empty()) {
        return;
    }
    std::tm calendar{};
    const std::optional<int64_t> offset = OffsetAt(time, &calendar);
    if (!offset || calendar.tm_sec > 59) {
        return;
    }
    const Time start = time - calendar.tm_min * 60 - calendar.tm_sec;
    if (start >= 0 && whole.size() == 19 && IsPlainHour(start, *offset)) {
        textHour_ = start;
        textPrefix_ = whole.substr(0, 14);  // "YYYY-MM-DD hh:"
    }
}

std::optional<LocalInstant> LocalHours::Seconds(int year, int month, int day, int hour, int minute,
                                                int second) {
    const bool inHour = minute >= 0 && minute < 60 && second >= 0 && second < 60;
    if (inHour && secondsHour_ != kNoTime && hour == hour_ && day == day_ && month == month_ &&
        year == year_) {
        return LocalInstant{secondsHour_ + minute * 60 + second, false};
    }
    std::tm calendar{};
    calendar.tm_sec = second;
    calendar.tm_min = minute;
    calendar.tm_hour = hour;
    calendar.tm_mday = day;
    calendar.tm_mon = month - 1;
    calendar.tm_year = year - 1900;
    calendar.tm_isdst = -1;
    const std::optional<LocalInstant> instant = LocalFieldsToInstant(calendar);
    if (!instant || !inHour || instant->skipped) {
        return instant;
    }
    // The hour is taken when its fields need no normalising and it is plain.
    const Time start = instant->time - minute * 60 - second;
    std::tm local{};
    const std::optional<int64_t> offset = OffsetAt(start, &local);
    if (offset && local.tm_year == year - 1900 && local.tm_mon == month - 1 &&
        local.tm_mday == day && local.tm_hour == hour && local.tm_min == 0 && local.tm_sec == 0 &&
        IsPlainHour(start, *offset)) {
        year_ = year;
        month_ = month;
        day_ = day;
        hour_ = hour;
        secondsHour_ = start;
    }
    return instant;
}

}  // namespace qorvin
