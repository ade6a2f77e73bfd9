#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_statement.h"
#include "db/tag_request.h"
#include "model/tags.h"
#include "support/time_conversion.h"
#include "values/value_matrix.h"
#include "values/value_vector.h"

namespace qorvin {

class Connection;

// What every node kind shares: its connection, its name and its tags, and the operations the
// data-transfer functions call on it with its share of the host's request. A kind refuses an
// operation it does not support by logging so and returning; the host's call still succeeds.
// A failure inside a supported operation is logged under the operation's name and raised as
// OperationFailed.
class Node {
  public:
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& Name() const { return name_; }
    uint32_t TagCount() const { return static_cast<uint32_t>(tags_.size()); }
    QorvinTag& TagAt(uint32_t index) const { return *tags_[index]; }
    Connection& OwningConnection() const { return connection_; }

    virtual void ReadCurrentData(ValueVector& target, const TagRequests& requests) = 0;
    virtual void ReadHistoricalDataEx(ValueMatrix& target, const TagRequests& requests, Time start,
                                      Time step, uint32_t rowCount) = 0;
    virtual void ReadBatchData(ValueVector& target, const TagRequests& requests,
                               const char* batchId, Time time) = 0;
    virtual void ReadDiscreteData(ValueMatrix& target, const TagRequests& requests,
                                  const char* batchId, Time referenceTime) = 0;
    virtual std::unique_ptr<ValueVector> GetActiveBatches(Time from, Time to) = 0;
    // The out times are written only when the batch is found.
    virtual void GetBatchTimes(const char* batchId, Time time, Time& start, Time& stop) = 0;
    virtual void WriteHistoricalData(const TagRequests& requests, Time time,
                                     const ValueVector& values) = 0;
    virtual void WriteBatchData(const TagRequests& requests, const char* batchId, Time time,
                                const ValueVector& values) = 0;

  protected:
    Node(Connection& connection, std::string name)
        : connection_(connection), name_(std::move(name)) {}

    // The requests whose tag is of the kind, in request order; the others are not served.
    template <typename TagKind>
    static TagRequests RequestsOfKind(const TagRequests& requests) {
        TagRequests served;
        served.reserve(requests.size());
        for (const TagRequest& request : requests) {
            if (dynamic_cast<const TagKind*>(request.tag) != nullptr) {
                served.push_back(request);
            }
        }
        return served;
    }

    template <typename TagKind, typename... Args>
    TagKind& AddTag(Args&&... args) {
        auto tag = std::make_unique<TagKind>(*this, std::forward<Args>(args)...);
        TagKind& added = *tag;
        tags_.push_back(std::move(tag));
        return added;
    }

    // Logs the refusal of an operation in the connection's log; nothing else happens.
    void Refuse(int32_t level, const char* message) const;
    std::unique_ptr<ValueVector> RefuseActiveBatches(const char* message) const;

    // Runs one writing statement in a transaction of its own and commits it. A database error
    // rolls the transaction back, logs the failure message (%1% the driver's text) at level 1,
    // closes the session and raises OperationFailed.
    void ExecuteWrite(const SqlStatement& statement, const char* failureMessage) const;

  private:
    Connection& connection_;
    std::string name_;
    std::vector<std::unique_ptr<QorvinTag>> tags_;
};

}  // namespace qorvin
