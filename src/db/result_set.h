#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/field_variant.h"

namespace qorvin {

class DatabaseSession;

// A forward-only, read-only result of one statement over a session. Closed when destroyed or
// when its session closes.
class ResultSet {
public:
    enum class Execution {
        kPrepared,  // SQLPrepare, then SQLExecute
        kDirect,    // SQLExecDirect, without a separate preparation
    };

    explicit ResultSet(DatabaseSession& session);
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Runs the statement and fetches its first row. False when the statement cannot be run at
    // all (the session is closed, or no statement can be made); raises DatabaseError when the
    // driver reports an error.
    bool Open(const std::string& sql, Execution execution);
    bool IsOpen() const { return statement_ != SQL_NULL_HSTMT; }

    int16_t ColumnCount() const { return static_cast<int16_t>(columns_.size()); }
    // True when there is no current row; an empty result is at its end at once.
    bool IsEof() const { return atEnd_; }
    // Makes the next row current or reaches the end; raises DatabaseError.
    void MoveNext();

    // The field of the current row at a zero-based column, read with the C type that matches
    // the column's described SQL type; NULL gives the null kind. Raises DatabaseError.
    FieldVariant GetFieldValue(int16_t column);
    // The field as character data; NULL gives the empty text. Raises DatabaseError.
    std::string GetFieldText(int16_t column);

    // Releases the statement. Never raises.
    void Close();

private:
    struct Column {
        SQLSMALLINT sqlType;
        SQLULEN size;
        SQLSMALLINT decimalDigits;
    };

    void Fetch();

    DatabaseSession& session_;
    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    std::vector<Column> columns_;
    bool atEnd_ = true;
};

}  // namespace qorvin
