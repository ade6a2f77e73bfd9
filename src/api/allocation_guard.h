#pragma once

#include <new>
#include <stdexcept>

#include "api/result_code.h"

namespace qorvin {

// Running out of memory while a container is made has no result code of its own: it is
// reported as a failed operation, and never leaves the library.
template <typename Work>
ResultCode FailedOnNoMemory(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return kFailed;
    } catch (const std::length_error&) {
        return kFailed;
    }
}

}  // namespace qorvin
