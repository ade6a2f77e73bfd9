#pragma once

#include "database_targets.h"
#include "history_table.h"
#include "odbc_connection.h"
#include "plugin_statements.h"

namespace qorvin::bench {

// Makes sure the database holds the table with exactly its rows: a table of that name with the
// right columns and row count is kept, anything else is dropped and made again in one statement
// (generate_series on PostgreSQL, a recursive CTE on SQLite), with a primary key on the time.
// Answers whether it made the table.
bool PrepareHistoryTable(const OdbcConnection& connection, DatabaseKind kind,
                         const HistoryTable& table, const PluginStatements& statements);

}  // namespace qorvin::bench
