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

// Gives a file that the process has just created the owner and group of its folder, where the
// process may set them: a file that root creates in a service's folder is the service's, and one
// that an ordinary user creates in a folder of a group of theirs is the group's. Failures leave
// the process's own user and group.
void TakeFolderOwner(int descriptor, const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return;
    }
    if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        const int ignored = ::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid);
        static_cast<void>(ignored);
    }
}

// Links followed at most, as the kernel follows them.
constexpr int kMaximumLinks = 40;

// The file that a save to a path replaces: the path itself or the end of its chain of links.
struct SaveTarget {
    std::string path;
    bool exists = false;
    struct stat status {};
};

// Whom the links of a save's path must belong to: the process's user or, for root, the owner of
// the folder that holds the path.
std::optional<uid_t> TrustedOwner(const std::string& path) {
    const uid_t user = ::geteuid();
    if (user != 0) {
        return user;
    }
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0) {
        return std::nullopt;
    }
    return folder.st_uid;
}

// Follows the links one by one; nothing when one of them or the file at their end belongs to
// someone untrusted, when they lead nowhere or too far, or when a step cannot be taken.
std::optional<SaveTarget> FindSaveTarget(const std::string& path) {
    SaveTarget target;
    target.path = path;
    std::optional<uid_t> trusted;
    for (int links = 0;; ++links) {
        if (::lstat(target.path.c_str(), &target.status) != 0) {
            if (errno == ENOENT && links == 0) {
                return target;
            }
            return std::nullopt;
        }
        if (links > 0 && target.status.st_uid != *trusted) {
            return std::nullopt;
        }
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = true;
            return target;
        }
        if (links == kMaximumLinks) {
            return std::nullopt;
        }
        if (!trusted) {
            trusted = TrustedOwner(path);
            if (!trusted || target.status.st_uid != *trusted) {
                return std::nullopt;
            }
        }
        std::string next(4096, '\0');
        const ssize_t length = ::readlink(target.path.c_str(), next.data(), next.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= next.size()) {
            return std::nullopt;
        }
        next.resize(static_cast<std::size_t>(length));
        target.path = next.front() == '/' ? next : FolderOf(target.path) + "/" + next;
    }
}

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

std::size_t PathRootLength(const std::string& path) {
    return !path.empty() && path.front() == '/' ? 1 : 0;
}

bool FitsInFileName(std::string_view word) {
    return word.find('/') == std::string_view::npos;
}

bool PathExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool MakeFolder(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        return false;
    }
    // mkdir takes the umask off the mode.
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::fchmod(folder.Get(), static_cast<mode_t>(mode));
    }
    return true;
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

namespace {

// Opens the file for appending, creating it when it is missing; -1 on failure.
int OpenForAppending(const std::string& path, unsigned newFileMode) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    // Someone may remove the file between the two opens; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        const int created = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        if (created >= 0) {
            TakeFolderOwner(created, FolderOf(path));
            ::fchmod(created, static_cast<mode_t>(newFileMode));
            return created;
        }
        if (errno != EEXIST) {
            return -1;
        }
        // A log that is a link is followed under the rule of a save: root must never append
        // to a file that the folder's owner leads the log to.
        const std::optional<SaveTarget> target = FindSaveTarget(path);
        if (!target) {
            return -1;
        }
        const int existing = ::open(target->path.c_str(), kFlags | O_NOFOLLOW);
        if (existing >= 0 || errno != ENOENT) {
            return existing;
        }
    }
    return -1;
}

}  // namespace

AppendFile::AppendFile(const std::string& path, unsigned newFileMode)
    : descriptor_(OpenForAppending(path, newFileMode)) {}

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

namespace {

// Whether the process may write the file that it is about to replace; opening it for writing
// asks the kernel, which knows every rule (modes, access lists, read-only mounts).
bool MayWrite(const SaveTarget& target) {
    if (!S_ISREG(target.status.st_mode)) {
        return false;
    }
    Descriptor file(
        ::open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    return file.Get() >= 0 && ::fstat(file.Get(), &status) == 0 &&
           status.st_dev == target.status.st_dev && status.st_ino == target.status.st_ino;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode,
                         ExistingFile existing) {
    SaveTarget target;
    if (existing == ExistingFile::kKeep) {
        // Whatever the name holds, a link that leads nowhere included, is kept.
        target.path = path;
        if (::lstat(path.c_str(), &target.status) == 0 || errno != ENOENT) {
            return false;
        }
    } else if (std::optional<SaveTarget> found = FindSaveTarget(path)) {
        target = std::move(*found);
        if (target.exists && !MayWrite(target)) {
            return false;
        }
    } else {
        return false;
    }
    const std::string folder = FolderOf(target.path);
    std::string temporary = folder + "/.qorvin-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        return false;
    }
    mode_t permissions = static_cast<mode_t>(mode) & 07777;
    if (target.exists) {
        permissions &= target.status.st_mode;
        if (::fchown(file.Get(), target.status.st_uid, target.status.st_gid) != 0) {
            const int ignored = ::fchown(file.Get(), static_cast<uid_t>(-1), target.status.st_gid);
            static_cast<void>(ignored);
        }
    } else {
        TakeFolderOwner(file.Get(), folder);
    }
    // After the owner: a change of owner may clear bits.
    const bool written = ::fchmod(file.Get(), permissions) == 0 &&
                         WriteAll(file.Get(), bytes.data(), bytes.size()) &&
                         ::fsync(file.Get()) == 0 && file.Close();
    bool placed = false;
    if (written && existing == ExistingFile::kKeep) {
        // link() never replaces: whoever made the file first wins.
        placed = ::link(temporary.c_str(), target.path.c_str()) == 0;
        ::unlink(temporary.c_str());
    } else if (written) {
        placed = ::rename(temporary.c_str(), target.path.c_str()) == 0;
    }
    if (!placed) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

}  // namespace qorvin::platform
