#include <windows.h>

#include <vector>

#include "platform/dll_runner.h"
#include "platform/process.h"
#include "platform/win_handle.h"
#include "platform/win_text.h"

namespace qorvin::platform {

namespace {

bool IsBlank(char character) {
    return character == ' ' || character == '\t';
}

// The short form of the path, which mostly has no blanks; the path itself where the volume
// keeps no short names.
std::wstring ShortFormOf(const std::wstring& path) {
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) {
        return path;
    }
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), size);
    return length == 0 || length >= size ? path : std::wstring(buffer.data(), length);
}

// rundll32.exe of the system folder, so that no program of that name elsewhere on the search
// path or in the current folder is started in its place.
std::optional<std::wstring> SystemRunner() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    return std::wstring(folder, length) + L"\\rundll32.exe";
}

}  // namespace

std::optional<std::string> RunnerCommandLine(const std::string& library, const std::string& entry,
                                             const std::string& argument) {
    const bool quoted = library.find_first_of(" \t") != std::string::npos;
    const std::string line =
        "rundll32.exe " + (quoted ? "\"" + library + "\"" : library) + "," + entry + " " + argument;
    if (line.size() >= kRunnerCommandLineBytes) {
        return std::nullopt;
    }
    return line;
}

RunnerRun RunEntryInRunner(const void* addressInLibrary, const std::string& entry,
                           const std::string& argument) {
    // The full path, long ones too, so that a path that does not fit is refused rather than cut.
    const std::optional<std::string> library = ModulePathOf(addressInLibrary);
    if (!library) {
        return RunnerRun::kNotStarted;
    }
    const std::optional<std::string> line =
        RunnerCommandLine(NarrowText(ShortFormOf(WideText(*library))), entry, argument);
    if (!line) {
        return RunnerRun::kTooLong;
    }
    const std::optional<std::wstring> runner = SystemRunner();
    if (!runner) {
        return RunnerRun::kNotStarted;
    }
    std::wstring commandLine = WideText(*line);  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(runner->c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return RunnerRun::kNotStarted;
    }
    const OwnedHandle processHandle(process.hProcess);
    const OwnedHandle threadHandle(process.hThread);
    WaitForSingleObject(processHandle.Get(), INFINITE);
    return RunnerRun::kEnded;
}

std::optional<std::string> TextAfterEntry(const std::string& commandLine,
                                          const std::string& entry) {
    for (std::string::size_type at = commandLine.find(entry); at != std::string::npos;
         at = commandLine.find(entry, at + 1)) {
        const std::string::size_type end = at + entry.size();
        const bool startsWord =
            at > 0 && (commandLine[at - 1] == ',' || IsBlank(commandLine[at - 1]));
        if (!startsWord) {
            continue;
        }
        if (end == commandLine.size()) {
            return std::string();
        }
        if (!IsBlank(commandLine[end])) {
            continue;
        }
        // The runner puts one blank before the argument; any further ones are the argument's.
        return commandLine.substr(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> RunnerArgument(const std::string& entry, const char* handed) {
    if (handed == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> after = TextAfterEntry(NarrowText(GetCommandLineW()), entry);
    if (!after) {
        return std::nullopt;
    }
    // The runner skips the blanks before the argument; the text of the line is compared without
    // them, in the code page the runner used.
    std::string::size_type first = 0;
    while (first < after->size() && IsBlank((*after)[first])) {
        ++first;
    }
    const std::wstring wide = WideText(after->substr(first));
    std::string ansi;
    if (!wide.empty()) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            return std::nullopt;
        }
        ansi.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                            size, nullptr, nullptr);
    }
    if (ansi != handed) {
        return std::nullopt;
    }
    return after;
}

}  // namespace qorvin::platform
