#pragma once

#include <cstdint>

#include "history_table.h"

namespace qorvin::bench {

// A host's grid over a whole table, as the host asks for it: row i at start + i * step, from one
// second before the table's first row. The grid has as many rows as it takes to cover every row
// of the table, so each grid's reading fetches all of them.
struct HistoryGrid {
    int64_t start = 0;
    int64_t step = 1;
    uint32_t rows = 0;

    // The end of the plug-in's range statement: one step beyond the last grid time.
    int64_t End() const { return start + static_cast<int64_t>(rows) * step; }
    // The table row whose values grid row `row` holds by sample and hold; -1 for row 0, which
    // lies before the table.
    int64_t SourceRow(uint32_t row, const HistoryTable& table) const;
};

// With step 1 the grid has exactly one row per table row; with step 60 it has ceil(rows / 60),
// and its range ends less than a minute after the last table row, where there are no rows.
HistoryGrid GridOver(const HistoryTable& table, int64_t step);

}  // namespace qorvin::bench
