#include "model/continuous_statements.h"

#include "config/connection_configuration.h"
#include "db/sql_text.h"
#include "model/tags.h"
#include "model/value_literals.h"

namespace qorvin {

namespace {

// ",<quoted tag>" for every request, in order.
std::string TagColumns(const ConnectionConfiguration& settings, const TagRequests& requests) {
    std::string columns;
    for (const TagRequest& request : requests) {
        columns.append(",").append(QuoteIdentifier(settings, request.tag->Name()));
    }
    return columns;
}

}  // namespace

std::string BuildLatestRowQuery(const ConnectionConfiguration& settings, const std::string& table,
                                const std::string& timeField, const TagRequests& requests,
                                Time time) {
    const std::string quotedTime = QuoteIdentifier(settings, timeField);
    const std::string qualified = QualifyTable(settings, table);
    const std::string columns = quotedTime + TagColumns(settings, requests);
    const std::string whereAndOrder =
        time != 0
            ? FormatText("WHERE %1% IS NOT NULL AND %1% <= %2% ORDER BY %3%.%1% DESC", quotedTime,
                         DateTimeLiteral(settings, time), qualified)
            : FormatText("WHERE %1% IS NOT NULL ORDER BY %2%.%1% DESC", quotedTime, qualified);
    return SingleRowQuery(settings, columns, qualified, whereAndOrder);
}

namespace {

// "T < before"; for the reading after the year 9999, which no literal states, "T <=" its last
// reading.
std::string BeforeCondition(const ConnectionConfiguration& settings, const std::string& quotedTime,
                            WallTime before) {
    if (before > kLastFourDigitYearReading) {
        return FormatText("%1%<=%2%", quotedTime,
                          WallTimeLiteral(settings, kLastFourDigitYearReading));
    }
    return FormatText("%1%<%2%", quotedTime, WallTimeLiteral(settings, before));
}

// "T >= from AND T < before", without the first comparison for a span without a start.
std::string SpanCondition(const ConnectionConfiguration& settings, const std::string& quotedTime,
                          const TimeSpan& span) {
    const std::string before = BeforeCondition(settings, quotedTime, span.before);
    if (!span.from) {
        return before;
    }
    return FormatText("%1%>=%2% AND %3%", quotedTime, WallTimeLiteral(settings, *span.from),
                      before);
}

}  // namespace

std::string BuildRangeQuery(const ConnectionConfiguration& settings, const std::string& table,
                            const std::string& timeField, const TagRequests& requests,
                            const TimeSpan& span) {
    const std::string quotedTime = QuoteIdentifier(settings, timeField);
    const std::string columns = FormatText("%1% ", quotedTime) + TagColumns(settings, requests) +
                                FormatText(" FROM %1%", QualifyTable(settings, table));
    return FormatText("SELECT %1% WHERE %2% ORDER BY %3% ASC;", columns,
                      SpanCondition(settings, quotedTime, span), quotedTime);
}

std::string BuildNewestInSpansQuery(const ConnectionConfiguration& settings,
                                    const ServerTraits& server, const std::string& table,
                                    const std::string& timeField, const TagRequests& requests,
                                    const std::vector<NumberedSpan>& spans) {
    const std::string quotedTime = QuoteIdentifier(settings, timeField);
    // A derived table's columns need names of their own: a tag may be asked for twice.
    std::string columns = quotedTime + " AS c0";
    for (std::size_t j = 0; j < requests.size(); ++j) {
        columns.append(",")
            .append(QuoteIdentifier(settings, requests[j].tag->Name()))
            .append(" AS c")
            .append(std::to_string(j + 1));
    }
    const std::string qualified = QualifyTable(settings, table);
    // The order names the table's column through the table, so that no name of the select list
    // (c0, c1, ...) can stand for it.
    const auto newestRow = [&](const std::string& from, const std::string& rangeName,
                               const std::string& condition) {
        std::string newest = SingleRowQuery(
            settings, columns, from,
            FormatText("WHERE %1% ORDER BY %2%.%3% DESC", condition, rangeName, quotedTime));
        // A derived table takes no statement's end.
        if (!newest.empty() && newest.back() == ';') {
            newest.pop_back();
        }
        return newest;
    };
    std::string statement;
    std::string values;
    for (const NumberedSpan& numbered : spans) {
        if (server.lateralJoins && numbered.span.from &&
            numbered.span.before <= kLastFourDigitYearReading) {
            values.append(values.empty() ? "" : ",")
                .append(FormatText("(%1%,%2%,%3%)", numbered.number,
                                   WallTimeLiteral(settings, *numbered.span.from),
                                   WallTimeLiteral(settings, numbered.span.before)));
            continue;
        }
        // Every database names a derived table without AS; some refuse the AS.
        statement.append(statement.empty() ? "" : " UNION ALL ")
            .append(FormatText("SELECT %1%,q%1%.* FROM (%2%) q%1%", numbered.number,
                               newestRow(qualified, qualified,
                                         SpanCondition(settings, quotedTime, numbered.span))));
    }
    if (!values.empty()) {
        // The table gets an alias of its own inside the join: under its own name a table called
        // g would hide the grid's g from the condition.
        const std::string lateral = FormatText(
            "SELECT g.n,r.* FROM (VALUES %1%) g(n,f,b) CROSS JOIN LATERAL (%2%) r", values,
            newestRow(qualified + " t", "t", FormatText("t.%1%>=g.f AND t.%1%<g.b", quotedTime)));
        statement.append(statement.empty() ? "" : " UNION ALL ").append(lateral);
    }
    return statement + ";";
}

uint32_t SpansPerStatement(const ServerTraits& server) {
    // A statement of many VALUES rows is planned once; a UNION ALL is planned a branch at a time.
    return server.lateralJoins ? 1024 : 32;
}

std::string BuildSpanCountQuery(const ConnectionConfiguration& settings, const std::string& table,
                                const std::string& timeField, const std::vector<TimeSpan>& spans) {
    const std::string quotedTime = QuoteIdentifier(settings, timeField);
    std::string conditions;
    for (const TimeSpan& span : spans) {
        conditions.append(conditions.empty() ? "(" : " OR (")
            .append(SpanCondition(settings, quotedTime, span))
            .append(")");
    }
    if (conditions.empty()) {
        conditions = "1=0";
    }
    return FormatText("SELECT COUNT(*) FROM %1% WHERE %2%;", QualifyTable(settings, table),
                      conditions);
}

SqlStatement BuildInsertStatement(const ConnectionConfiguration& settings, const std::string& table,
                                  const std::string& timeField, const TagRequests& requests,
                                  Time time, const ValueVector& values) {
    SqlStatement statement = FormatText("INSERT INTO %1% (%2%,", QualifyTable(settings, table),
                                        QuoteIdentifier(settings, timeField));
    std::string valueText = FormatText(") VALUES (%1%,", DateTimeLiteral(settings, time));
    bool first = true;
    for (const TagRequest& request : requests) {
        if (!first) {
            statement.text.append(",");
            valueText.append(",");
        }
        first = false;
        const std::string& name = request.tag->Name();
        statement.text.append(QuoteIdentifier(settings, name));
        valueText.append(CellValue(values[request.position], name, statement.parameters));
    }
    statement.text += valueText + ")";
    return statement;
}

}  // namespace qorvin
