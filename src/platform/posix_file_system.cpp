#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"

namespace qorvin::platform {

namespace {

// Writes every byte, going on after interruptions and partial writes.
bool WriteAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool PathExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

namespace {

FileStatus StatusFrom(const struct stat& status) {
    FileStatus result;
    result.device = static_cast<uint64_t>(status.st_dev);
    result.inode = static_cast<uint64_t>(status.st_ino);
    result.size = static_cast<int64_t>(status.st_size);
    return result;
}

}  // namespace

std::optional<FileStatus> StatusOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return StatusFrom(status);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

AppendFile::AppendFile(const std::string& path)
    : descriptor_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {}

AppendFile::~AppendFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool AppendFile::Write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor_, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done == size) {
        return true;
    }
    // Take the part back, unless someone else has appended behind it meanwhile: a torn record
    // would run into the next one.
    struct stat status {};
    const off_t end = ::lseek(descriptor_, 0, SEEK_CUR);
    if (done > 0 && end >= static_cast<off_t>(done) && ::fstat(descriptor_, &status) == 0 &&
        status.st_size == end) {
        if (::ftruncate(descriptor_, end - static_cast<off_t>(done)) != 0) {
            return false;
        }
    }
    return false;
}

std::optional<FileStatus> AppendFile::Status() const {
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
        return std::nullopt;
    }
    return StatusFrom(status);
}

}  // namespace qorvin::platform

namespace qorvin::platform {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return descriptor_; }
    bool Close() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor) == 0;
    }

  private:
    int descriptor_;
};

std::string FolderOf(const std::string& path) {
    const std::string::size_type separator = path.rfind('/');
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? std::string("/") : path.substr(0, separator);
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    const std::optional<std::string> status = ReadWholeFile("/proc/self/status");
    const std::string::size_type line = status ? status->find("\nUmask:") : std::string::npos;
    if (line == std::string::npos) {
        return 022;
    }
    return static_cast<mode_t>(std::strtoul(status->c_str() + line + 7, nullptr, 8));
}

// Makes the rename itself durable.
void SyncFolder(const std::string& folder) {
    Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.Get() >= 0) {
        ::fsync(handle.Get());
    }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit,
                                         ReadFailure* failure) {
    ReadFailure ignored = ReadFailure::kNone;
    ReadFailure& reason = failure != nullptr ? *failure : ignored;
    reason = ReadFailure::kNone;
    // O_NONBLOCK: opening a pipe that no one writes would otherwise wait for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        reason = errno == ENOENT || errno == ENOTDIR ? ReadFailure::kMissing
                 : errno == ENXIO                    ? ReadFailure::kNotRegularFile
                                                     : ReadFailure::kUnreadable;
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        reason = ReadFailure::kUnreadable;
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = ReadFailure::kNotRegularFile;
        return std::nullopt;
    }
    std::string content;
    char block[8192];
    while (content.size() < limit) {
        const std::size_t wanted = std::min(sizeof block, limit - content.size());
        const ssize_t got = ::read(file.Get(), block, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = ReadFailure::kUnreadable;
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(block, static_cast<std::size_t>(got));
    }
    return content;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned newFileMode,
                         ExistingFile existing) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && existing == ExistingFile::kKeep) {
        return false;
    }
    const std::string folder = FolderOf(path);
    std::string temporary = folder + "/.qorvin-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        return false;
    }
    const mode_t mode =
        exists ? (old.st_mode & 07777) : static_cast<mode_t>(newFileMode) & ~CurrentUmask();
    const bool written = ::fchmod(file.Get(), mode) == 0 &&
                         WriteAll(file.Get(), bytes.data(), bytes.size()) &&
                         ::fsync(file.Get()) == 0 && file.Close();
    bool placed = false;
    if (written && existing == ExistingFile::kKeep) {
        // link() never replaces: whoever made the file first wins.
        placed = ::link(temporary.c_str(), path.c_str()) == 0;
        ::unlink(temporary.c_str());
    } else if (written) {
        placed = ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    if (!placed) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

}  // namespace qorvin::platform
