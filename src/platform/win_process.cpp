/*
 * Starts child programs and waits for them, finds and loads modules, and turns the system's wide
 * text into the program's narrow strings and back. A child start builds one quoted line, copies
 * the standard handles into a temporary object and keeps that object alive across the start call.
 * Module paths go from an address to a module handle and then through a growing buffer. Failures
 * come back as an empty optional, false, null or a stored error text, not as exceptions of this
 * code. Apart from one process-wide pin flag, the functions share no state.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/win_handle.h"
#include "platform/win_text.h"

namespace qorvin::platform {

namespace {

// The standard handles that a child gets, as inheritable copies, and the attribute list that
// lets it inherit those and no other handle of the process.
class StandardHandles {
  public:
    // Ends in one of two states: attributes_ set, with a list naming the copies, or attributes_
    // null, which makes Prepare refuse inheritance. A stream the process lacks is skipped, so with
    // only output and error present list_ holds two handles and copies_[0] stays null.
    StandardHandles() {
        const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int index = 0; index < 3; ++index) {
            const HANDLE own = ::GetStdHandle(kinds[index]);
            HANDLE copy = nullptr;
            if (own != nullptr && own != INVALID_HANDLE_VALUE &&
                ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS)) {
                copies_[index] = copy;
                list_.push_back(copy);
            }
        }
        // The first call, without a buffer, only reports the size needed; it fails by design, so
        // its result is not checked.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        attributes_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        // The handle list must name at least one handle, so a process without standard streams
        // takes this path too.
        if (list_.empty() || size == 0 ||
            !::InitializeProcThreadAttributeList(attributes_, 1, 0, &size)) {
            attributes_ = nullptr;
            return;
        }
        // The attribute list keeps a pointer to the array in list_, not a copy, so list_ must not
        // change or go before the child has been created.
        if (!::UpdateProcThreadAttribute(attributes_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         list_.data(), list_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            ::DeleteProcThreadAttributeList(attributes_);
            // Null keeps the destructor from deleting the attribute list a second time.
            attributes_ = nullptr;
        }
    }
    ~StandardHandles() {
        if (attributes_ != nullptr) {
            ::DeleteProcThreadAttributeList(attributes_);
        }
        for (const HANDLE copy : list_) {
            ::CloseHandle(copy);
        }
    }
    // A copy would close the same handles twice and point into the other object's storage.
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    // Fills the start-up information; true when the child inherits the copies.
    bool Prepare(STARTUPINFOEXW& startup) const {
        startup.StartupInfo.cb = sizeof startup;
        if (attributes_ == nullptr) {
            return false;
        }
        startup.lpAttributeList = attributes_;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = copies_[0];
        startup.StartupInfo.hStdOutput = copies_[1];
        startup.StartupInfo.hStdError = copies_[2];
        return true;
    }

  private:
    HANDLE copies_[3] = {nullptr, nullptr, nullptr};
    std::vector<HANDLE> list_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

// The path of a module, however long it is.
std::optional<std::string> ModuleFileName(HMODULE module) {
    // A result that fills the buffer means the path was cut. A path of 300 characters fails at 260
    // and fits at 520; the last try is 33280, since the next doubling passes the limit of 65536.
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= 65536) {
        const DWORD length =
            ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            return NarrowText(std::wstring_view(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

// The system's text for an error code, without its line end.
std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in text,
    // hence the cast of &text; LocalFree gives it back. An unknown code leaves the message empty.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        message = NarrowText(std::wstring_view(text, length));
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

// Splits the wide command line again, because argv is in the ANSI code page and loses characters
// that page lacks. If the split fails or its count differs from argc, argv is used as it stands.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) {
            LocalFree(wide);
        }
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int at = 0; at < count; ++at) {
        arguments.push_back(NarrowText(wide[at]));
    }
    // The pointers and the strings are one block, so a single LocalFree releases them all.
    LocalFree(wide);
    return arguments;
}

// True means that the program started and has ended, whatever its exit code; false means that it
// could not be started.
bool RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments) {
    const std::wstring application = WideText(program);
    std::wstring line;
    // By convention the first word of the line is the program itself, so the arguments start at
    // the child's argv[1].
    AppendCommandWord(line, application);
    for (const std::string& argument : arguments) {
        AppendCommandWord(line, WideText(argument));
    }
    // Must outlive the CreateProcessW call, which reads the attribute list and the copies through
    // startup.
    const StandardHandles handles;
    STARTUPINFOEXW startup{};
    const bool inherit = handles.Prepare(startup);
    PROCESS_INFORMATION process{};
    // The application name is the path itself: nothing is looked up, and no shell reads the line.
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr,
                          inherit ? TRUE : FALSE, inherit ? EXTENDED_STARTUPINFO_PRESENT : 0,
                          nullptr, nullptr, &startup.StartupInfo, &process)) {
        return false;
    }
    const OwnedHandle processHandle(process.hProcess);
    const OwnedHandle threadHandle(process.hThread);
    ::WaitForSingleObject(processHandle.Get(), INFINITE);
    return true;
}

// The address may be that of any function or static object in the module. The reference count is
// left alone, so there is nothing to release afterwards.
std::optional<std::string> ModulePathOf(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return std::nullopt;
    }
    return ModuleFileName(module);
}

uint64_t ForkGeneration() {
    // Windows has no fork: every process starts with nothing of another's.
    return 0;
}

// Keeps the module loaded until the process ends, however often FreeLibrary is called. The flag is
// one for the process, not one per address: the first call alone pins, and later ones return at
// once.
void PinModuleOf(const void* address) noexcept {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) {
        return;
    }
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(address), &module);
}

// Cuts at the last separator but never into the root: "C:\logs\a.txt" gives "C:\logs", "C:\a.txt"
// gives "C:\" and a plain "a.txt" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t root = PathRootLength(path);
    std::size_t separator = path.size();
    while (separator > root && !IsPathSeparator(path[separator - 1])) {
        --separator;
    }
    if (separator <= root) {
        return root > 0 ? path.substr(0, root) : std::string(".");
    }
    return path.substr(0, separator - 1 > root ? separator - 1 : root);
}

SharedModule::SharedModule(const std::string& path) : handle_(nullptr) {
    // The module's own folder first for the libraries it needs, as dlopen finds them by its
    // run path.
    const std::wstring widePath = WideText(path);
    // The flag is meant for full paths, and its effect on a relative one is undefined, so a path
    // without a root is loaded by the usual search order.
    const DWORD flags = PathRootLength(path) > 0 ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    handle_ = ::LoadLibraryExW(widePath.c_str(), nullptr, flags);
    if (handle_ == nullptr) {
        // Read before any other call can overwrite it. The text then looks like "x.dll: The
        // specified module could not be found (error 126)".
        const DWORD error = ::GetLastError();
        error_ = path + ": " + ErrorText(error) + " (error " + std::to_string(error) + ")";
    }
}

// Unloading makes addresses obtained from Find invalid, unless something else still holds the
// module.
SharedModule::~SharedModule() {
    if (handle_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

// Null both when the load failed and when the module exports no such name.
void* SharedModule::Find(const char* name) const {
    return handle_ != nullptr
               ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
               : nullptr;
}

}  // namespace qorvin::platform
