#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// The local time zone as a test oracle sees it: the zone's own offsets applied to calendar
// fields directly, apart from the plug-in's conversion, which it is there to check.
namespace qorvin::platform {

// The instant that local calendar fields stand for when read with the zone's standard offset
// (summerTime false) or its summer-time offset (true) of that time of the year, as mktime reads
// them when told tm_isdst; fields out of their ranges are normalised. Nothing when they cannot
// be converted. In a zone without summer time both readings are the same.
std::optional<int64_t> ReadLocalFieldsAs(const std::tm& fields, bool summerTime);

// Makes the named zone (a tz database name such as "Europe/Berlin") this process's local zone
// where a process may choose its zone, and tells whether the process's zone is now that one.
// On Windows the zone is the system's, which a process cannot change: true only when it
// already is the one named. Wine takes it from the TZ that it started with, so the check
// compares that.
bool UseLocalZone(const char* zone);

}  // namespace qorvin::platform
