#pragma once

#include "bench_options.h"
#include "bench_results.h"

namespace qorvin::bench {

// Runs every measurement of the options, each in a child process, with the connections'
// configuration files in the plug-in's data folder (QORVIN_COMMON_APPDATA, set by the caller).
// Progress goes to the standard error. Raises std::runtime_error when a measurement fails.
BenchResults RunBenchmark(const BenchOptions& options);

}  // namespace qorvin::bench
