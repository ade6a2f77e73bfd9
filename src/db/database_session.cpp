#include "db/database_session.h"

#include <sqlext.h>

#include <limits>

#include "db/column_catalog.h"
#include "db/database_error.h"
#include "db/result_set.h"

namespace qorvin {

namespace {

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

bool DatabaseSession::Open(const std::string& connectText) {
    Close();
    const SQLHENV environment = OdbcEnvironment();
    if (environment == SQL_NULL_HENV) {
        return false;
    }
    OdbcHandle connection = OdbcHandle::Allocate(SQL_HANDLE_DBC, environment);
    if (!connection) {
        const std::string text = DiagnosticText(SQL_HANDLE_ENV, environment);
        if (text.empty()) {
            return false;
        }
        throw DatabaseError(text);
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
            return false;
        }
        throw DatabaseError(text);
    }
    connection_ = std::move(connection);
    server_ = AskServerTraits(*this);
    return true;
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
}

void DatabaseSession::BeginTransaction() {
    if (connection_) {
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
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, AttributeValue(queryTimeout_),
                   SQL_IS_UINTEGER);
}

}  // namespace qorvin
