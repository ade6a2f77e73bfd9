#include "table_preparation.h"

#include <stdexcept>

namespace qorvin::bench {

namespace {

std::string ColumnDefinitions(const PluginStatements& statements) {
    std::string definitions = statements.quotedTime + " TIMESTAMP PRIMARY KEY";
    for (const std::string& column : statements.quotedValueColumns) {
        definitions += ", " + column + " REAL";
    }
    return definitions;
}

// The values of every column for row number `i`, as ValueAt computes them.
std::string ValueExpressions(const HistoryTable& table, const char* cast) {
    std::string values;
    for (uint32_t column = 1; column <= table.columns; ++column) {
        values += ", (" + std::to_string(column) + " + (i % 1000) * 0.25)" + cast;
    }
    return values;
}

// Times are stored as the local times that the plug-in's literals compare with: the benchmark
// runs in UTC.
std::string FillStatement(DatabaseKind kind, const HistoryTable& table,
                          const PluginStatements& statements) {
    const std::string last = std::to_string(table.rows - 1);
    if (kind == DatabaseKind::kSqlite) {
        return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + last +
               ") INSERT INTO " + statements.quotedTable + " SELECT datetime(" +
               std::to_string(HistoryTable::kFirstTime) + " + i, 'unixepoch')" +
               ValueExpressions(table, "") + " FROM n";
    }
    return "INSERT INTO " + statements.quotedTable + " SELECT " + statements.firstTimeLiteral +
           " + i * INTERVAL '1 second'" + ValueExpressions(table, "::REAL") +
           " FROM generate_series(0, " + last + ") AS g(i)";
}

// Whether the table is there with its columns and exactly its rows, at its times.
bool HasShape(const OdbcConnection& connection, const HistoryTable& table,
              const PluginStatements& statements) {
    try {
        const std::string from = " FROM " + statements.quotedTable;
        const int64_t rows = static_cast<int64_t>(table.rows);
        return connection.ColumnCount("SELECT *" + from + " WHERE 1 = 0") ==
                   static_cast<int16_t>(table.columns + 1) &&
               connection.QueryInteger("SELECT COUNT(*)" + from) == rows &&
               connection.QueryInteger(
                   "SELECT COUNT(" + statements.quotedValueColumns.back() + ")" + from + " WHERE " +
                   statements.quotedTime + " >= " + statements.firstTimeLiteral + " AND " +
                   statements.quotedTime + " <= " + statements.lastTimeLiteral) == rows;
    } catch (const std::runtime_error&) {
        return false;  // no such table, or not one of these columns
    }
}

}  // namespace

bool PrepareHistoryTable(const OdbcConnection& connection, DatabaseKind kind,
                         const HistoryTable& table, const PluginStatements& statements) {
    if (HasShape(connection, table, statements)) {
        return false;
    }
    connection.Execute("DROP TABLE IF EXISTS " + statements.quotedTable);
    connection.Execute("CREATE TABLE " + statements.quotedTable + " (" +
                       ColumnDefinitions(statements) + ")");
    connection.Execute(FillStatement(kind, table, statements));
    if (kind == DatabaseKind::kPostgresql) {
        connection.Execute("ANALYZE " + statements.quotedTable);
    }
    if (!HasShape(connection, table, statements)) {
        throw std::runtime_error("the table " + table.Name() + " did not get its rows");
    }
    return true;
}

}  // namespace qorvin::bench
