#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/win_handle.h"
#include "platform/win_text.h"

// Every file is opened with FILE_SHARE_DELETE besides reading and writing, so that a log that
// someone holds open can still be moved aside. Reparse points (symbolic links, junctions) are
// never followed by an append or a save and never replaced: making a symbolic link takes a
// privilege, but a junction can be made by anyone who may write the folder, and the Linux rule
// of whose links to trust has no owner to ask here. Reads follow them, as the system does.
namespace qorvin::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The int of the class members holds a HANDLE: the system's handles fit in 32 bits, so that 32-
// and 64-bit processes can share them (HandleToLong), and INVALID_HANDLE_VALUE becomes -1.
int HandleNumber(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(::HandleToLong(handle));
}

HANDLE NumberHandle(int number) {
    return number < 0 ? INVALID_HANDLE_VALUE : ::LongToHandle(number);
}

// The access list of a file or folder made with an owner-only mode (the credential key's):
// full access for the user who makes it, SYSTEM and the Administrators, nothing inherited from
// the folder and, for a folder, the same handed down to what is made in it.
class OwnerOnlySecurity {
  public:
    explicit OwnerOnlySecurity(bool folder) {
        const std::optional<std::wstring> user = UserSid();
        if (!user) {
            return;
        }
        const std::wstring inherit = folder ? L"OICI" : L"";
        const std::wstring text = L"D:P(A;" + inherit + L";FA;;;" + *user + L")(A;" + inherit +
                                  L";FA;;;SY)(A;" + inherit + L";FA;;;BA)";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr)) {
            descriptor_ = descriptor;
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor_;
            attributes_.bInheritHandle = FALSE;
        }
    }
    ~OwnerOnlySecurity() {
        if (descriptor_ != nullptr) {
            ::LocalFree(descriptor_);
        }
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    bool IsReady() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

  private:
    // The SID of the process's user, as text.
    static std::optional<std::wstring> UserSid() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return std::nullopt;
        }
        const OwnedHandle held(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        wchar_t* text = nullptr;
        if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
            !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                      &text)) {
            return std::nullopt;
        }
        std::wstring sid(text);
        ::LocalFree(text);
        return sid;
    }

    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

bool IsOwnerOnly(unsigned mode) {
    return (mode & 077) == 0;
}

// The security a new file or folder of that mode gets: nothing (the folder's inherited list)
// unless the mode is owner-only; false when an owner-only list cannot be made, so that no such
// file is ever made open to others.
bool PrepareSecurity(std::optional<OwnerOnlySecurity>& security, unsigned mode, bool folder,
                     SECURITY_ATTRIBUTES*& attributes) {
    attributes = nullptr;
    if (!IsOwnerOnly(mode)) {
        return true;
    }
    security.emplace(folder);
    if (!security->IsReady()) {
        return false;
    }
    attributes = security->Attributes();
    return true;
}

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(WideText(path).c_str());
}

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE;
}

FileStatus StatusFrom(const BY_HANDLE_FILE_INFORMATION& information) {
    FileStatus status;
    status.device = information.dwVolumeSerialNumber;
    status.inode =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    status.size = static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow);
    return status;
}

std::optional<FileStatus> StatusOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    return StatusFrom(information);
}

// Writes every byte, going on after partial writes.
bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, part, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::size_t PathRootLength(const std::string& path) {
    const auto separator = [&path](std::size_t at) {
        return at < path.size() && IsPathSeparator(path[at]);
    };
    if (separator(0) && separator(1)) {
        // \\server\share\ (and \\?\ or \\.\ with the next part): the share's root.
        std::size_t at = 2;
        for (int part = 0; part < 2; ++part) {
            while (at < path.size() && !separator(at)) {
                ++at;
            }
            if (part == 0 && at < path.size()) {
                ++at;
            }
        }
        return std::min(path.size(), at + 1);
    }
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return separator(2) ? 3 : 2;
    }
    return separator(0) ? 1 : 0;
}

bool FitsInFileName(std::string_view word) {
    for (const char c : word) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool PathExists(const std::string& path) {
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFolder(const std::string& path, unsigned mode) {
    std::optional<OwnerOnlySecurity> security;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    return PrepareSecurity(security, mode, true, attributes) &&
           ::CreateDirectoryW(WideText(path).c_str(), attributes) != 0;
}

std::optional<FileStatus> StatusOf(const std::string& path) {
    // No access but the attributes, and FILE_FLAG_BACKUP_SEMANTICS so that folders open too.
    OwnedHandle file(::CreateFileW(WideText(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsValid()) {
        return std::nullopt;
    }
    // A file removed while someone holds it open keeps its name until the last handle goes, and
    // Wine even opens it again; it is no longer the file of that name.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        return std::nullopt;
    }
    return StatusOfHandle(file.Get());
}

bool RemoveFile(const std::string& path) {
    return ::DeleteFileW(WideText(path).c_str()) != 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    return ::MoveFileExW(WideText(from).c_str(), WideText(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
           0;
}

namespace {

// Opens the file for appending, creating it when it is missing; INVALID_HANDLE_VALUE on failure.
// The handle may also write anywhere, so that a part of a record can be taken back; every write
// goes to the end through the offset that means "the end of the file".
HANDLE OpenForAppending(const std::string& path, unsigned newFileMode) {
    std::optional<OwnerOnlySecurity> security;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (!PrepareSecurity(security, newFileMode, false, attributes)) {
        return INVALID_HANDLE_VALUE;
    }
    OwnedHandle file(::CreateFileW(WideText(path).c_str(),
                                   FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                                   kShareAll, attributes, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsValid()) {
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return INVALID_HANDLE_VALUE;
    }
    return file.Release();
}

}  // namespace

AppendFile::AppendFile(const std::string& path, unsigned newFileMode)
    : descriptor_(HandleNumber(OpenForAppending(path, newFileMode))) {}

AppendFile::~AppendFile() {
    if (descriptor_ >= 0) {
        ::CloseHandle(NumberHandle(descriptor_));
    }
}

bool AppendFile::Write(const char* data, std::size_t size) {
    const HANDLE file = NumberHandle(descriptor_);
    std::size_t done = 0;
    while (done < size) {
        // Both offsets all ones: at the end of the file in one step, whoever else appends.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data + done, part, &written, &atEnd) || written == 0) {
            break;
        }
        done += written;
    }
    if (done == size) {
        return true;
    }
    // Take the part back, unless someone else has appended behind it meanwhile: a torn record
    // would run into the next one. The file pointer stands after the last write.
    LARGE_INTEGER end{};
    LARGE_INTEGER length{};
    const LARGE_INTEGER still{};
    if (done > 0 && ::SetFilePointerEx(file, still, &end, FILE_CURRENT) &&
        ::GetFileSizeEx(file, &length) && length.QuadPart == end.QuadPart &&
        end.QuadPart >= static_cast<LONGLONG>(done)) {
        LARGE_INTEGER cut{};
        cut.QuadPart = end.QuadPart - static_cast<LONGLONG>(done);
        if (::SetFilePointerEx(file, cut, nullptr, FILE_BEGIN)) {
            ::SetEndOfFile(file);
        }
    }
    return false;
}

std::optional<FileStatus> AppendFile::Status() const {
    if (descriptor_ < 0) {
        return std::nullopt;
    }
    return StatusOfHandle(NumberHandle(descriptor_));
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit,
                                         ReadFailure* failure) {
    ReadFailure ignored = ReadFailure::kNone;
    ReadFailure& reason = failure != nullptr ? *failure : ignored;
    reason = ReadFailure::kNone;
    OwnedHandle file(::CreateFileW(WideText(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = AttributesOf(path);
        reason =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                ? ReadFailure::kNotRegularFile
            : error == ERROR_PIPE_BUSY ? ReadFailure::kNotRegularFile
            : IsMissingError(error)    ? ReadFailure::kMissing
                                       : ReadFailure::kUnreadable;
        return std::nullopt;
    }
    // A pipe, a console or another device would hold the reader; only disk files are read.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        reason = ReadFailure::kNotRegularFile;
        return std::nullopt;
    }
    std::string content;
    char block[8192];
    while (content.size() < limit) {
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof block, limit - content.size()));
        DWORD got = 0;
        if (!::ReadFile(file.Get(), block, wanted, &got, nullptr)) {
            reason = ReadFailure::kUnreadable;
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(block, got);
    }
    return content;
}

namespace {

// Whether the file at the path may be replaced: a disk file that the process may write, not a
// link, not a folder, not read-only.
bool MayReplace(const std::string& path, DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                       FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    OwnedHandle file(::CreateFileW(WideText(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.IsValid() && ::GetFileType(file.Get()) == FILE_TYPE_DISK;
}

// A name for the temporary file beside the target that no one else picks.
std::optional<std::string> TemporaryName(const std::string& folder) {
    unsigned char random[8];
    if (!FillRandomBytes(random, sizeof random)) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = folder;
    if (!name.empty() && !IsPathSeparator(name.back())) {
        name.push_back(kPathSeparator);
    }
    name += ".qorvin-";
    for (const unsigned char byte : random) {
        name.push_back(kDigits[byte >> 4]);
        name.push_back(kDigits[byte & 15]);
    }
    return name;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode,
                         ExistingFile existing) {
    const DWORD attributes = AttributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // With kKeep, whatever the name holds is kept.
        if (existing == ExistingFile::kKeep || !MayReplace(path, attributes)) {
            return false;
        }
    } else if (!IsMissingError(::GetLastError())) {
        return false;
    }
    const std::optional<std::string> temporary = TemporaryName(FolderOf(path));
    std::optional<OwnerOnlySecurity> security;
    SECURITY_ATTRIBUTES* newSecurity = nullptr;
    if (!temporary || !PrepareSecurity(security, mode, false, newSecurity)) {
        return false;
    }
    const std::wstring wideTemporary = WideText(*temporary);
    {
        OwnedHandle file(::CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, kShareAll, newSecurity,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            return false;
        }
        const bool written = WriteAll(file.Get(), bytes.data(), bytes.size()) &&
                             ::FlushFileBuffers(file.Get()) && file.Close();
        if (!written) {
            file.Close();
            ::DeleteFileW(wideTemporary.c_str());
            return false;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces: whoever made the file first
    // wins.
    const DWORD flags = MOVEFILE_WRITE_THROUGH |
                        (existing == ExistingFile::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(wideTemporary.c_str(), WideText(path).c_str(), flags)) {
        ::DeleteFileW(wideTemporary.c_str());
        return false;
    }
    return true;
}

}  // namespace qorvin::platform
