#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorvin::bench {

struct BenchOptions {
    std::vector<std::string> databases;
    std::vector<uint64_t> rows;
    std::vector<uint32_t> columns;
    uint64_t sparseRows = 10000000;       // the table of the hourly grid; 0 for none
    std::optional<uint32_t> repetitions;  // else DefaultRepetitions
    bool markdown = false;
    std::string library;
    bool help = false;
};

// Raises std::invalid_argument with a message for the user.
BenchOptions ParseBenchOptions(int argc, char** argv);
std::string BenchUsage();

// Fewer runs of the largest tables: they take seconds each and vary little.
uint32_t DefaultRepetitions(uint64_t rows);
uint32_t RepetitionsFor(const BenchOptions& options, uint64_t rows);

}  // namespace qorvin::bench
