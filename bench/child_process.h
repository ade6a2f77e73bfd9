#pragma once

#include <string>
#include <vector>

namespace qorvin::bench {

struct ChildOutcome {
    std::string output;  // what the child wrote to its standard output
    double peakResidentMiB = 0;
};

// Runs this program again with the arguments, in a process of its own, and waits for it. The
// child's standard error is this process's. Its peak resident memory is the ru_maxrss that
// wait4 reports for it: this process touches no database, so the little memory the child
// shares with it at the fork is far below what the child reaches after exec. Raises
// std::runtime_error when the child cannot be run or does not exit with status 0.
ChildOutcome RunSelf(const std::vector<std::string>& arguments);

}  // namespace qorvin::bench
