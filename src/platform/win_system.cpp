// A first draft, enough to load and run the DLL under Wine; the full Windows forms replace it.
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform/system.h"
namespace qorvin::platform {
std::optional<std::string> CommonApplicationDataFolder() {
    const char* c = std::getenv("QORVIN_COMMON_APPDATA");
    if (c && *c)
        return std::string(c);
    return std::string("C:\\ProgramData");
}
uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}
WallClockTime Now() {
    return {static_cast<int64_t>(std::time(nullptr)), 0};
}
std::optional<std::tm> LocalCalendar(int64_t seconds) {
    time_t t = seconds;
    std::tm* r = std::localtime(&t);
    if (!r)
        return std::nullopt;
    return *r;
}
int64_t CalendarAsUtcSeconds(const std::tm& c) {
    std::tm x = c;
    return _mkgmtime(&x);
}
std::optional<int64_t> UtcCalendarSeconds(const std::tm& c) {
    std::tm x = c;
    return _mkgmtime(&x);
}
std::optional<std::tm> UtcCalendar(int64_t seconds) {
    time_t t = seconds;
    std::tm* r = std::gmtime(&t);
    if (!r)
        return std::nullopt;
    return *r;
}
std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}
void SetEnvironmentValue(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}
bool FillRandomBytes(unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(rand());
    return true;
}
MemoryBound ProcessMemory() {
    return {8ull << 30, false};
}
std::size_t FormatCalendar(char* buffer, std::size_t size, const char* format,
                           const std::tm& calendar) {
    if (!size)
        return 0;
    std::size_t l = std::strftime(buffer, size, format, &calendar);
    if (!l)
        buffer[0] = 0;
    return l;
}
std::optional<double> FindLeadingNumber(const char* text) {
    char* e = nullptr;
    double v = std::strtod(text, &e);
    if (e == text)
        return std::nullopt;
    return v;
}
}  // namespace qorvin::platform
