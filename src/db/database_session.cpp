#include "db/database_session.h"

#include <sqlext.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "db/column_catalog.h"
#include "db/connect_attributes.h"
#include "db/database_error.h"
#include "db/result_set.h"

namespace qorvin {

namespace {

// Whether a connect text sets the SQLite driver's busy timeout itself.
bool HoldsTimeoutAttribute(const std::string& connectText) {
    std::string lower;
    for (const char c : connectText) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower.rfind("timeout=", 0) == 0 || lower.find(";timeout=") != std::string::npos;
}

SQLPOINTER AttributeValue(SQLULEN value) {
    return reinterpret_cast<SQLPOINTER>(value);
}

void SetAutocommit(SQLHDBC connection, SQLULEN mode) {
    SQLSetConnectAttr(connection, SQL_ATTR_AUTOCOMMIT, AttributeValue(mode), SQL_IS_UINTEGER);
}

}  // namespace

DatabaseSession::DatabaseSession() = default;

DatabaseSession::~DatabaseSession() {
    Close();
}

bool DatabaseSession::Open(const std::string& userConnectText) {
    Close();
    const std::vector<platform::StreamSocket> socketsBefore =
        QueryTimeout() > 0 ? platform::ConnectedStreamSockets()
                           : std::vector<platform::StreamSocket>();
    const std::string connectText = WithConnectBound(userConnectText);
    OdbcHandle connection = Connect(connectText);
    if (!connection) {
        return false;
    }
    connection_ = std::move(connection);
    if (QueryTimeout() > 0 && DbmsName() == "SQLite" && !HoldsTimeoutAttribute(connectText)) {
        // The SQLite driver ignores the statement timeout and waits for another connection's
        // lock as long as its busy timeout, an attribute of the connect text, says.
        const std::optional<std::string> bounded = WithConnectAttribute(
            connectText, "Timeout=" + std::to_string(uint64_t{QueryTimeout()} * 1000));
        try {
            if (OdbcHandle reconnected = bounded ? Connect(*bounded) : OdbcHandle()) {
                Close();
                connection_ = std::move(reconnected);
            }
        } catch (const DatabaseError&) {
            // The first connection stays, with the driver's own busy timeout.
        }
    }
    // Known before the first statement, which may meet a server that has stopped answering.
    if (QueryTimeout() > 0 && ConnectsOverSocket(DbmsName())) {
        bound_.socket = OwnSocket(socketsBefore);
    }
    const bool serverEndsLateStatements = BoundServerWaits();
    server_ = AskServerTraits(*this);
    server_.endsLateStatements = server_.endsLateStatements || serverEndsLateStatements;
    bound_.cancelAtDeadline = !(server_.endsLateStatements && bound_.socket);
    return true;
}

std::optional<platform::StreamSocket> DatabaseSession::OwnSocket(
    const std::vector<platform::StreamSocket>& before) const {
    std::vector<platform::StreamSocket> appeared;
    for (const platform::StreamSocket& socket : platform::ConnectedStreamSockets()) {
        if (std::none_of(before.begin(), before.end(), [&](const platform::StreamSocket& old) {
                return old.SameSocket(socket);
            })) {
            appeared.push_back(socket);
        }
    }
    if (appeared.size() == 1) {
        return appeared.front();
    }
    if (appeared.empty()) {
        return std::nullopt;
    }
    const std::optional<uint16_t> port = AskClientPort(*this);
    std::optional<platform::StreamSocket> found;
    for (const platform::StreamSocket& socket : appeared) {
        if (port && socket.localPort == *port) {
            if (found) {
                return std::nullopt;
            }
            found = socket;
        }
    }
    return found;
}

std::string DatabaseSession::WithConnectBound(const std::string& connectText) const {
    if (QueryTimeout() == 0 || FindConnectAttribute(connectText, "CONN_TIMEOUT")) {
        return connectText;
    }
    std::string file = DriverFileFor(OdbcEnvironment(), connectText);
    file =
        file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
    if (file.find("maodbc") == std::string::npos) {
        return connectText;
    }
    return WithConnectAttribute(connectText, "CONN_TIMEOUT=" + std::to_string(QueryTimeout()))
        .value_or(connectText);
}

OdbcHandle DatabaseSession::Connect(const std::string& connectText) const {
    const SQLHENV environment = OdbcEnvironment();
    if (environment == SQL_NULL_HENV) {
        return OdbcHandle();
    }
    OdbcHandle connection = OdbcHandle::Allocate(SQL_HANDLE_DBC, environment);
    if (!connection) {
        const std::string text = DiagnosticText(SQL_HANDLE_ENV, environment);
        if (text.empty()) {
            return OdbcHandle();
        }
        throw DatabaseError(text);
    }
    // The wait for a server that takes the connection but never answers ends after the query
    // timeout too, on drivers that time their logins.
    if (QueryTimeout() > 0) {
        SQLSetConnectAttr(connection.Get(), SQL_ATTR_LOGIN_TIMEOUT, AttributeValue(QueryTimeout()),
                          SQL_IS_UINTEGER);
    }
    // SQL_NTS would end the text at an embedded zero; the explicit length hands it over whole,
    // so that the driver refuses it rather than connecting with a part of it.
    const SQLSMALLINT length =
        connectText.size() <= static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())
            ? static_cast<SQLSMALLINT>(connectText.size())
            : SQL_NTS;
    const SQLRETURN result =
        SQLDriverConnect(connection.Get(), nullptr,
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectText.c_str())), length,
                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(result)) {
        const std::string text = DiagnosticText(SQL_HANDLE_DBC, connection.Get());
        if (text.empty()) {
            return OdbcHandle();
        }
        throw DatabaseError(text);
    }
    return connection;
}

std::string DatabaseSession::DbmsName() const {
    char name[64] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfo(connection_.Get(), SQL_DBMS_NAME, name, sizeof name, &length))) {
        return std::string();
    }
    return name;
}

bool DatabaseSession::BoundServerWaits() noexcept {
    if (QueryTimeout() == 0) {
        return false;
    }
    const std::string seconds = std::to_string(QueryTimeout());
    const std::string dbms = DbmsName();
    try {
        if (dbms == "MariaDB" || dbms == "MySQL") {
            // Row and table locks are waited for apart from the statement's own time limit.
            Execute("SET SESSION innodb_lock_wait_timeout = " + seconds +
                    ", lock_wait_timeout = " + seconds);
        }
    } catch (...) {
        // A server that refuses the setting keeps its own; the watchdog still bounds each call.
    }
    if (dbms != "MariaDB") {
        return false;
    }
    // The driver leaves a statement running on the server past its timeout; the server's own
    // limit ends it there and keeps the session.
    try {
        Execute("SET SESSION max_statement_time = " + seconds);
        return true;
    } catch (...) {
        return false;
    }
}

void DatabaseSession::Close() noexcept {
    // Closing unregisters, so each is taken from the front until none is left.
    while (!resultSets_.empty()) {
        (*resultSets_.begin())->Close();
    }
    while (!listings_.empty()) {
        (*listings_.begin())->Close();
    }
    if (!connection_) {
        return;
    }
    if (!Succeeded(SQLDisconnect(connection_.Get()))) {
        // A transaction still open refuses the disconnect (25000); it is abandoned.
        SQLEndTran(SQL_HANDLE_DBC, connection_.Get(), SQL_ROLLBACK);
        SQLDisconnect(connection_.Get());
    }
    connection_.Free();
    server_ = ServerTraits();
    bound_.socket.reset();
    bound_.cancelAtDeadline = true;
}

void DatabaseSession::BeginTransaction() {
    if (connection_) {
        const WatchedCall watched(SQL_NULL_HSTMT, bound_);
        SetAutocommit(connection_.Get(), SQL_AUTOCOMMIT_OFF);
    }
}

void DatabaseSession::Execute(const std::string& sql) {
    if (!connection_) {
        throw DatabaseError("The database session is not open");
    }
    OdbcHandle statement = NewStatement();
    if (!statement) {
        RaiseDiagnostics(SQL_HANDLE_DBC, connection_.Get(), "SQLAllocHandle");
    }
    const WatchedCall watched(statement.Get(), bound_);
    const SQLRETURN result =
        SQLExecDirect(statement.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                      static_cast<SQLINTEGER>(sql.size()));
    if (!Succeeded(result) && result != SQL_NO_DATA) {
        RaiseDiagnostics(SQL_HANDLE_STMT, statement.Get(), "SQLExecDirect");
    }
}

void DatabaseSession::Commit() {
    if (!connection_) {
        throw DatabaseError("The database session is not open");
    }
    const WatchedCall watched(SQL_NULL_HSTMT, bound_);
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_.Get(), SQL_COMMIT))) {
        RaiseDiagnostics(SQL_HANDLE_DBC, connection_.Get(), "SQLEndTran");
    }
    if (!Succeeded(SQLSetConnectAttr(connection_.Get(), SQL_ATTR_AUTOCOMMIT,
                                     AttributeValue(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER))) {
        RaiseDiagnostics(SQL_HANDLE_DBC, connection_.Get(), "SQLSetConnectAttr");
    }
}

void DatabaseSession::Rollback() noexcept {
    if (connection_) {
        const WatchedCall watched(SQL_NULL_HSTMT, bound_);
        SQLEndTran(SQL_HANDLE_DBC, connection_.Get(), SQL_ROLLBACK);
        SetAutocommit(connection_.Get(), SQL_AUTOCOMMIT_ON);
    }
}

OdbcHandle DatabaseSession::NewStatement() const {
    if (!connection_) {
        return OdbcHandle();
    }
    OdbcHandle statement = OdbcHandle::Allocate(SQL_HANDLE_STMT, connection_.Get());
    if (statement) {
        PrepareStatement(statement.Get());
    }
    return statement;
}

void DatabaseSession::PrepareStatement(SQLHSTMT statement) const {
    // A driver that cannot time statements out says so (HYC00 or 01S02); the statement then
    // runs without a limit rather than not at all.
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, AttributeValue(QueryTimeout()),
                   SQL_IS_UINTEGER);
}

}  // namespace qorvin
