#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// File-system calls of the plug-in. Paths are UTF-8 byte strings.
namespace qorvin::platform {

// The separator of the paths that the plug-in makes. Windows reads "/" as one too; on Linux a
// backslash is an ordinary character of a file name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}
#else
inline constexpr char kPathSeparator = '/';
inline bool IsPathSeparator(char c) {
    return c == '/';
}
#endif

// The line end of the text files that the plug-in writes, its logs: CR LF on Windows.
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

// The length of the root at the start of a path, which a walk up its folders never goes above:
// "/" on Linux; a drive ("C:\", or "C:" for a drive's current folder) or a share
// ("\\server\share\") on Windows. 0 for a relative path.
std::size_t PathRootLength(const std::string& path);

// Whether a word, a connection's name, may be part of a file name: it must lead to no other
// folder and hold nothing that the file system refuses in a name ("/" on Linux; any of
// \ / : * ? " < > | and the control characters on Windows).
bool FitsInFileName(std::string_view word);

// True when a file or folder of that name exists (an existence test only).
bool PathExists(const std::string& path);

// Creates one folder whose parent exists, with exactly `mode` whatever the umask; true when it
// was created.
bool MakeFolder(const std::string& path, unsigned mode);

// Which file a path names, and its size: two paths, or a path and an open file, are the same file
// when device and inode agree.
struct FileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    bool SameFile(const FileStatus& other) const {
        return device == other.device && inode == other.inode;
    }
};
std::optional<FileStatus> StatusOf(const std::string& path);

bool RemoveFile(const std::string& path);
bool RenamePath(const std::string& from, const std::string& to);

// A file opened for appending, closed when the object goes. A missing file is created with
// exactly `newFileMode` whatever the umask, and given the owner and group of its folder where the
// process may set them (a process run as root creates the file as the folder's owner would). A
// path that is a symbolic link is followed under the rule of WriteFileAtomically.
class AppendFile {
  public:
    AppendFile(const std::string& path, unsigned newFileMode);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    // Appends all bytes or none: when the file system takes only part of them (a full disk),
    // that part is cut off again. True when all were written.
    bool Write(const char* data, std::size_t size);
    // The open file's identity, whatever its name is now.
    std::optional<FileStatus> Status() const;

  private:
    int descriptor_;
};

}  // namespace qorvin::platform

namespace qorvin::platform {

// Why ReadWholeFile gave nothing.
enum class ReadFailure {
    kNone,
    kMissing,         // nothing of that name
    kNotRegularFile,  // a folder, a pipe, a device or a socket
    kUnreadable,      // no permission, or a read error
};

// The content of a regular file, or nothing when it cannot be read, with the reason in
// `failure` when one is asked for. The file is opened without blocking and only read when it is
// a regular file, so that a pipe or a device at the path never holds the caller. At most
// `limit` bytes are read: a longer file gives its first `limit` bytes.
std::optional<std::string> ReadWholeFile(const std::string& path,
                                         std::size_t limit = static_cast<std::size_t>(-1),
                                         ReadFailure* failure = nullptr);

// What WriteFileAtomically does when a file already exists at the path.
enum class ExistingFile {
    kReplace,  // replace it (see below)
    kKeep,     // keep it and write nothing
};

// Writes the bytes to a temporary file in the same folder, flushes it to disk and then moves it
// to the path in one step, so that the path always names the old file or the whole new one,
// never a torn one. True when the bytes are at the path; false when the write failed (the old
// file is untouched) or, with kKeep, when a file was already there.
//
// `mode` is the widest mode the file may have, whatever the umask. A new file gets exactly
// that, and the owner and group of its folder where the process may set them. A replaced file
// keeps its owner and group (where the process may set them) and its permission bits within
// `mode`. A file the process may not write is not replaced. A path that is a symbolic link is
// followed, link by link, and the final target is replaced in its own folder, but only where
// every link and the target belong to the process's user or, for a process run as root, to the
// owner of the folder that holds the path: so that no one but that owner can lead a save to a
// file of someone else's.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode,
                         ExistingFile existing);

}  // namespace qorvin::platform
