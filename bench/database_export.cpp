#include "database_export.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "best_of.h"

namespace qorvin::bench {

namespace {

std::string Required(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(variable) + " is not set");
    }
    return value;
}

// "YYYY-MM-DD hh:mm:ss" of the local time (the benchmark runs in UTC), a literal that both
// databases compare with their stored times as the plug-in's literals compare.
std::string TimeText(int64_t time) {
    const time_t moment = static_cast<time_t>(time);
    std::tm fields{};
    ::localtime_r(&moment, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// The range statement of (a) in plain SQL, without the ODBC escapes of its literals.
std::string RangeSelect(const HistoryGrid& grid, const PluginStatements& statements) {
    std::string columns = statements.quotedTime;
    for (const std::string& column : statements.quotedValueColumns) {
        columns += "," + column;
    }
    return "SELECT " + columns + " FROM " + statements.quotedTable + " WHERE " +
           statements.quotedTime + ">'" + TimeText(grid.start) + "' AND " + statements.quotedTime +
           "<='" + TimeText(grid.End()) + "' ORDER BY " + statements.quotedTime + " ASC";
}

// Runs the program with its standard output on /dev/null, or into `output` when one is given,
// and waits for it.
void Run(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipeEnds) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        const int target = output != nullptr ? pipeEnds[1] : ::open("/dev/null", O_WRONLY);
        if (target < 0 || ::dup2(target, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got > 0) {
                output->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(pipeEnds[0]);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed with wait status " +
                                 std::to_string(status));
    }
}

// The program that runs one statement of the database's own language, the statement last.
std::vector<std::string> ExportCommand(const DatabaseTarget& target, const std::string& select) {
    if (target.kind == DatabaseKind::kSqlite) {
        // Tests that run beside the benchmark's smoke test write to the same file: wait for
        // their locks as the ODBC data source does.
        return {"sqlite3",
                "-batch",
                "-readonly",
                "-cmd",
                ".timeout 10000",
                Required("QORVIN_TEST_DATABASE_FOLDER") + "/sqlite/qorvin_test.db",
                select};
    }
    ::setenv("PGPASSWORD", target.password.c_str(), 1);
    const char* bin = std::getenv("QORVIN_TEST_PG_BIN");
    const std::string psql = bin != nullptr && *bin != '\0' ? std::string(bin) + "/psql" : "psql";
    return {psql,
            "-X",
            "-q",
            "-h",
            "127.0.0.1",
            "-p",
            Required("QORVIN_TEST_PG_PORT"),
            "-U",
            target.userName,
            "-d",
            "qorvin_test",
            "-At",
            "-c",
            "COPY (" + select + ") TO STDOUT (FORMAT binary)"};
}

// The export's statement must select every row of the table, which a count with the same
// program tells.
void CheckRowCount(const DatabaseTarget& target, const std::string& select, uint64_t rows) {
    std::vector<std::string> count = ExportCommand(target, select);
    count.back() = "SELECT COUNT(*) FROM (" + select + ") AS r";
    std::string output;
    Run(count, &output);
    if (std::strtoull(output.c_str(), nullptr, 10) != rows) {
        throw std::runtime_error("the export's statement selects " + output + " rows, not " +
                                 std::to_string(rows) + ": " + select);
    }
}

}  // namespace

double TimedExport(const DatabaseTarget& target, const HistoryTable& table, const HistoryGrid& grid,
                   const PluginStatements& statements) {
    const std::string select = RangeSelect(grid, statements);
    CheckRowCount(target, select, table.rows);
    const std::vector<std::string> command = ExportCommand(target, select);
    const Clock::time_point start = Clock::now();
    Run(command);
    return SecondsSince(start);
}

std::string ExportDescription(DatabaseKind kind) {
    return kind == DatabaseKind::kSqlite
               ? "the sqlite3 shell printing the rows of the same SELECT (its default list mode)"
               : "psql running COPY (the same SELECT) TO STDOUT (FORMAT binary)";
}

}  // namespace qorvin::bench
