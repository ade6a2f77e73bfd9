#include <windows.h>

#include <cstdio>

#include "platform/temporary_folder.h"
#include "platform/win_text.h"

namespace qorvin::platform {

namespace {

std::wstring Wide(const std::string& text) {
    return WideText(text);
}

std::string Narrow(const std::wstring& wide) {
    return NarrowText(wide);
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

namespace {

// Removes what the folder holds and then the folder, depth first. A file that someone holds open
// is only marked for deletion and stays listed until it is closed, so each folder is listed
// once and the walk never waits for an entry to vanish (std::filesystem::remove_all does not end
// on such a tree under Wine).
bool RemoveFolder(const std::wstring& folder, int depth) {
    bool removed = true;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (isFolder && depth < 64) {
                removed = RemoveFolder(path, depth + 1) && removed;
            } else if (isFolder) {
                removed = false;
            } else {
                removed = DeleteFileW(path.c_str()) != 0 && removed;
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    return RemoveDirectoryW(folder.c_str()) != 0 && removed;
}

}  // namespace

bool RemoveTree(const std::string& path) {
    std::wstring root = Wide(path);
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
        root.pop_back();
    }
    SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    RemoveFolder(root, 0);
    return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace qorvin::platform
