#pragma once

#include <string>

namespace qorvin {

class Node;
class DiscreteBatchAgeTag;

// The root of every tag the host can hold a handle to.
class QorvinTag {
  public:
    virtual ~QorvinTag() = default;
    QorvinTag(const QorvinTag&) = delete;
    QorvinTag& operator=(const QorvinTag&) = delete;

    const std::string& Name() const { return name_; }

  protected:
    explicit QorvinTag(std::string name) : name_(std::move(name)) {}

  private:
    std::string name_;
};

// A tag of a node: for a continuous node, one column of its table.
class Tag : public QorvinTag {
  public:
    Tag(Node& node, std::string name) : QorvinTag(std::move(name)), node_(node) {}
    Node& OwningNode() const { return node_; }

  private:
    Node& node_;
};

// A tag of a batch node. The unit is empty for a column of the batch table; a per-unit
// batch-identifier tag holds the unit it is restricted to.
class BatchTag : public Tag {
  public:
    BatchTag(Node& node, std::string name, std::string unit)
        : Tag(node, std::move(name)), unit_(std::move(unit)) {}
    const std::string& Unit() const { return unit_; }

  private:
    std::string unit_;
};

// A tag name of the discrete event table.
class DiscreteTag : public Tag {
  public:
    DiscreteTag(Node& node, std::string name) : Tag(node, std::move(name)) {}
    virtual DiscreteBatchAgeTag* AsBatchAgeTag() { return nullptr; }
};

// A discrete tag whose values are the age of the batch; the factor turns seconds into its unit.
class DiscreteBatchAgeTag : public DiscreteTag {
  public:
    DiscreteBatchAgeTag(Node& node, std::string name, float factor)
        : DiscreteTag(node, std::move(name)), factor_(factor) {}
    DiscreteBatchAgeTag* AsBatchAgeTag() override { return this; }
    float Factor() const { return factor_; }

  private:
    float factor_;
};

}  // namespace qorvin
