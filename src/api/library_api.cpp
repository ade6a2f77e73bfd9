// Library-level exported functions.
#include "api/allocation_guard.h"
#include "api/handles.h"
#include "api/identity.h"
#include "api/result_code.h"

using namespace qorvin;

extern "C" {

// The plug-in needs no set-up or tear-down of its own; both may be called any number of times.
ResultCode qorvin2_initialize(void) {
    return kSuccess;
}

ResultCode qorvin2_uninitialize(void) {
    return kSuccess;
}

ResultCode qorvin2_getIdentity(StringHandle* identity) {
    if (identity == nullptr) {
        return kInvalidArgument;
    }
    return FailedOnNoMemory([&] {
        *identity = NewStringHandle(IdentityText());
        return kSuccess;
    });
}

}  // extern "C"
