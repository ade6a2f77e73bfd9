#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qorvin {

// A date, time or timestamp field as the driver delivers it.
struct DatabaseTimestamp {
    int16_t year = 0;
    uint16_t month = 0;  // 1-12
    uint16_t day = 0;    // 1-31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint32_t fraction = 0;  // nanoseconds
};

// The kinds of a field value; the numbers appear in log messages.
enum class VariantKind : int {
    kNull = 0,
    kBoolean = 1,
    kUnsignedChar = 2,
    kShort = 3,
    kLong = 4,
    kSingle = 5,
    kDouble = 6,
    kDate = 7,
    kString = 8,
    kBinary = 9,
    kNarrowString = 10,
    kWideString = 11,
};

struct BinaryValue {
    std::string bytes;
};
struct NarrowString {
    std::string text;
};

// One field of a result row. Each alternative stands for the kind of the same position:
// character data is a string (8), wide character data UTF-16 (11); DECIMAL, NUMERIC and 64-bit
// integers arrive as doubles so that process values reach the host as numbers.
using FieldValue =
    std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, float, double, DatabaseTimestamp,
                 std::string, BinaryValue, NarrowString, std::u16string>;

struct FieldVariant {
    FieldValue value;
    VariantKind Kind() const { return static_cast<VariantKind>(value.index()); }
};

}  // namespace qorvin
