#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// File-system calls of the plug-in. Paths are UTF-8 byte strings.
namespace qorvin::platform {

// True when a file or folder of that name exists (an existence test only).
bool PathExists(const std::string& path);

// Creates one folder whose parent exists; true when it was created.
bool MakeFolder(const std::string& path);

// The size in bytes of the file, or nothing when it cannot be read (for instance it is missing).
std::optional<int64_t> FileSize(const std::string& path);

bool RemoveFile(const std::string& path);
bool RenamePath(const std::string& from, const std::string& to);

// A file opened for appending, created when missing, closed when the object goes.
class AppendFile {
  public:
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    // Writes all bytes, or as many as the file system takes; true when all were written.
    bool Write(const char* data, std::size_t size);

  private:
    int descriptor_;
};

}  // namespace qorvin::platform
