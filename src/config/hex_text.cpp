#include "config/hex_text.h"

#include <utility>

namespace qorvin {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Decides by range rather than with <cctype>, whose answers depend on the locale and which
// must not be given the negative values that bytes above 0x7f have as char.
int DigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string BytesToHex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string BytesToHex(const std::string& bytes) {
    return BytesToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool HexToBytes(const std::string& text, std::string& destination) {
    if (text.size() % 2 != 0) {
        return false;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    destination = std::move(bytes);
    return true;
}

}  // namespace qorvin
