#include "model/batch_node.h"

#include <strings.h>

#include "db/database_error.h"
#include "db/field_readers.h"
#include "db/result_set.h"
#include "db/sql_text.h"
#include "model/connection.h"
#include "model/table_columns.h"
#include "support/exception.h"

namespace qorvin {

BatchNode::BatchNode(Connection& connection, const std::string& table) : Node(connection, table) {
    LogFile& log = connection.Log();
    log.Log(kInformation, "BatchNode::BatchNode: Fetching tags");
    std::vector<std::string> columns;
    try {
        columns = ListTableColumns(connection, table);
    } catch (const DatabaseError& error) {
        connection.Database().Close();
        throw Exception("BatchNode::BatchNode: Exception caught: %1%. The connection was closed.",
                        error.Text());
    }
    const std::string& unitField = connection.Settings().BatchUnitField();
    for (const std::string& column : columns) {
        if (!unitField.empty() && ::strcasecmp(column.c_str(), unitField.c_str()) == 0) {
            AddBatchTagsPerUnit();
            log.Log(kDebug, "BatchNode::BatchNode: Adding unit batch tags.");
            continue;
        }
        AddTag<BatchTag>(column, std::string());
        log.Log(kDebug, "BatchNode::BatchNode: Fetched tag %1%", column);
    }
    log.Log(kDebug, "BatchNode::BatchNode: Fetch Complete");
}

void BatchNode::AddBatchTagsPerUnit() {
    Connection& connection = OwningConnection();
    const ConnectionConfiguration& settings = connection.Settings();
    LogFile& log = connection.Log();
    const std::string statement = FormatText("SELECT DISTINCT %1% FROM %2%;",
                                             QuoteIdentifier(settings, settings.BatchUnitField()),
                                             QualifyTable(settings, Name()));
    log.Log(kInformation, "BatchNode::AddBatchTagsPerUnit: Executing query: %1%", statement);
    try {
        ResultSet units(connection.Database());
        if (!units.Open(statement, ResultSet::Execution::kDirect)) {
            log.Log(kError, "BatchNode::AddBatchTagsPerUnit Unable to execute query: %1%",
                    statement);
            return;
        }
        log.Log(kDebug, "BatchNode::BatchNode: Query succeeded");
        for (; !units.IsEof(); units.MoveNext()) {
            const std::string unit = ReadFieldText(units, 0);
            if (!unit.empty()) {
                AddTag<BatchTag>(FormatText("BatchID_Unit_%1%", unit), unit);
            }
        }
    } catch (const DatabaseError& error) {
        connection.Database().Close();
        throw Exception(
            "BatchNode::AddBatchTagsPerUnit: Exception caught: %1%. The connection was closed.",
            error.Text());
    }
}

void BatchNode::ReadCurrentData(ValueVector&, const TagRequests&) {
    Refuse(kDebug, "BatchNode::ReadCurrentData: Not available in this version.");
}

void BatchNode::ReadHistoricalDataEx(ValueMatrix&, const TagRequests&, Time, Time, uint32_t) {
    Refuse(kDebug, "BatchNode::ReadHistoricalDataEx: Not available in this version.");
}

void BatchNode::ReadBatchData(ValueVector&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "BatchNode::ReadBatchData: Not available in this version.");
}

void BatchNode::ReadDiscreteData(ValueMatrix&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "Batch node cannot read discrete data.");
}

std::unique_ptr<ValueVector> BatchNode::GetActiveBatches(Time, Time) {
    return RefuseActiveBatches("BatchNode::GetActiveBatches: Not available in this version.");
}

void BatchNode::GetBatchTimes(const char*, Time, Time&, Time&) {
    Refuse(kDebug, "BatchNode::GetBatchTimes: Not available in this version.");
}

void BatchNode::WriteHistoricalData(const TagRequests&, Time, const ValueVector&) {
    Refuse(kError, "Write historical data not implemented for batch nodes");
}

void BatchNode::WriteBatchData(const TagRequests&, const char*, Time, const ValueVector&) {
    Refuse(kDebug, "BatchNode::WriteBatchData: Not available in this version.");
}

}  // namespace qorvin
