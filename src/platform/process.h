#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Starting and waiting for other programs, and finding the files of this one.
namespace qorvin::platform {

// Starts the program (a path, never looked up and never given to a shell) with these
// arguments, the caller's environment and current folder, and only the standard input, output
// and error of the caller; then waits for it to end, however long that takes, also when a
// signal interrupts the wait. False when it could not be started.
bool RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments);

// The program's arguments as UTF-8 texts, its name first. On Linux they are argv's bytes; on
// Windows argv holds the ANSI code page's reading of the command line, which loses most
// characters, so they are read again from the UTF-16 command line.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The path of the shared library or program that holds the address, or nothing.
std::optional<std::string> ModulePathOf(const void* address);

// How many times the process has been forked off from the one that loaded the plug-in: 0 in
// that process, one more in each child made with fork. What a process held before a fork (a
// database connection's socket, a thread) is shared with or missing in the child, so state kept
// across the fork is told apart by this number. Counting starts at the first call.
uint64_t ForkGeneration();

// Keeps the shared library that holds the address loaded until the process ends, so that threads
// that may still run its code (a driver call nobody waits for any more) never lose it to an
// unload. Calls after the first change nothing; a failure leaves the library as it was.
void PinModuleOf(const void* address) noexcept;

// The folder part of a path: everything before its last "/" ("/" for a file at the root, "."
// for a bare name).
std::string FolderOf(const std::string& path);

// A shared module opened with dlopen, closed when the object goes.
class SharedModule {
  public:
    // Opens the module at the path; IsOpen() tells whether it could be loaded, Error() why not.
    explicit SharedModule(const std::string& path);
    ~SharedModule();
    SharedModule(const SharedModule&) = delete;
    SharedModule& operator=(const SharedModule&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The address of an exported symbol, or null.
    void* Find(const char* name) const;

  private:
    void* handle_;
    std::string error_;
};

}  // namespace qorvin::platform
