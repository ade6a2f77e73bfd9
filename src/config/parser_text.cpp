#include "config/parser_text.h"

namespace qorvin {

namespace {

// Longer than any sequence that TinyXML's table of UTF-8 lead bytes claims.
constexpr std::size_t kUtf8SequenceLimit = 8;

}  // namespace

std::string WithPlainLineEnds(const std::string& text) {
    std::string plain;
    plain.reserve(text.size() + kUtf8SequenceLimit);
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            plain += '\n';
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                ++at;
            }
        } else {
            plain += text[at];
        }
    }
    return plain;
}

std::string ParserText(const std::string& text) {
    std::string parsed = WithPlainLineEnds(text);
    parsed.append(kUtf8SequenceLimit, '\0');
    return parsed;
}

}  // namespace qorvin
