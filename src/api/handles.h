#pragma once

#include <memory>

#include "api/string_object.h"
#include "api/value_vector.h"
#include "qorvin2.h"

namespace qorvin {

// A handle is the address of the plug-in object behind it. These are the only places where an
// object's ownership passes to the host (HandOut) or comes back from it (TakeBack).
template <typename Object>
struct HandleOf;
template <>
struct HandleOf<StringObject> {
    using Type = StringHandle;
};
template <>
struct HandleOf<ValueVector> {
    using Type = VectorHandle;
};

template <typename Object>
typename HandleOf<Object>::Type HandOut(std::unique_ptr<Object> object) {
    return reinterpret_cast<typename HandleOf<Object>::Type>(object.release());
}

template <typename Object, typename Handle>
std::unique_ptr<Object> TakeBack(Handle handle) {
    return std::unique_ptr<Object>(reinterpret_cast<Object*>(handle));
}

inline StringObject& Deref(StringHandle handle) {
    return *reinterpret_cast<StringObject*>(handle);
}
inline ValueVector& Deref(VectorHandle handle) {
    return *reinterpret_cast<ValueVector*>(handle);
}

inline StringHandle NewStringHandle(std::string bytes) {
    return HandOut(std::make_unique<StringObject>(StringObject{std::move(bytes)}));
}

}  // namespace qorvin
