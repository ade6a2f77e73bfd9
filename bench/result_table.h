#pragma once

#include <ostream>

#include "bench_results.h"

namespace qorvin::bench {

// The results as a table, one line per grid read, followed by what the figures mean: aligned
// plain text, or Markdown to paste into bench/README.md as it is.
void PrintResults(std::ostream& out, const BenchResults& results, bool markdown);

}  // namespace qorvin::bench
