#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qorvin::host {

// A time as the user writes it: local time "YYYY-MM-DD HH:MM:SS", or "now" with an optional
// offset of whole seconds, minutes, hours or days ("now-1h", "now+30m", "now-90s", "now-2d").
// Returns the host's time, seconds since 1970 UTC; anything else, or a time the host cannot
// carry (before 1970 or past 2038), is a usage error naming the option.
int32_t ParseTimeArgument(const std::string& text, const std::string& option, std::time_t now);

// A host time as local time "YYYY-MM-DD HH:MM:SS".
std::string FormatLocalTime(int32_t time);

// A whole number within [minimum, maximum]; anything else is a usage error naming the option.
int64_t ParseWholeNumber(const std::string& text, const std::string& option, int64_t minimum,
                         int64_t maximum);

}  // namespace qorvin::host
