#include "model/discrete_node.h"

#include <cstring>

#include "db/database_error.h"
#include "db/field_readers.h"
#include "db/result_set.h"
#include "db/sql_text.h"
#include "model/connection.h"
#include "support/exception.h"

namespace qorvin {

namespace {

// The single-precision factors from seconds, by bit pattern: the floats nearest to 1, 1/60,
// 1/3600 and 1/86400.
float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct BatchAgeUnit {
    const char* name;
    uint32_t factorBits;
};

constexpr BatchAgeUnit kBatchAgeUnits[] = {
    {"$BatchAge(s)", 0x3F800000u},
    {"$BatchAge(m)", 0x3C888889u},
    {"$BatchAge(h)", 0x3991A2B4u},
    {"$BatchAge(d)", 0x37422E45u},
};

}  // namespace

DiscreteNode::DiscreteNode(Connection& connection) : Node(connection, "ODBCDiscrete") {
    for (const BatchAgeUnit& unit : kBatchAgeUnits) {
        AddTag<DiscreteBatchAgeTag>(unit.name, FloatFromBits(unit.factorBits));
    }
    if (!connection.OpenDatabase()) {
        return;
    }
    const ConnectionConfiguration& settings = connection.Settings();
    const std::string& nameTable = settings.DiscreteLookupTable().empty()
                                       ? settings.DiscreteTable()
                                       : settings.DiscreteLookupTable();
    const std::string statement = FormatText(
        "SELECT DISTINCT %1% FROM %2%", QuoteIdentifier(settings, settings.DiscreteTagNameField()),
        QualifyTable(settings, nameTable));
    LogFile& log = connection.Log();
    log.Log(kInformation, "DiscreteNode::DiscreteNode: Executing query: %1%", statement);
    try {
        ResultSet names(connection.Database());
        if (!names.Open(statement, ResultSet::Execution::kDirect)) {
            throw Exception("DiscreteNode::DiscreteNode: Unable to execute query: %1%", statement);
        }
        log.Log(kDebug, "DiscreteNode::DiscreteNode: Query completed");
        for (; !names.IsEof(); names.MoveNext()) {
            AddTag<DiscreteTag>(ReadFieldText(names, 0));
        }
    } catch (const DatabaseError& error) {
        connection.Database().Close();
        throw Exception(
            "DiscreteNode::DiscreteNode: Exception caught: %1%. The connection was closed.",
            error.Text());
    }
}

void DiscreteNode::ReadCurrentData(ValueVector&, const TagRequests&) {
    Refuse(kDebug, "Discrete node cannot read current data.");
}

void DiscreteNode::ReadHistoricalDataEx(ValueMatrix&, const TagRequests&, Time, Time, uint32_t) {
    Refuse(kDebug, "Discrete node cannot read historical data.");
}

void DiscreteNode::ReadBatchData(ValueVector&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "Discrete node cannot read batch data.");
}

void DiscreteNode::ReadDiscreteData(ValueMatrix&, const TagRequests&, const char*, Time) {
    Refuse(kDebug, "DiscreteNode::ReadDiscreteData: Not available in this version.");
}

std::unique_ptr<ValueVector> DiscreteNode::GetActiveBatches(Time, Time) {
    return RefuseActiveBatches("Discrete node cannot get active batches.");
}

void DiscreteNode::GetBatchTimes(const char*, Time, Time&, Time&) {
    Refuse(kDebug, "Discrete node cannot get batch times.");
}

void DiscreteNode::WriteHistoricalData(const TagRequests&, Time, const ValueVector&) {
    Refuse(kDebug, "Discrete node cannot write historical data.");
}

void DiscreteNode::WriteBatchData(const TagRequests&, const char*, Time, const ValueVector&) {
    Refuse(kDebug, "Discrete node cannot write batch data.");
}

}  // namespace qorvin
