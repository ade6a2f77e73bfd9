// A first draft, enough to load and run the DLL under Wine; the full Windows forms replace it.
#include <windows.h>

#include "platform/process.h"
namespace qorvin::platform {
bool RunProgramAndWait(const std::string&, const std::vector<std::string>&) {
    return false;
}
std::optional<std::string> ModulePathOf(const void* address) {
    HMODULE m = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &m))
        return std::nullopt;
    char b[1024];
    DWORD n = GetModuleFileNameA(m, b, sizeof b);
    return std::string(b, n);
}
uint64_t ForkGeneration() {
    return 0;
}
void PinModuleOf(const void*) noexcept {}
std::string FolderOf(const std::string& path) {
    auto s = path.find_last_of("\\/");
    return s == std::string::npos ? "." : path.substr(0, s);
}
SharedModule::SharedModule(const std::string& path) : handle_(LoadLibraryA(path.c_str())) {
    if (!handle_)
        error_ = "cannot load";
}
SharedModule::~SharedModule() {
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}
void* SharedModule::Find(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
}  // namespace qorvin::platform
