#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qorvin {

// One value: empty (a null), an owned byte string, or a 32-bit float. Numbers of every source
// are held as floats.
using ValueCell = std::variant<std::monostate, std::string, float>;

// The type codes that the host reads for a cell.
enum class CellType : int32_t { kEmpty = 0, kString = 1, kFloat = 2 };

CellType TypeOf(const ValueCell& cell);

// A row of cells. Its length is fixed at creation for the host; only the discrete read grows a
// row, through Append.
class ValueVector {
  public:
    explicit ValueVector(uint32_t length = 0) : cells_(length) {}

    uint32_t Length() const { return static_cast<uint32_t>(cells_.size()); }
    bool Contains(uint32_t index) const { return index < cells_.size(); }

    const ValueCell& operator[](uint32_t index) const { return cells_[index]; }
    ValueCell& operator[](uint32_t index) { return cells_[index]; }

    void Append(ValueCell cell) { cells_.push_back(std::move(cell)); }

  private:
    std::vector<ValueCell> cells_;
};

}  // namespace qorvin
