#include "history_grid.h"

#include <algorithm>

namespace qorvin::bench {

int64_t HistoryGrid::SourceRow(uint32_t row, const HistoryTable& table) const {
    if (row == 0) {
        return -1;
    }
    // The last table row at or before the grid time; table row j is at kFirstTime + j.
    const int64_t gridTime = start + static_cast<int64_t>(row) * step;
    return std::min(gridTime - HistoryTable::kFirstTime, static_cast<int64_t>(table.rows) - 1);
}

HistoryGrid GridOver(const HistoryTable& table, int64_t step) {
    HistoryGrid grid;
    grid.start = HistoryTable::kFirstTime - 1;
    grid.step = step;
    const uint64_t span = static_cast<uint64_t>(step);
    grid.rows = static_cast<uint32_t>((table.rows + span - 1) / span);
    return grid;
}

}  // namespace qorvin::bench
