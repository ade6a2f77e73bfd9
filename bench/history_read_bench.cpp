// Measures history reads of continuous tables: how fast ODBC itself delivers the rows of the
// plug-in's range statement, and how fast the plug-in turns them into a host's grid, on SQLite
// and PostgreSQL. bench/README.md tells what each figure means.
#include <stdlib.h>
#include <time.h>

#include <iostream>
#include <stdexcept>

#include "bench_options.h"
#include "child_modes.h"
#include "child_request.h"
#include "measurement_plan.h"
#include "result_table.h"
#include "scratch_folder.h"

namespace {

int RunParent(int argc, char** argv) {
    const qorvin::bench::BenchOptions options = qorvin::bench::ParseBenchOptions(argc, argv);
    if (options.help) {
        std::cout << qorvin::bench::BenchUsage();
        return 0;
    }
    const qorvin::bench::ScratchDataFolder dataFolder;
    const qorvin::bench::BenchResults results = qorvin::bench::RunBenchmark(options);
    qorvin::bench::PrintResults(std::cout, results, options.markdown);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The tables hold local times, and UTC has no summer time to skip or repeat an hour of
    // them. The children inherit it.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    try {
        if (qorvin::bench::IsChildCommandLine(argc, argv)) {
            qorvin::bench::RunChildMode(qorvin::bench::ParseChildCommandLine(argc, argv));
            return 0;
        }
        return RunParent(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::cerr << "history_read_bench: " << error.what() << "\n" << qorvin::bench::BenchUsage();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "history_read_bench: " << error.what() << "\n";
        return 1;
    }
}
