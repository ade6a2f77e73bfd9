#include "db/column_catalog.h"

#include <sqlext.h>

#include "db/database_error.h"
#include "db/database_session.h"
#include "db/statement_watchdog.h"

namespace qorvin {

namespace {

constexpr SQLUSMALLINT kColumnNameColumn = 4;

std::string SearchPatternEscape(SQLHDBC connection) {
    SQLCHAR escape[16] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(
            SQLGetInfo(connection, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof(escape), &length)) ||
        length <= 0 || static_cast<std::size_t>(length) >= sizeof(escape)) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(escape), static_cast<std::size_t>(length));
}

// The name as a search pattern that matches only itself. Without an escape the name goes as it
// is; it may then match more than itself, which is all such a driver allows.
std::string LiteralPattern(const std::string& name, const std::string& escape) {
    if (escape.empty()) {
        return name;
    }
    std::string pattern;
    pattern.reserve(name.size() + 8);
    for (std::size_t at = 0; at < name.size();) {
        if (name[at] == '_' || name[at] == '%') {
            pattern += escape;
            pattern += name[at];
            ++at;
        } else if (name.compare(at, escape.size(), escape) == 0) {
            pattern += escape;
            pattern += escape;
            at += escape.size();
        } else {
            pattern += name[at];
            ++at;
        }
    }
    return pattern;
}

SQLCHAR* NameArgument(const char* name) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(name));
}

SQLSMALLINT NameLength(const char* name) {
    return name == nullptr ? 0 : SQL_NTS;
}

}  // namespace

CColumns::CColumns(DatabaseSession& session) : session_(session) {}

CColumns::~CColumns() {
    Close();
}

bool CColumns::Open(const char* qualifier, const char* owner, const char* tableName,
                    const char* columnName) {
    Close();
    if (!session_.IsOpen()) {
        return false;
    }
    SQLUSMALLINT offered = SQL_FALSE;
    if (!Succeeded(SQLGetFunctions(session_.Handle(), SQL_API_SQLCOLUMNS, &offered)) ||
        offered != SQL_TRUE) {
        return false;
    }
    OdbcHandle statement = session_.NewStatement();
    if (!statement) {
        RaiseDiagnostics(SQL_HANDLE_DBC, session_.Handle(), "SQLAllocHandle");
    }
    UseForwardReadOnlyCursor(statement.Get());
    statement_ = std::move(statement);
    session_.Register(*this);

    const std::string escape = SearchPatternEscape(session_.Handle());
    std::string ownerPattern;
    std::string tablePattern;
    if (owner != nullptr) {
        ownerPattern = LiteralPattern(owner, escape);
        owner = ownerPattern.c_str();
    }
    if (tableName != nullptr) {
        tablePattern = LiteralPattern(tableName, escape);
        tableName = tablePattern.c_str();
    }
    try {
        SQLRETURN result;
        const WatchedCall watched(statement_.Get(), session_.Bound());
        do {
            result =
                SQLColumns(statement_.Get(), NameArgument(qualifier), NameLength(qualifier),
                           NameArgument(owner), NameLength(owner), NameArgument(tableName),
                           NameLength(tableName), NameArgument(columnName), NameLength(columnName));
        } while (result == SQL_STILL_EXECUTING);
        if (!Succeeded(result)) {
            RaiseDiagnostics(SQL_HANDLE_STMT, statement_.Get(), "SQLColumns");
        }
        Fetch();
    } catch (...) {
        Close();
        throw;
    }
    return true;
}

void CColumns::MoveNext() {
    if (statement_ && !atEnd_) {
        Fetch();
    }
}

void CColumns::Fetch() {
    columnName_.clear();
    atEnd_ = true;
    const WatchedCall watched(statement_.Get(), session_.Bound());
    if (!FetchRow(statement_.Get())) {
        return;
    }
    atEnd_ = false;
    ReadLongData(statement_.Get(), kColumnNameColumn, SQL_C_CHAR, columnName_);
}

void CColumns::Close() noexcept {
    statement_.Free();
    atEnd_ = true;
    columnName_.clear();
    session_.Unregister(*this);
}

}  // namespace qorvin
