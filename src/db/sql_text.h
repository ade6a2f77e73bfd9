#pragma once

#include <string>

#include "db/sql_settings.h"
#include "support/time_conversion.h"

namespace qorvin {

// The connection's left punctuation, the name and its right punctuation. When a punctuation is
// a single character, that character is doubled inside the name, so that no name can end its
// own quoting; names without it are written unchanged. Brackets in a dialect other than T-SQL's
// (SQLite's) cannot carry a "]", a quote, a ";" or a "?": a name with one of them is written
// between double quotes, a double quote inside it doubled.
std::string QuoteIdentifier(const SqlSettings& settings, const std::string& name);

// The quoted table name, preceded by the configured schema (as written) and a point when one is
// set.
std::string QualifyTable(const SqlSettings& settings, const std::string& table);

// A point in time as an SQL literal of the connection's dialect, always from local time: the
// ODBC escape {ts '...'}, TO_DATE (oracle: value first; denodo: pattern first) or #...#
// (access). A negative time gives a literal with an empty time text. A time after the year
// 9999 raises Exception: its five-digit year would compare wrongly as text.
std::string DateTimeLiteral(const SqlSettings& settings, Time time);

// A reading of the local clock as a literal of the same form, written as it reads, also where
// no time has that reading. A reading after the year 9999 raises Exception.
std::string WallTimeLiteral(const SqlSettings& settings, WallTime wall);

// A SELECT of the first row of an ordered result in the connection's dialect; the where-and-
// order text carries the ORDER BY that decides which row is first.
std::string SingleRowQuery(const SqlSettings& settings, const std::string& columns,
                           const std::string& table, const std::string& whereAndOrder);

}  // namespace qorvin
