#pragma once

#include "qorvin2.h"

namespace qorvin {

// The result codes of the exported functions; 3 is never returned.
enum : ResultCode {
    kSuccess = 0,
    kFailed = 1,
    kInvalidArgument = 2,
    kBufferTooSmall = 4,
};

}  // namespace qorvin
