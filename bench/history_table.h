#pragma once

#include <cstdint>
#include <string>

namespace qorvin::bench {

// The continuous table that a measurement reads: `rows` rows, one a second from kFirstTime, the
// time column and `columns` float columns v1..vk. Every value is a function of its row number
// and column, so that each reader can check what it got without another query.
struct HistoryTable {
    // 2024-01-01 00:00:00 in UTC, the time zone the benchmark runs in: no summer time in the way.
    static constexpr int64_t kFirstTime = 1704067200;

    uint64_t rows = 0;
    uint32_t columns = 0;

    // "bench_<rows>_<columns>": one table per shape, shared by the configurations of a server.
    std::string Name() const;
    int64_t LastTime() const { return kFirstTime + static_cast<int64_t>(rows) - 1; }
};

inline constexpr char kTimeField[] = "TimeStamp";

// "v<column>", the column counted from 1.
std::string ValueColumn(uint32_t column);

// The value of row `row` (from 0) in column `column` (from 1). Quarters below 1000 are exact in
// a float, in a REAL of either database and in decimal text, so readers compare with ==.
float ValueAt(uint64_t row, uint32_t column);

}  // namespace qorvin::bench
