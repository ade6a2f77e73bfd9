#pragma once

#include <cstdint>
#include <string>

namespace qorvin {

// Times inside the plug-in: signed 64-bit seconds since 1970-01-01 00:00:00 UTC; -1 is no time.
// Every calendar conversion uses the local time zone of the process.
using Time = int64_t;
constexpr Time kNoTime = -1;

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
