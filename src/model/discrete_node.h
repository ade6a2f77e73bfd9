#pragma once

#include "model/node.h"

namespace qorvin {

class ResultSet;

// The events of one table, recorded per batch and tag name: four batch-age tags, then one tag
// per distinct tag name of the lookup table (or of the event table itself). Always named
// "ODBCDiscrete".
class DiscreteNode : public Node {
  public:
    // Lists the tag names; raises Exception when they cannot be read.
    explicit DiscreteNode(Connection& connection);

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
    // The one pass over the events, ordered by time and then by name: each distinct event time
    // appends one cell to the row of every request, and an event sets that cell in the rows of
    // the requests for its name. Raises DatabaseError.
    static void LayOutEvents(ResultSet& events, ValueMatrix& target, const TagRequests& requests,
                             Time referenceTime);
};

}  // namespace qorvin
