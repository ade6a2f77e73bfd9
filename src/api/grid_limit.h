#pragma once

#include <cstdint>

#include "platform/system.h"

namespace qorvin {

// The share of the process's memory (ProcessMemory) that the result of one read may take.
inline constexpr uint64_t kGridMemoryShareDivisor = 4;

// The memory that a result of `rows` rows of `columns` cells takes, estimated from the sizes of
// its parts (a row's vector, its cells and the allocator's overhead of each row); strings in the
// cells come on top.
uint64_t EstimatedGridBytes(uint64_t rows, uint64_t columns);

// The most memory a result may take: a quarter of what the process may use, and whether a
// cgroup's limit set it.
platform::MemoryBound GridMemoryLimit();

}  // namespace qorvin
