#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/system.h"
#include "platform/zone_readings.h"

namespace qorvin::platform {

std::optional<int64_t> ReadLocalFieldsAs(const std::tm& fields, bool summerTime) {
    std::tm copy = fields;
    copy.tm_isdst = summerTime ? 1 : 0;
    errno = 0;
    const time_t time = std::mktime(&copy);
    // -1 is also a time, one second before 1970; only errno tells a failure apart.
    if (time == static_cast<time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(time);
}

bool UseLocalZone(const char* zone) {
    SetEnvironmentValue("TZ", zone);
    ::tzset();
    return true;
}

}  // namespace qorvin::platform
