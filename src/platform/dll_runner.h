#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Calling an entry of this library in a process of its own, through the system's DLL runner
// (rundll32.exe), and finding the entry's argument again inside that process. Windows only.
namespace qorvin::platform {

// The runner's command line must fit into this many bytes with its terminating zero.
inline constexpr std::size_t kRunnerCommandLineBytes = 1024;

// "rundll32.exe LIBRARY,ENTRY ARGUMENT" in UTF-8. The runner takes the library's path up to the
// first blank, so a path that holds one is put in quotes; nothing when the line does not fit.
std::optional<std::string> RunnerCommandLine(const std::string& library, const std::string& entry,
                                             const std::string& argument);

enum class RunnerRun { kEnded, kNotStarted, kTooLong };

// Runs the entry of the library that holds the address in the system folder's rundll32.exe, with
// the library's short path, and waits for the runner to end however long that takes. Nothing is
// started when the command line would not fit (kTooLong) or the library's path is unknown.
RunnerRun RunEntryInRunner(const void* addressInLibrary, const std::string& entry,
                           const std::string& argument);

// What follows the entry's name and one blank on a runner's command line (UTF-8), so that an
// argument's own leading blanks stay; nothing when the line names no such entry.
std::optional<std::string> TextAfterEntry(const std::string& commandLine, const std::string& entry);

// The runner hands its entry the argument in the ANSI code page, where a character the code page
// lacks becomes another. This is the argument taken from the process's own UTF-16 command line
// instead, in UTF-8, when the runner's text `handed` is that argument; nothing otherwise (the
// entry was called in another way).
std::optional<std::string> RunnerArgument(const std::string& entry, const char* handed);

}  // namespace qorvin::platform
