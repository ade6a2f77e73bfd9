#include "db/sql_text.h"

#include "config/connection_configuration.h"
#include "support/format_text.h"

namespace qorvin {

namespace {

// Doubles every occurrence of a one-character closing punctuation, the way SQL escapes a
// delimiter inside a delimited identifier.
std::string EscapeClosing(const std::string& name, const std::string& closing) {
    if (closing.size() != 1 || name.find(closing[0]) == std::string::npos) {
        return name;
    }
    std::string escaped;
    escaped.reserve(name.size() + 2);
    for (char c : name) {
        escaped.push_back(c);
        if (c == closing[0]) {
            escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

std::string QuoteIdentifier(const ConnectionConfiguration& settings, const std::string& name) {
    return settings.LeftPunctuation() + EscapeClosing(name, settings.RightPunctuation()) +
           settings.RightPunctuation();
}

std::string QualifyTable(const ConnectionConfiguration& settings, const std::string& table) {
    const std::string quoted = QuoteIdentifier(settings, table);
    if (settings.Schema().empty()) {
        return quoted;
    }
    return FormatText("%1%.%2%", settings.Schema(), quoted);
}

}  // namespace qorvin
