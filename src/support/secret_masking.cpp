#include "support/secret_masking.h"

#include <strings.h>

#include <algorithm>

namespace qorvin {

namespace {

constexpr const char* kMask = "********";

// Drivers read attribute names without regard to case or surrounding blanks.
bool IsPasswordName(const std::string& name) {
    const std::string::size_type first = name.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    const std::string bare = name.substr(first, name.find_last_not_of(" \t") + 1 - first);
    return ::strcasecmp(bare.c_str(), "PWD") == 0 || ::strcasecmp(bare.c_str(), "PASSWORD") == 0;
}

// The end (one past the last character) of the value that starts at `start`.
std::string::size_type ValueEnd(const std::string& text, std::string::size_type start) {
    if (start < text.size() && text[start] == '{') {
        std::string::size_type at = start + 1;
        while (at < text.size()) {
            if (text[at] == '}') {
                if (at + 1 < text.size() && text[at + 1] == '}') {
                    at += 2;
                    continue;
                }
                return at + 1;
            }
            ++at;
        }
        return text.size();
    }
    const std::string::size_type separator = text.find(';', start);
    return separator == std::string::npos ? text.size() : separator;
}

// The end of a quoted or braced value that starts at `open`: one past its closing character,
// which a doubled closing character does not end, or the end of the text when it is not closed.
std::string::size_type QuotedEnd(const std::string& text, std::string::size_type open) {
    const char closing = text[open] == '{' ? '}' : text[open];
    for (std::string::size_type at = open + 1; at < text.size(); ++at) {
        if (text[at] == closing) {
            if (at + 1 < text.size() && text[at + 1] == closing) {
                ++at;
                continue;
            }
            return at + 1;
        }
    }
    return text.size();
}

// The end of a password value: the furthest end that any reading of its form gives it, so that
// a value written in a form a driver reads differently (blanks before its brace, quotes) is
// hidden whole, whatever the driver takes it for.
std::string::size_type PasswordValueEnd(const std::string& text, std::string::size_type start) {
    std::string::size_type end = ValueEnd(text, start);
    const std::string::size_type first = text.find_first_not_of(" \t", start);
    if (first != std::string::npos &&
        (text[first] == '{' || text[first] == '"' || text[first] == '\'')) {
        end = std::max(end, QuotedEnd(text, first));
    }
    return end;
}

}  // namespace

std::string MaskConnectionTextPasswords(const std::string& connectionText) {
    std::string masked;
    masked.reserve(connectionText.size());
    std::string::size_type at = 0;
    while (at < connectionText.size()) {
        const std::string::size_type equals = connectionText.find('=', at);
        const std::string::size_type separator = connectionText.find(';', at);
        if (equals == std::string::npos || (separator != std::string::npos && separator < equals)) {
            // An attribute without a value: copy it and its separator as they are.
            const std::string::size_type end =
                separator == std::string::npos ? connectionText.size() : separator + 1;
            masked.append(connectionText, at, end - at);
            at = end;
            continue;
        }
        const std::string name = connectionText.substr(at, equals - at);
        const std::string::size_type valueEnd = IsPasswordName(name)
                                                    ? PasswordValueEnd(connectionText, equals + 1)
                                                    : ValueEnd(connectionText, equals + 1);
        masked.append(connectionText, at, equals + 1 - at);
        if (IsPasswordName(name)) {
            masked.append(kMask);
        } else {
            masked.append(connectionText, equals + 1, valueEnd - equals - 1);
        }
        at = valueEnd;
        // Whatever follows a braced value up to the separator belongs to that attribute.
        const std::string::size_type next = connectionText.find(';', at);
        const std::string::size_type end = next == std::string::npos ? connectionText.size() : next;
        if (!IsPasswordName(name)) {
            masked.append(connectionText, at, end - at);
        }
        if (next != std::string::npos) {
            masked.push_back(';');
            at = next + 1;
        } else {
            at = connectionText.size();
        }
    }
    return masked;
}

}  // namespace qorvin
