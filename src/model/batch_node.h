#pragma once

#include "model/node.h"

namespace qorvin {

// One table of batches: a tag per column, and with a configured unit column a batch-identifier
// tag per unit, which stands where the unit column stands.
class BatchNode : public Node {
  public:
    // Discovers the tags from the column catalog and the units of the table; raises Exception
    // when a listing fails (the session is closed then).
    BatchNode(Connection& connection, const std::string& table);

    void ReadCurrentData(ValueVector& target, const TagRequests& requests) override;
    void ReadHistoricalDataEx(ValueMatrix& target, const TagRequests& requests, Time start,
                              Time step, uint32_t rowCount) override;
    void ReadBatchData(ValueVector& target, const TagRequests& requests, const char* batchId,
                       Time time) override;
    void ReadDiscreteData(ValueMatrix& target, const TagRequests& requests, const char* batchId,
                          Time referenceTime) override;
    std::unique_ptr<ValueVector> GetActiveBatches(Time from, Time to) override;
    void GetBatchTimes(const char* batchId, Time time, Time& start, Time& stop) override;
    void WriteHistoricalData(const TagRequests& requests, Time time,
                             const ValueVector& values) override;
    void WriteBatchData(const TagRequests& requests, const char* batchId, Time time,
                        const ValueVector& values) override;

  private:
    void AddBatchTagsPerUnit();
    // The requests whose tag is a batch tag; every other one is passed over.
    static TagRequests ServedRequests(const TagRequests& requests) {
        return RequestsOfKind<BatchTag>(requests);
    }
    // The served requests whose tag stands for a column: a per-unit tag has no column of its own
    // to read or write.
    static TagRequests ColumnRequests(const TagRequests& requests);
};

}  // namespace qorvin
