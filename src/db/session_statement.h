#pragma once

#include <cstdint>

#include "db/odbc_api.h"

namespace qorvin {

class DatabaseSession;

// The sole owner of one statement handle of a database session. The handle is freed through its
// session, on the thread that runs the session's driver calls (a driver may ask the server to
// close the statement's cursor, which can wait), and only while the connection it was made on
// is still the session's: a statement of a connection given up or left behind by a fork is freed
// with that connection, or never.
class SessionStatement {
  public:
    SessionStatement() = default;
    SessionStatement(DatabaseSession& session, SQLHSTMT handle, uint64_t epoch)
        : session_(&session), handle_(handle), epoch_(epoch) {}
    ~SessionStatement() { Free(); }
    SessionStatement(SessionStatement&& other) noexcept;
    SessionStatement& operator=(SessionStatement&& other) noexcept;
    SessionStatement(const SessionStatement&) = delete;
    SessionStatement& operator=(const SessionStatement&) = delete;

    SQLHSTMT Get() const { return handle_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HSTMT; }

    // Frees the statement now; the owner is empty afterwards. Never raises.
    void Free() noexcept;

  private:
    DatabaseSession* session_ = nullptr;
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
    uint64_t epoch_ = 0;
};

}  // namespace qorvin
