#include "plugin_statements.h"

#include <memory>
#include <vector>

#include "config/connection_configuration.h"
#include "db/open_connection.h"
#include "db/sql_text.h"
#include "model/continuous_statements.h"
#include "model/tags.h"
#include "support/clock_spans.h"

namespace qorvin::bench {

namespace {

// A tag that is nothing but its column's name, which is all the statement builders read of it.
class ColumnTag final : public QorvinTag {
  public:
    explicit ColumnTag(std::string name) : QorvinTag(std::move(name)) {}
};

// Every value column, requested in order at positions 0..k-1, as a host asking for all of a
// node's tags makes the plug-in serve them.
class AllColumns {
  public:
    explicit AllColumns(uint32_t columns) {
        for (uint32_t column = 1; column <= columns; ++column) {
            tags_.push_back(std::make_unique<ColumnTag>(ValueColumn(column)));
            requests_.push_back({tags_.back().get(), column - 1});
        }
    }
    const TagRequests& Requests() const { return requests_; }

  private:
    std::vector<std::unique_ptr<ColumnTag>> tags_;
    TagRequests requests_;
};

}  // namespace

PluginStatements PluginStatementsFor(const std::string& connection, const HistoryTable& table,
                                     const HistoryGrid& grid) {
    const ConnectionConfiguration settings(connection);
    const AllColumns columns(table.columns);
    PluginStatements statements;
    statements.connectText =
        BuildConnectionTexts(settings.DataSource(), settings.UserName(), settings.Password())
            .connect;
    statements.queryTimeout = settings.QueryTimeout();
    // The range that the plug-in reads for the grid, as the node works it out.
    statements.rangeQuery =
        BuildRangeQuery(settings, settings.Tables(), settings.TimeField(), columns.Requests(),
                        ClockSpans().Cover(grid.start + 1, grid.End() + 1));
    statements.quotedTable = QualifyTable(settings, settings.Tables());
    statements.quotedTime = QuoteIdentifier(settings, settings.TimeField());
    for (uint32_t column = 1; column <= table.columns; ++column) {
        statements.quotedValueColumns.push_back(QuoteIdentifier(settings, ValueColumn(column)));
    }
    statements.firstTimeLiteral = DateTimeLiteral(settings, HistoryTable::kFirstTime);
    statements.lastTimeLiteral = DateTimeLiteral(settings, table.LastTime());
    return statements;
}

}  // namespace qorvin::bench
