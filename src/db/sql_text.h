#pragma once

#include <string>

namespace qorvin {

class ConnectionConfiguration;

// The connection's left punctuation, the name and its right punctuation. When a punctuation is
// a single character, that character is doubled inside the name, so that no name can end its
// own quoting; names without it are written unchanged.
std::string QuoteIdentifier(const ConnectionConfiguration& settings, const std::string& name);

// The quoted table name, preceded by the configured schema (as written) and a point when one is
// set.
std::string QualifyTable(const ConnectionConfiguration& settings, const std::string& table);

}  // namespace qorvin
