#include "model/batch_statements.h"

#include "config/connection_configuration.h"
#include "db/sql_text.h"
#include "model/tags.h"
#include "model/value_literals.h"

namespace qorvin {

std::string BuildUnitsQuery(const ConnectionConfiguration& settings, const std::string& table) {
    return FormatText("SELECT DISTINCT %1% FROM %2%;",
                      QuoteIdentifier(settings, settings.BatchUnitField()),
                      QualifyTable(settings, table));
}

std::string BuildRunningBatchesQuery(const ConnectionConfiguration& settings,
                                     const ServerTraits& server, const std::string& table,
                                     const std::string& unit) {
    const std::string start = QuoteIdentifier(settings, settings.StartTimeField());
    std::string statement = FormatText(
        "SELECT %1%,%2% FROM %3% WHERE %4% IS NULL AND %1% IS NOT NULL ", start,
        QuoteIdentifier(settings, settings.BatchIdField()), QualifyTable(settings, table),
        QuoteIdentifier(settings, settings.StopTimeField()));
    if (!unit.empty()) {
        statement +=
            FormatText("AND %1%='%2%' ", QuoteIdentifier(settings, settings.BatchUnitField()),
                       EscapeSqlText(server, unit));
    }
    return statement + FormatText("ORDER BY %1% DESC;", start);
}

std::string BuildBatchGridQuery(const ConnectionConfiguration& settings, const ServerTraits& server,
                                const std::string& table, const std::string& unit, Time start,
                                Time end) {
    const std::string startField = QuoteIdentifier(settings, settings.StartTimeField());
    const std::string stopField = QuoteIdentifier(settings, settings.StopTimeField());
    std::string statement = FormatText("SELECT %1%,%2%,%3% FROM %4% WHERE ", startField, stopField,
                                       QuoteIdentifier(settings, settings.BatchIdField()),
                                       QualifyTable(settings, table));
    if (!unit.empty()) {
        statement +=
            FormatText("%1%='%2%' AND ", QuoteIdentifier(settings, settings.BatchUnitField()),
                       EscapeSqlText(server, unit));
    }
    return statement + FormatText("%1%<=%4% AND ((%3% IS NULL) OR %3%>=%2%) ORDER BY %1% ASC;",
                                  startField, DateTimeLiteral(settings, start), stopField,
                                  DateTimeLiteral(settings, end));
}

std::string BuildBatchValuesQuery(const ConnectionConfiguration& settings,
                                  const ServerTraits& server, const std::string& table,
                                  const TagRequests& requests, const std::string& batchId,
                                  Time time) {
    const std::string startField = QuoteIdentifier(settings, settings.StartTimeField());
    const std::string qualified = QualifyTable(settings, table);
    std::string columns = startField;
    for (const TagRequest& request : requests) {
        columns.append(",").append(QuoteIdentifier(settings, request.tag->Name()));
    }
    std::string whereAndOrder =
        FormatText("WHERE %1%='%2%'", QuoteIdentifier(settings, settings.BatchIdField()),
                   EscapeSqlText(server, batchId));
    if (!settings.BatchUnitField().empty()) {
        whereAndOrder += FormatText(" AND %1%<=%2% AND (%3%>=%2% OR %3% IS NULL)", startField,
                                    DateTimeLiteral(settings, time),
                                    QuoteIdentifier(settings, settings.StopTimeField()));
    }
    whereAndOrder += FormatText(" ORDER BY %1%.%2% ASC", qualified, startField);
    return SingleRowQuery(settings, columns, qualified, whereAndOrder);
}

std::string BuildActiveBatchesQuery(const ConnectionConfiguration& settings,
                                    const std::string& table, Time from, Time to) {
    return FormatText(
        "SELECT DISTINCT %1%,%3% FROM %2% WHERE %3% <= %4% AND ((%5% IS NULL) OR (%5% >= %6%));",
        QuoteIdentifier(settings, settings.BatchIdField()), QualifyTable(settings, table),
        QuoteIdentifier(settings, settings.StartTimeField()), DateTimeLiteral(settings, to),
        QuoteIdentifier(settings, settings.StopTimeField()), DateTimeLiteral(settings, from));
}

std::string BuildBatchTimesQuery(const ConnectionConfiguration& settings,
                                 const ServerTraits& server, const std::string& table,
                                 const std::string& batchId) {
    return FormatText(
               "SELECT %1%, %2% FROM %3% WHERE %4% = '%5%'",
               QuoteIdentifier(settings, settings.StartTimeField()),
               QuoteIdentifier(settings, settings.StopTimeField()), QualifyTable(settings, table),
               QuoteIdentifier(settings, settings.BatchIdField()), EscapeSqlText(server, batchId)) +
           ";";
}

std::string BuildBatchInsertStatement(const ConnectionConfiguration& settings,
                                      const ServerTraits& server, const std::string& table,
                                      const TagRequests& requests, const std::string& batchId,
                                      const ValueVector& values) {
    std::string statement = FormatText("INSERT INTO %1% (%2%", QualifyTable(settings, table),
                                       QuoteIdentifier(settings, settings.BatchIdField()));
    std::string valueText = FormatText(") VALUES ('%1%'", EscapeSqlText(server, batchId));
    for (const TagRequest& request : requests) {
        const std::string& name = request.tag->Name();
        statement.append(",").append(QuoteIdentifier(settings, name));
        valueText.append(",").append(CellLiteral(server, values[request.position], name));
    }
    return statement + valueText + ")";
}

}  // namespace qorvin
