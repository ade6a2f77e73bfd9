#include "model/continuous_node.h"

#include "db/database_error.h"
#include "model/connection.h"
#include "model/table_columns.h"
#include "support/exception.h"

namespace qorvin {

ContinuousNode::ContinuousNode(Connection& connection, const std::string& table)
    : Node(connection, table) {
    LogFile& log = connection.Log();
    log.Log(kInformation, "ContinuousNode::ContinuousNode: Fetching tags");
    std::vector<std::string> columns;
    try {
        columns = ListTableColumns(connection, table);
    } catch (const DatabaseError& error) {
        connection.Database().Close();
        throw Exception(
            "ContinuousNode::ContinuousNode: Exception caught: %1%. The connection was closed.",
            error.Text());
    }
    const std::string& timeField = connection.Settings().TimeField();
    for (const std::string& column : columns) {
        if (column == timeField) {
            continue;
        }
        AddTag<Tag>(column);
        log.Log(kDebug, "ContinuousNode::ContinuousNode: Fetched tag %1%", column);
    }
    log.Log(kDebug, "ContinuousNode::ContinuousNode: Fetch Complete");
}

void ContinuousNode::ReadCurrentData(ValueVector&, const TagRequests&) {
    Refuse(kDebug, "ContinuousNode::ReadCurrentData: Not available in this version.");
}

void ContinuousNode::ReadHistoricalDataEx(ValueMatrix&, const TagRequests&, Time, Time, uint32_t) {
    Refuse(kDebug, "ContinuousNode::ReadHistoricalDataEx: Not available in this version.");
}

void ContinuousNode::ReadBatchData(ValueVector&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "Continuous node cannot read batch data.");
}

void ContinuousNode::ReadDiscreteData(ValueMatrix&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "Continuous node cannot read discrete data.");
}

std::unique_ptr<ValueVector> ContinuousNode::GetActiveBatches(Time, Time) {
    return RefuseActiveBatches("Continuous node cannot get active batches.");
}

void ContinuousNode::GetBatchTimes(const char*, Time, Time&, Time&) {
    Refuse(kDebug, "Continuous node cannot get batch times.");
}

void ContinuousNode::WriteHistoricalData(const TagRequests&, Time, const ValueVector&) {
    Refuse(kDebug, "ContinuousNode::WriteHistoricalData: Not available in this version.");
}

void ContinuousNode::WriteBatchData(const TagRequests&, const char*, Time, const ValueVector&) {
    Refuse(kDebug, "Continuous node cannot write batch data.");
}

}  // namespace qorvin
