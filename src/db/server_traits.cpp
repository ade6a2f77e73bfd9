#include "db/server_traits.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "db/database_error.h"
#include "db/database_session.h"
#include "db/odbc_environment.h"

namespace qorvin {

namespace {

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool BeginsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

enum class ServerKind { kPostgresql, kMysql, kLiteralBackslashes, kOther };

ServerKind KindOf(const std::string& serverName) {
    const std::string name = Lowered(serverName);
    if (BeginsWith(name, "postgresql")) {
        return ServerKind::kPostgresql;
    }
    if (BeginsWith(name, "mysql") || BeginsWith(name, "mariadb")) {
        return ServerKind::kMysql;
    }
    // Servers whose string literals know no backslash escape in any setting.
    for (const char* literal :
         {"sqlite", "microsoft sql server", "oracle", "db2", "teradata", "access"}) {
        if (BeginsWith(name, literal)) {
            return ServerKind::kLiteralBackslashes;
        }
    }
    return ServerKind::kOther;
}

std::string Trimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

// Whether a comma-separated list of modes holds the mode, without regard to case.
bool HoldsMode(const std::string& modes, const std::string& mode) {
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type comma = modes.find(',', from);
        if (Lowered(Trimmed(modes.substr(from, comma - from))) == mode) {
            return true;
        }
        if (comma == std::string::npos) {
            return false;
        }
        from = comma + 1;
    }
}

std::optional<std::string> TextInfo(SQLHDBC connection, SQLUSMALLINT item) {
    SQLCHAR text[256] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfo(connection, item, text, sizeof(text), &length)) || length < 0) {
        return std::nullopt;
    }
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof(text) - 1);
    return std::string(reinterpret_cast<const char*>(text), size);
}

std::optional<SQLUINTEGER> MaskInfo(SQLHDBC connection, SQLUSMALLINT item) {
    SQLUINTEGER mask = 0;
    if (!Succeeded(SQLGetInfo(connection, item, &mask, sizeof(mask), nullptr))) {
        return std::nullopt;
    }
    return mask;
}

// The first field of the first row of a query, as text; absent when the query fails, has no row
// or gives NULL.
std::optional<std::string> AskServer(DatabaseSession& session, const std::string& query) {
    SessionStatement statement = session.NewStatement();
    if (!statement) {
        return std::nullopt;
    }
    try {
        const SQLHSTMT handle = statement.Get();
        UseForwardReadOnlyCursor(handle);
        auto answer = std::make_shared<std::optional<std::string>>();
        session.Call(
            [handle, query, answer] {
                const SQLRETURN result = SQLExecDirect(
                    handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                    static_cast<SQLINTEGER>(query.size()));
                std::string text;
                if (Succeeded(result) && FetchRow(handle) &&
                    ReadLongData(handle, 1, SQL_C_CHAR, text)) {
                    *answer = std::move(text);
                }
                return result;
            },
            handle);
        return *answer;
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string BackslashQuestion(const std::string& serverName) {
    switch (KindOf(serverName)) {
        case ServerKind::kPostgresql:
            return "SHOW standard_conforming_strings";
        case ServerKind::kMysql:
            return "SELECT @@SESSION.sql_mode";
        case ServerKind::kLiteralBackslashes:
        case ServerKind::kOther:
            break;
    }
    return std::string();
}

bool ReadsBackslashEscapes(const std::string& serverName,
                           const std::optional<std::string>& answer) {
    switch (KindOf(serverName)) {
        case ServerKind::kPostgresql:
            // Conforming strings take a backslash as itself; "off" and anything unknown may not.
            return !(answer && Lowered(Trimmed(*answer)) == "on");
        case ServerKind::kMysql:
            return !(answer && HoldsMode(*answer, "no_backslash_escapes"));
        case ServerKind::kLiteralBackslashes:
            return false;
        case ServerKind::kOther:
            break;
    }
    return true;
}

SchemaPlace SchemaPlaceOf(std::optional<SQLUINTEGER> schemaUsage,
                          std::optional<SQLUINTEGER> catalogUsage) {
    if (!schemaUsage || *schemaUsage != 0) {
        return SchemaPlace::kSchema;
    }
    if (catalogUsage && *catalogUsage != 0) {
        return SchemaPlace::kCatalog;
    }
    return SchemaPlace::kNone;
}

bool JoinsLaterally(const std::string& serverName) {
    return KindOf(serverName) == ServerKind::kPostgresql;
}

bool EndsLateStatements(const std::string& serverName) {
    return KindOf(serverName) == ServerKind::kPostgresql;
}

ServerTraits AskServerTraits(DatabaseSession& session) {
    ServerTraits traits;
    const SQLHDBC connection = session.Handle();
    if (connection == SQL_NULL_HDBC) {
        return traits;
    }
    traits.schemaPlace = SchemaPlaceOf(MaskInfo(connection, SQL_SCHEMA_USAGE),
                                       MaskInfo(connection, SQL_CATALOG_USAGE));
    if (const std::optional<std::string> name = TextInfo(connection, SQL_DBMS_NAME)) {
        const std::string question = BackslashQuestion(*name);
        traits.backslashEscapes = ReadsBackslashEscapes(
            *name, question.empty() ? std::nullopt : AskServer(session, question));
        traits.lateralJoins = JoinsLaterally(*name);
        traits.endsLateStatements = EndsLateStatements(*name);
    }
    return traits;
}

}  // namespace qorvin
