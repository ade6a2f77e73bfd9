#pragma once

#include <cstdint>

#include "platform/system.h"
#include "support/time_conversion.h"

namespace qorvin {

// The system clock's current time as the host receives times: the low 32 bits of the seconds.
inline int32_t CurrentHostTime() {
    return ToHostTime(platform::Now().seconds);
}

}  // namespace qorvin
