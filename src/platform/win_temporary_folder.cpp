#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/temporary_folder.h"

namespace qorvin::platform {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

}  // namespace

std::optional<std::string> MakeTemporaryFolder(const std::string& prefix,
                                               const std::string& parent) {
    std::wstring base;
    if (parent.empty()) {
        wchar_t temporary[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
        if (length == 0 || length > MAX_PATH) {
            return std::nullopt;
        }
        base.assign(temporary, length);  // with its separator at the end
    } else {
        base = Wide(parent);
        if (base.back() != L'\\' && base.back() != L'/') {
            base += L'\\';
        }
    }
    // CreateDirectoryW fails on a name that exists, so a name taken by anyone else is skipped.
    const ULONGLONG seed = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 20);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t part[24];
        std::swprintf(part, sizeof part / sizeof part[0], L"%08llx",
                      (seed + attempt * 7919ULL) & 0xffffffffULL);
        const std::wstring path = base + Wide(prefix) + part;
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            return Narrow(path);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path root(Wide(path));
    std::error_code ignored;
    // DeleteFileW refuses a read-only file, which the walk makes writable first.
    for (fs::recursive_directory_iterator entry(root, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        SetFileAttributesW(entry->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::error_code failed;
    fs::remove_all(root, failed);
    return !failed && !fs::exists(root, ignored);
}

}  // namespace qorvin::platform
