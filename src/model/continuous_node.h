#pragma once

#include "model/node.h"

namespace qorvin {

// One table of time-stamped samples: the time column named by "TimeField" and one tag per
// other column.
class ContinuousNode : public Node {
  public:
    // Discovers the tags from the column catalog; raises Exception when the listing fails (the
    // session is closed then).
    ContinuousNode(Connection& connection, const std::string& table);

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
    // The requests whose tag is a column of a continuous table; every other one is passed over.
    static TagRequests ServedRequests(const TagRequests& requests) {
        return RequestsOfKind<Tag>(requests);
    }
};

}  // namespace qorvin
