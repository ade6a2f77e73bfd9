// A first draft, enough to load and run the DLL under Wine; the full Windows forms replace it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/file_system.h"
namespace qorvin::platform {
bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool MakeFolder(const std::string& path, unsigned) {
    return CreateDirectoryA(path.c_str(), nullptr);
}
std::optional<FileStatus> StatusOf(const std::string& path) {
    if (!PathExists(path))
        return std::nullopt;
    return FileStatus{};
}
bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str());
}
bool RenamePath(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}
AppendFile::AppendFile(const std::string& path, unsigned)
    : descriptor_(_open(path.c_str(), _O_APPEND | _O_BINARY | _O_CREAT | _O_WRONLY, 0600)) {}
AppendFile::~AppendFile() {
    if (descriptor_ >= 0)
        _close(descriptor_);
}
bool AppendFile::Write(const char* d, std::size_t n) {
    return _write(descriptor_, d, static_cast<unsigned>(n)) == static_cast<int>(n);
}
std::optional<FileStatus> AppendFile::Status() const {
    return FileStatus{};
}
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit,
                                         ReadFailure* failure) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (failure)
            *failure = PathExists(path) ? ReadFailure::kUnreadable : ReadFailure::kMissing;
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    std::string r = s.str();
    if (r.size() > limit)
        r.resize(limit);
    if (failure)
        *failure = ReadFailure::kNone;
    return r;
}
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned,
                         ExistingFile existing) {
    if (existing == ExistingFile::kKeep && PathExists(path))
        return false;
    std::string t = path + ".tmp";
    {
        std::ofstream o(t, std::ios::binary);
        o << bytes;
        if (!o)
            return false;
    }
    return MoveFileExA(t.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}
}  // namespace qorvin::platform
