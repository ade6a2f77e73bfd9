#include "child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qorvin::bench {

namespace {

[[noreturn]] void RaiseSystemError(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The argument vector of execv, pointing into the arguments.
std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments) {
    static char program[] = "history_read_bench";
    std::vector<char*> argv = {program};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// In the child: standard output into the pipe, then this program anew.
[[noreturn]] void ExecSelf(char* const* argv, int pipeRead, int pipeWrite) {
    ::close(pipeRead);
    if (::dup2(pipeWrite, STDOUT_FILENO) < 0) {
        ::_exit(127);
    }
    ::close(pipeWrite);
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
}

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended with wait status " + std::to_string(status);
}

}  // namespace

ChildOutcome RunSelf(const std::vector<std::string>& arguments) {
    const std::vector<char*> argv = ArgumentVector(arguments);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        RaiseSystemError("pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        RaiseSystemError("fork");
    }
    if (child == 0) {
        ExecSelf(argv.data(), pipeEnds[0], pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    ChildOutcome outcome;
    outcome.output = ReadAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            RaiseSystemError("wait4");
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measurement " + arguments.at(1) + " " + arguments.at(3) +
                                 " " + DescribeStatus(status));
    }
    outcome.peakResidentMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return outcome;
}

}  // namespace qorvin::bench
