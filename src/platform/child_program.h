#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Another program run to its end with its standard streams in the caller's hands, as a user at
// a prompt runs it and reads what it writes.
namespace qorvin::platform {

// Changes to the caller's environment for the program: each name set to its value, or unset
// where the value is empty.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

struct CapturedRun {
    // Nothing when the program could not be started or did not exit by itself (a signal).
    std::optional<int> exitStatus;
    std::string out;
    std::string err;
};

// Starts the program (a path, never looked up and never given to a shell) with the arguments,
// in the caller's environment changed by `changes`, with `input` on its standard input through
// a pipe that is closed after it, and with its standard output and error collected; then waits
// for it to end. The program gets no terminal or console of the caller's (a POSIX program runs
// in a session of its own) and no other handle of the caller's. A program that stops reading
// early loses the rest of its input; the caller goes on.
CapturedRun RunCapturing(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentChanges& changes, const std::string& input);

// The operating system's identifier of this process.
uint32_t CurrentProcessId();

}  // namespace qorvin::platform
