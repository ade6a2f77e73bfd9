#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

// The calendar of the Windows build done by plain arithmetic on the proleptic Gregorian
// calendar, over the whole range of 64-bit seconds: the C runtime's 64-bit time functions stop at
// the year 3000 and its strftime lacks conversions that the Linux build has. Holds no Win32 call,
// so that it can be held against glibc.
namespace qorvin::platform::calendar {

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar (month 1 to 12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);

// The calendar fields of seconds since the epoch read as UTC (tm_isdst 0); nothing when the year
// does not fit the fields.
std::optional<std::tm> FieldsOf(int64_t seconds);

// The seconds of calendar fields read as UTC, the fields out of their ranges normalised (the
// month into the year first, then days, hours, minutes and seconds added up). Nothing when the
// result's year does not fit the fields.
std::optional<int64_t> SecondsOf(const std::tm& fields);

// What the %z, %Z and %s conversions need to know of the zone that the fields are read in.
struct Zone {
    // The offset from UTC of the fields read as local time, in seconds east.
    std::function<std::optional<int64_t>(const std::tm& fields)> offset;
    // The name of the zone's standard or summer time, as tm_isdst says.
    std::function<std::string(const std::tm& fields)> name;
};

// strftime in the C locale, as glibc writes it: the flags _ - 0 ^ #, a field width, the E and O
// modifiers (ignored), every conversion of glibc, and an unknown conversion copied as it stands.
// The length without the terminating zero, or 0 (with an empty buffer) when the text does not
// fit.
std::size_t Format(char* buffer, std::size_t size, const char* format, const std::tm& fields,
                   const Zone& zone);

}  // namespace qorvin::platform::calendar
