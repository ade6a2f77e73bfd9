#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace qorvin::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The least of `repetitions` runs' seconds; each run measures itself and returns its seconds,
// so that it can leave its untimed parts out. The least is the run with the fewest
// disturbances from the rest of the machine.
template <typename Run>
double BestOf(uint32_t repetitions, Run run) {
    double best = std::numeric_limits<double>::infinity();
    for (uint32_t repetition = 0; repetition < repetitions; ++repetition) {
        best = std::min(best, run());
    }
    return best;
}

}  // namespace qorvin::bench
