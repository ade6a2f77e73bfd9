#pragma once

#include <type_traits>

#include "api/result_code.h"
#include "support/log_format.h"
#include "support/named_log.h"

namespace qorvin {

// The one guard of the exported functions that do work which can fail: any failure that reaches
// it, of whatever kind, is written with the function's own message to the plug-in-wide log and
// reported as result 1. The cause has been logged by the layer that met it.
// The work may answer a result code of its own (an argument found invalid on the way).
template <typename Work>
ResultCode Guarded(const char* failureMessage, Work&& work) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            work();
            return kSuccess;
        } else {
            return work();
        }
    } catch (...) {
        LogToNamedFile(kError, failureMessage, "Kestrova");
        return kFailed;
    }
}

}  // namespace qorvin
