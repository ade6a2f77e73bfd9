#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "values/value_vector.h"

namespace qorvin {

// The rows of a result of several rows. It never crosses the boundary whole: each row is
// released to the host as a vector of its own, so rows are held individually.
class ValueMatrix {
  public:
    // Rows of `columns` empty cells each; columns may be 0 for rows that grow by Append.
    ValueMatrix(uint32_t rows, uint32_t columns);

    uint32_t RowCount() const { return static_cast<uint32_t>(rows_.size()); }
    uint32_t ColumnCount() const { return columns_; }

    ValueVector& Row(uint32_t index) { return *rows_[index]; }
    const ValueVector& Row(uint32_t index) const { return *rows_[index]; }

    // Hands the row over; the matrix keeps an empty slot in its place.
    std::unique_ptr<ValueVector> ReleaseRow(uint32_t index) { return std::move(rows_[index]); }

  private:
    uint32_t columns_;
    std::vector<std::unique_ptr<ValueVector>> rows_;
};

}  // namespace qorvin
