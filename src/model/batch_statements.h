#pragma once

#include <string>

#include "db/sql_statement.h"
#include "db/tag_request.h"
#include "support/time_conversion.h"
#include "values/value_vector.h"

namespace qorvin {

class ConnectionConfiguration;

// The SQL of a batch table's operations, with the batch-identifier, start, stop and unit columns
// that the configuration names. An empty unit means no unit restriction. Units, batch
// identifiers and texts are bound as parameters.

// The distinct values of the unit column.
std::string BuildUnitsQuery(const ConnectionConfiguration& settings, const std::string& table);

// The running batches (no stop time) that have a start, of the unit when one is given, the
// latest start first; batches of equal start come in no particular order.
SqlStatement BuildRunningBatchesQuery(const ConnectionConfiguration& settings,
                                      const std::string& table, const std::string& unit);

// Start, stop and identifier of every batch that starts at or before the end and has not
// stopped before the start, of the unit when one is given, in ascending start time.
SqlStatement BuildBatchGridQuery(const ConnectionConfiguration& settings, const std::string& table,
                                 const std::string& unit, Time start, Time end);

// The first row, by start time, of the batch: its start and the requests' columns. With a unit
// column configured only a row running at the time qualifies.
SqlStatement BuildBatchValuesQuery(const ConnectionConfiguration& settings,
                                   const std::string& table, const TagRequests& requests,
                                   const std::string& batchId, Time time);

// The distinct identifiers and starts of the batches that started at or before `to` and had not
// stopped before `from`, in no particular order.
std::string BuildActiveBatchesQuery(const ConnectionConfiguration& settings,
                                    const std::string& table, Time from, Time to);

// The start and stop of the batch's rows.
SqlStatement BuildBatchTimesQuery(const ConnectionConfiguration& settings, const std::string& table,
                                  const std::string& batchId);

// One row of the batch with the values at the requests' positions: texts as parameters, floats
// in the shortest text that reads back as the same float, empty cells as NULL. Raises Exception
// for a float that is not finite, naming the tag.
SqlStatement BuildBatchInsertStatement(const ConnectionConfiguration& settings,
                                       const std::string& table, const TagRequests& requests,
                                       const std::string& batchId, const ValueVector& values);

}  // namespace qorvin
