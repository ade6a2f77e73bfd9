#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// Process, clock and calendar calls of the plug-in. Calendar conversions use the process's
// local time zone.
namespace qorvin::platform {

// The machine's common application-data folder, or nothing when it cannot be determined.
std::optional<std::string> CommonApplicationDataFolder();

// The operating system's identifier of the calling thread.
uint32_t CurrentThreadId();

struct WallClockTime {
    int64_t seconds;  // since 1970-01-01 00:00:00 UTC
    int32_t milliseconds;
};
WallClockTime Now();

// Breaks seconds since the epoch down into local calendar fields; nothing on failure.
std::optional<std::tm> LocalCalendar(int64_t seconds);

// Reads calendar fields as if they were UTC, back into seconds since the epoch.
int64_t CalendarAsUtcSeconds(const std::tm& calendar);

// The same, normalising fields out of their ranges; nothing when the result cannot be
// represented.
std::optional<int64_t> UtcCalendarSeconds(const std::tm& calendar);

// Breaks seconds since the epoch down into UTC calendar fields; nothing on failure.
std::optional<std::tm> UtcCalendar(int64_t seconds);

}  // namespace qorvin::platform

namespace qorvin::platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> EnvironmentVariable(const char* name);
// Sets an environment variable of this process.
void SetEnvironmentValue(const char* name, const std::string& value);
// Removes an environment variable of this process.
void RemoveEnvironmentVariable(const char* name);

// Fills the buffer from the operating system's random source; false when it cannot.
bool FillRandomBytes(unsigned char* buffer, std::size_t size);

// The memory this process may use at most, in bytes: the machine's physical memory, or the
// process's address-space or data limit, or the memory limit of a cgroup that holds it
// (CgroupMemoryLimit), whichever is lowest.
struct MemoryBound {
    uint64_t bytes;
    bool setByCgroup;  // a cgroup's limit is the lowest of them
};
MemoryBound ProcessMemory();

}  // namespace qorvin::platform

namespace qorvin::platform {

// Writes calendar fields in a strftime format into the buffer, terminated; the length without
// the terminating zero, or 0 when the text does not fit (also when it is empty).
std::size_t FormatCalendar(char* buffer, std::size_t size, const char* format,
                           const std::tm& calendar);

// The number at the start of a terminated text as strtod reads it in the C locale, whatever
// the locale of the process: leading white space skipped, a decimal point '.'; nothing when the
// text does not start with a number.
std::optional<double> FindLeadingNumber(const char* text);

// The same, with 0 for a text that does not start with a number.
inline double LeadingNumber(const char* text) {
    return FindLeadingNumber(text).value_or(0.0);
}

}  // namespace qorvin::platform
