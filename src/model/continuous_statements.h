#pragma once

#include <string>
#include <vector>

#include "db/query_results.h"
#include "db/server_traits.h"
#include "db/sql_statement.h"
#include "db/tag_request.h"
#include "support/time_conversion.h"
#include "values/value_vector.h"

namespace qorvin {

class ConnectionConfiguration;

// The SQL of a continuous table's operations. The requests are the node's served ones, in the
// host's order; each is one column after the time column.

// The newest row at or before the time, or the newest row of all when the time is 0.
std::string BuildLatestRowQuery(const ConnectionConfiguration& settings, const std::string& table,
                                const std::string& timeField, const TagRequests& requests,
                                Time time);

// Every row whose time column holds a reading of the span, in ascending readings: the rows of a
// grid.
std::string BuildRangeQuery(const ConnectionConfiguration& settings, const std::string& table,
                            const std::string& timeField, const TagRequests& requests,
                            const TimeSpan& span);

// For each span its newest row by its reading, if it has one: the span's number, then the
// columns of the range statement. One derived table a span, joined by UNION ALL; on a server
// that joins laterally, the spans with a start as rows of a VALUES list, each joined to its
// newest row, so that the statement is planned once for all of them.
std::string BuildNewestInSpansQuery(const ConnectionConfiguration& settings,
                                    const ServerTraits& server, const std::string& table,
                                    const std::string& timeField, const TagRequests& requests,
                                    const std::vector<NumberedSpan>& spans);

// Grid times that one statement of BuildNewestInSpansQuery should ask for on the server.
uint32_t SpansPerStatement(const ServerTraits& server);

// One row of one column: the number of rows whose time lies in any of the spans.
std::string BuildSpanCountQuery(const ConnectionConfiguration& settings, const std::string& table,
                                const std::string& timeField, const std::vector<TimeSpan>& spans);

// One row at the time with the values at the requests' positions: texts as parameters, floats
// in the shortest text that reads back as the same float, empty cells as NULL. Raises Exception
// for a float that is not finite, naming the tag; no database stores such a value as a number.
SqlStatement BuildInsertStatement(const ConnectionConfiguration& settings, const std::string& table,
                                  const std::string& timeField, const TagRequests& requests,
                                  Time time, const ValueVector& values);

}  // namespace qorvin
