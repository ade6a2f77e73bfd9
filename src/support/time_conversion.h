#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qorvin {

// Times inside the plug-in: signed 64-bit seconds since 1970-01-01 00:00:00 UTC; -1 is no time.
// Every calendar conversion uses the local time zone of the process.
using Time = int64_t;
constexpr Time kNoTime = -1;

// A reading of the local clock as one number: its calendar fields counted as if they were UTC.
// Wall times order as the clock's texts do, which around a change of the offset is not the
// order of the times they stand for.
using WallTime = int64_t;

// 9999-12-31 23:59:59, the last reading with a four-digit year.
constexpr WallTime kLastFourDigitYearReading = 253402300799;

// The time that local calendar fields stand for, by one rule whatever the platform and
// whatever it converted before: the fields (out-of-range ones normalised, 10:60 is 11:00) are
// read with the offset in force before the nearest change of the offset wherever that offset
// gives them. So a reading in the hour the clocks skip (02:30 when 02:00 becomes 03:00) is
// the instant it would have been without the change, which the clock shows as 03:30; and of a
// reading that occurs twice (when 03:00 becomes 02:00 again) it is the earlier instant.
// `skipped` tells the first case. The rule assumes the zone changes its offset at most once
// within two days of the reading, and by less than a day.
struct LocalInstant {
    Time time = kNoTime;
    bool skipped = false;
};
std::optional<LocalInstant> LocalFieldsToInstant(const std::tm& fields);

// The offset of the local time from UTC at the time, in seconds: the time's wall time less
// the time; nothing when the platform cannot break the time down.
std::optional<int64_t> LocalOffsetAt(Time time);

// "YYYY-MM-DD hh:mm:ss" of a wall time; empty for one the platform cannot break down.
std::string WallTimeText(WallTime wall);

// The local calendar text of the time in a strftime format, at most 126 characters; empty for a
// negative time, a null format, or a text that does not fit.
std::string FormatLocalTime(Time time, const char* format);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string LocalTimeText(Time time);

// The last second that LocalTimeText writes with a four-digit year: 9999-12-31 23:59:59 local.
// Later times would compare wrongly as text with the database's times.
Time LatestFourDigitYearTime();

// The host's 32-bit times: widened with their sign on the way in, cut to their low 32 bits on
// the way out.
inline Time FromHostTime(int32_t hostTime) {
    return hostTime;
}
inline int32_t ToHostTime(Time time) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time)));
}

}  // namespace qorvin
