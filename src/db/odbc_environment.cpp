#include "db/odbc_environment.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "db/database_error.h"
#include "db/odbc_api.h"

namespace qorvin {

namespace {

std::mutex environmentLock;
// Freed when the plug-in is unloaded; the driver manager refuses (and nothing happens) while a
// connection of it still exists.
OdbcHandle environment;

OdbcHandle MakeEnvironment() {
    // Pooling is a process-wide setting of the driver manager, set before any environment exists.
    SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_CP_OFF)), SQL_IS_UINTEGER);
    OdbcHandle made = OdbcHandle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!made) {
        return made;
    }
    // Without the version the driver manager refuses every connection (HY010), so an
    // environment that does not take it is no environment.
    if (!Succeeded(SQLSetEnvAttr(made.Get(), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)),
                                 SQL_IS_INTEGER))) {
        made.Free();
    }
    return made;
}

// The first piece of a field is read into this much room; most fields fit.
constexpr std::size_t kFirstPiece = 256;
// Pieces of a field whose driver cannot tell its length grow up to this size.
constexpr std::size_t kLargestPiece = 1 << 20;

}  // namespace

SQLHENV OdbcEnvironment() {
    std::lock_guard<std::mutex> hold(environmentLock);
    if (!environment) {
        environment = MakeEnvironment();
    }
    return environment.Get();
}

OdbcHandle OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent) noexcept {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(type, parent, &handle))) {
        return OdbcHandle();
    }
    return OdbcHandle(type, handle);
}

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
        Free();
        type_ = other.type_;
        handle_ = other.handle_;
        other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
}

void OdbcHandle::Free() noexcept {
    if (handle_ != SQL_NULL_HANDLE) {
        SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }
}

std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    if (handle == SQL_NULL_HANDLE) {
        return text;
    }
    std::vector<SQLCHAR> message(512);
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        SQLRETURN result = SQLGetDiagRec(type, handle, record, state, &nativeError, message.data(),
                                         static_cast<SQLSMALLINT>(message.size()), &length);
        if (result == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(static_cast<std::size_t>(length) + 1);
            result = SQLGetDiagRec(type, handle, record, state, &nativeError, message.data(),
                                   static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!Succeeded(result)) {
            break;
        }
        if (!text.empty()) {
            text += "; ";
        }
        const std::size_t size = std::min(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1);
        text += '[';
        text += reinterpret_cast<const char*>(state);
        text += "] ";
        text.append(reinterpret_cast<const char*>(message.data()), size);
        if (record == SHRT_MAX) {
            break;
        }
    }
    return text;
}

void RaiseDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* operation) {
    std::string text = DiagnosticText(type, handle);
    if (text.empty()) {
        text = std::string(operation) + " failed";
    }
    throw DatabaseError(std::move(text));
}

void UseForwardReadOnlyCursor(SQLHSTMT statement) {
    SQLSetStmtAttr(statement, SQL_ATTR_CONCURRENCY,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY)),
                   SQL_IS_UINTEGER);
    SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_TYPE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY)),
                   SQL_IS_UINTEGER);
}

bool ReadLongData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, std::string& data) {
    // Character data is terminated in every piece; the terminator takes room but is no data.
    const std::size_t terminator =
        cType == SQL_C_CHAR ? 1 : (cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0);
    std::size_t have = 0;
    std::size_t room = kFirstPiece;
    for (;;) {
        data.resize(have + room);
        SQLLEN indicator = 0;
        const SQLRETURN result = SQLGetData(statement, column, cType, data.data() + have,
                                            static_cast<SQLLEN>(room), &indicator);
        if (result == SQL_NO_DATA) {
            // All of it was taken by the pieces before (or the field is empty).
            data.resize(have);
            return true;
        }
        if (!Succeeded(result)) {
            RaiseDiagnostics(SQL_HANDLE_STMT, statement, "SQLGetData");
        }
        if (indicator == SQL_NULL_DATA) {
            data.clear();
            return false;
        }
        const std::size_t usable = room - terminator;
        const bool lengthUnknown = indicator < 0;  // SQL_NO_TOTAL
        if (!lengthUnknown && static_cast<std::size_t>(indicator) <= usable) {
            data.resize(have + static_cast<std::size_t>(indicator));
            return true;
        }
        have += usable;
        if (lengthUnknown) {
            room = std::min(room * 2, kLargestPiece);
        } else {
            // The indicator told what was left before this piece: the rest fits in one more.
            room = static_cast<std::size_t>(indicator) - usable + terminator;
        }
    }
}

bool FetchRow(SQLHSTMT statement) {
    const SQLRETURN result = SQLFetch(statement);
    if (result == SQL_NO_DATA) {
        return false;
    }
    if (!Succeeded(result)) {
        RaiseDiagnostics(SQL_HANDLE_STMT, statement, "SQLFetch");
    }
    return true;
}

}  // namespace qorvin
