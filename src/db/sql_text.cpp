#include "db/sql_text.h"

#include <cstring>

#include "support/exception.h"
#include "support/format_text.h"

namespace qorvin {

namespace {

// Doubles every occurrence of the characters in a value.
std::string DoubleEach(const std::string& value, const char* characters) {
    if (value.find_first_of(characters) == std::string::npos) {
        return value;
    }
    std::string doubled;
    doubled.reserve(value.size() + 4);
    for (char c : value) {
        doubled.push_back(c);
        if (c != '\0' && std::strchr(characters, c) != nullptr) {
            doubled.push_back(c);
        }
    }
    return doubled;
}

struct SingleRowPieces {
    const char* prefix;
    const char* top;
    const char* suffix;
};

SingleRowPieces SingleRowPiecesOf(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::kMssql:
        case SqlDialect::kAccess:
        case SqlDialect::kTeradata:
            return {"", " TOP 1", ""};
        case SqlDialect::kPostgresql:
        case SqlDialect::kMysql:
            return {"", "", " LIMIT 1 OFFSET 0"};
        case SqlDialect::kOracle:
            return {"SELECT * FROM (", "", ") WHERE ROWNUM <= 1"};
        case SqlDialect::kStandard:
        case SqlDialect::kDb2:
        case SqlDialect::kDenodo:
            break;
    }
    return {"", "", " FETCH FIRST 1 ROWS ONLY"};
}

const char* DateTimeTemplateOf(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::kOracle:
            return "TO_DATE('%1%','YYYY-MM-DD HH24:MI:SS')";
        case SqlDialect::kAccess:
            return "#%1%#";
        case SqlDialect::kDenodo:
            return "TO_DATE('yyyy-MM-dd HH:mm:ss','%1%')";
        default:
            return "{ts '%1%'}";
    }
}

}  // namespace

std::string DateTimeLiteral(const SqlSettings& settings, Time time) {
    if (time > LatestFourDigitYearTime()) {
        throw Exception(
            "DateTimeLiteral: The time %1% lies after the year 9999 and cannot be "
            "written as a date-time literal.",
            time);
    }
    return FormatText(DateTimeTemplateOf(settings.Dialect()), LocalTimeText(time));
}

std::string WallTimeLiteral(const SqlSettings& settings, WallTime wall) {
    if (wall > kLastFourDigitYearReading) {
        throw Exception(
            "WallTimeLiteral: The reading %1% lies after the year 9999 and cannot be written as "
            "a date-time literal.",
            WallTimeText(wall));
    }
    return FormatText(DateTimeTemplateOf(settings.Dialect()), WallTimeText(wall));
}

std::string SingleRowQuery(const SqlSettings& settings, const std::string& columns,
                           const std::string& table, const std::string& whereAndOrder) {
    const SingleRowPieces pieces = SingleRowPiecesOf(settings.Dialect());
    std::string query;
    query.reserve(columns.size() + table.size() + whereAndOrder.size() + 64);
    query.append(pieces.prefix)
        .append("SELECT")
        .append(pieces.top)
        .append(" ")
        .append(columns)
        .append(" FROM ")
        .append(table)
        .append(" ")
        .append(whereAndOrder)
        .append(pieces.suffix)
        .append(";");
    return query;
}

std::string QuoteIdentifier(const SqlSettings& settings, const std::string& name) {
    // Outside T-SQL brackets cannot carry every name: SQLite ends a bracketed name at the first
    // "]", and its ODBC driver, which knows only '...' and "..." as quoting, reads a quote, a
    // semicolon or a parameter marker inside brackets as SQL. Such a name goes between double
    // quotes, which SQLite takes as the standard's delimiters.
    if (settings.LeftPunctuation() == "[" && settings.RightPunctuation() == "]" &&
        !DoublesBracketInName(settings.Dialect()) &&
        name.find_first_of("]'\";?") != std::string::npos) {
        return "\"" + DoubleEach(name, "\"") + "\"";
    }
    // A one-character closing punctuation is doubled inside the name, the way SQL escapes the
    // delimiter of a delimited identifier.
    const std::string& closing = settings.RightPunctuation();
    const std::string inner = closing.size() == 1 ? DoubleEach(name, closing.c_str()) : name;
    return settings.LeftPunctuation() + inner + closing;
}

std::string QualifyTable(const SqlSettings& settings, const std::string& table) {
    const std::string quoted = QuoteIdentifier(settings, table);
    if (settings.Schema().empty()) {
        return quoted;
    }
    return FormatText("%1%.%2%", settings.Schema(), quoted);
}

}  // namespace qorvin
