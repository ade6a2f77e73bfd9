#include "time_argument.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host_error.h"
#ifdef _WIN32
#include "support/time_conversion.h"
#endif

namespace qorvin::host {

namespace {

HostError BadTime(const std::string& text, const std::string& option) {
    return UsageError(option + " \"" + text +
                      "\" is not a time: write local time as \"YYYY-MM-DD HH:MM:SS\", or now, "
                      "now-1h, now+30m, now-90s, now-2d");
}

int64_t OffsetSeconds(const std::string& offset, const std::string& text,
                      const std::string& option) {
    if (offset.empty()) {
        return 0;
    }
    if (offset.size() < 2 || (offset[0] != '-' && offset[0] != '+')) {
        throw BadTime(text, option);
    }
    std::string digits = offset.substr(1);
    int64_t unit = 1;
    switch (digits.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            unit = 0;
            break;
    }
    if (unit != 0) {
        digits.pop_back();
    } else {
        unit = 1;
    }
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        throw BadTime(text, option);
    }
    const int64_t seconds = std::stoll(digits) * unit;
    return offset[0] == '-' ? -seconds : seconds;
}

int64_t LocalTimeSeconds(const std::string& text, const std::string& option) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6 ||
        consumed != 19) {
        throw BadTime(text, option);
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
#ifdef _WIN32
    // The C runtime's mktime reads TZ its own way rather than the system's zone; the system's
    // rules as the plug-in applies them to stored readings (a reading in the skipped hour moves
    // by that hour, as clocks do; of a repeated one the earlier instant). A date that no
    // calendar has is no time, as with mktime.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
        minute > 59 || second > 59) {
        throw BadTime(text, option);
    }
    const std::optional<LocalInstant> instant = LocalFieldsToInstant(fields);
    if (!instant) {
        // Before 1970 the platform may convert nothing; such a time is outside what the host
        // carries either way.
        if (year <= 1970) {
            return -1;
        }
        throw BadTime(text, option);
    }
    return instant->time;
#else
    fields.tm_isdst = -1;
    // mktime's -1 is also a valid time, one second before 1970; a failure leaves tm_wday alone.
    fields.tm_wday = -1;
    const std::tm written = fields;
    const std::time_t seconds = std::mktime(&fields);
    // mktime moves 2026-02-30 to March and 25:00 to the next day: such a date is no date. A time
    // in the hour skipped at the start of summer time moves by that hour, as clocks do.
    if (fields.tm_wday == -1 || fields.tm_year != written.tm_year ||
        fields.tm_mon != written.tm_mon || fields.tm_mday != written.tm_mday ||
        written.tm_hour > 23 || written.tm_min > 59 || written.tm_sec > 59) {
        throw BadTime(text, option);
    }
    return seconds;
#endif
}

}  // namespace

int32_t ParseTimeArgument(const std::string& text, const std::string& option, std::time_t now) {
    int64_t seconds = 0;
    if (text.compare(0, 3, "now") == 0) {
        seconds = static_cast<int64_t>(now) + OffsetSeconds(text.substr(3), text, option);
    } else {
        seconds = LocalTimeSeconds(text, option);
    }
    if (seconds < 0 || seconds > std::numeric_limits<int32_t>::max()) {
        throw UsageError(option + " \"" + text +
                         "\" is outside the times the host carries (1970 to 2038)");
    }
    return static_cast<int32_t>(seconds);
}

std::string FormatLocalTime(int32_t time) {
#ifdef _WIN32
    return LocalTimeText(time);
#else
    const std::time_t seconds = time;
    std::tm fields{};
    char text[32] = "";
    if (::localtime_r(&seconds, &fields) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    }
    return text;
#endif
}

int64_t ParseWholeNumber(const std::string& text, const std::string& option, int64_t minimum,
                         int64_t maximum) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < minimum || value > maximum) {
        throw UsageError(option + " \"" + text + "\" is not a whole number from " +
                         std::to_string(minimum) + " to " + std::to_string(maximum));
    }
    return value;
}

}  // namespace qorvin::host
