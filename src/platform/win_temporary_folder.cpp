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

// Removes what the folder holds, then the folder. Each entry is tried once: a file that is still
// open elsewhere (a log the plug-in holds) is only marked for deletion by Windows and keeps its
// folder from going until it is closed, so trying again could wait without end.
bool RemoveFolderTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring entry = folder + L"\\" + name;
            SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (isFolder) {
                RemoveFolderTree(entry);
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveDirectoryW(entry.c_str());  // a link to a folder: the link only
            } else {
                DeleteFileW(entry.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(folder.c_str()) != 0;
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
    std::wstring folder = Wide(path);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    RemoveFolderTree(folder);
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace qorvin::platform
