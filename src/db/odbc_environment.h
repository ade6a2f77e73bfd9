#pragma once

#include <string>

#include "db/odbc_api.h"

namespace qorvin {

// The process's one ODBC 3 environment, made on first use by whichever thread gets there first
// and kept until the plug-in is unloaded. The driver manager's connection pooling is switched
// off before it is made: the host decides when connections open and close, and a pooled
// connection would outlive a server restart it cannot notice. SQL_NULL_HENV when the driver
// manager cannot make one; the next call tries again.
SQLHENV OdbcEnvironment();

// The sole owner of one ODBC handle, freed when the owner goes. Whoever allocates a handle keeps
// it in one of these; nothing else frees it.
class OdbcHandle {
  public:
    OdbcHandle() = default;
    // A new handle of the type under its parent; an empty owner when the driver manager refuses
    // (the parent then holds the diagnostics).
    static OdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent) noexcept;

    ~OdbcHandle() { Free(); }
    OdbcHandle(OdbcHandle&& other) noexcept;
    OdbcHandle& operator=(OdbcHandle&& other) noexcept;
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    SQLHANDLE Get() const { return handle_; }
    SQLSMALLINT Type() const { return type_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

    // Frees the handle now; the owner is empty afterwards. Never raises.
    void Free() noexcept;
    // Gives the handle up without freeing it, for whoever frees it otherwise (or never, where
    // freeing it would be wrong); the owner is empty afterwards.
    SQLHANDLE Release() noexcept {
        const SQLHANDLE handle = handle_;
        handle_ = SQL_NULL_HANDLE;
        return handle;
    }

  private:
    OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}

    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Every diagnostic record of a handle as "[SQLSTATE] message", separated by "; "; empty when the
// handle holds none.
std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle);

// Raises DatabaseError with the handle's diagnostics, or with "<operation> failed" when the
// driver left none, so that no failure goes without a text.
[[noreturn]] void RaiseDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* operation);

// Asks for a forward-only, read-only cursor, which every driver gives without reading ahead.
// Both are the ODBC defaults, asked for anyway in case a data source's set-up chose otherwise.
void UseForwardReadOnlyCursor(SQLHSTMT statement);

// Whether an ODBC return code is a success (with or without information).
inline bool Succeeded(SQLRETURN result) {
    return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// Reads a whole character or binary field of the current row with SQLGetData, in as many pieces
// as the driver needs, into `data` (the bytes as delivered, without the terminator). cType is
// SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY. False for NULL. Raises DatabaseError.
// Fetches the next row of a statement: false at the end of its result; raises DatabaseError.
bool FetchRow(SQLHSTMT statement);

bool ReadLongData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, std::string& data);

}  // namespace qorvin
