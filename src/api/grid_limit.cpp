#include "api/grid_limit.h"

#include <memory>

#include "values/value_vector.h"

namespace qorvin {

namespace {
// What the allocator adds to each block it hands out, at least.
constexpr uint64_t kAllocationOverhead = 16;
}  // namespace

uint64_t EstimatedGridBytes(uint64_t rows, uint64_t columns) {
    const uint64_t perRow = sizeof(std::unique_ptr<ValueVector>) + sizeof(ValueVector) +
                            2 * kAllocationOverhead + columns * sizeof(ValueCell);
    // Neither factor exceeds 2^32 cells' worth, so the product only overflows past 2^64 bytes.
    const long double bytes = static_cast<long double>(rows) * static_cast<long double>(perRow);
    return bytes >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

platform::MemoryBound GridMemoryLimit() {
    const platform::MemoryBound process = platform::ProcessMemory();
    return {process.bytes / kGridMemoryShareDivisor, process.setByCgroup};
}

}  // namespace qorvin
