#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/cgroup_memory.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace qorvin::platform {

namespace {
constexpr const char* kCommonDataVariable = "QORVIN_COMMON_APPDATA";
constexpr const char* kDefaultCommonDataFolder = "/var/lib";
}  // namespace

std::optional<std::string> CommonApplicationDataFolder() {
    const char* configured = std::getenv(kCommonDataVariable);
    if (configured != nullptr && *configured != '\0') {
        return std::string(configured);
    }
    return std::string(kDefaultCommonDataFolder);
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::gettid());
}

WallClockTime Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec / 1000000)};
}

std::optional<std::tm> LocalCalendar(int64_t seconds) {
    const time_t moment = static_cast<time_t>(seconds);
    std::tm calendar{};
    if (::localtime_r(&moment, &calendar) == nullptr) {
        return std::nullopt;
    }
    return calendar;
}

int64_t CalendarAsUtcSeconds(const std::tm& calendar) {
    std::tm copy = calendar;
    return static_cast<int64_t>(::timegm(&copy));
}

std::optional<int64_t> UtcCalendarSeconds(const std::tm& calendar) {
    std::tm copy = calendar;
    // -1 is also the second before the epoch; only errno tells the failure apart.
    errno = 0;
    const time_t seconds = ::timegm(&copy);
    if (seconds == static_cast<time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

std::optional<std::tm> UtcCalendar(int64_t seconds) {
    const time_t moment = static_cast<time_t>(seconds);
    std::tm calendar{};
    if (::gmtime_r(&moment, &calendar) == nullptr) {
        return std::nullopt;
    }
    return calendar;
}

}  // namespace qorvin::platform

#include <sys/random.h>

#include <cerrno>

namespace qorvin::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void SetEnvironmentValue(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void RemoveEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}

bool FillRandomBytes(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(buffer, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace qorvin::platform

#include <locale.h>

namespace qorvin::platform {

// Calendar fields of years far from now must still convert, which a 32-bit time_t cannot do.
static_assert(sizeof(time_t) >= sizeof(int64_t), "time_t must hold 64-bit seconds");

std::size_t FormatCalendar(char* buffer, std::size_t size, const char* format,
                           const std::tm& calendar) {
    if (size == 0) {
        return 0;
    }
    const std::size_t length = ::strftime(buffer, size, format, &calendar);
    if (length == 0) {
        // strftime leaves the buffer undefined when the text does not fit.
        buffer[0] = '\0';
    }
    return length;
}

std::optional<double> FindLeadingNumber(const char* text) {
    // A host may run with a locale whose decimal point is ',', while database texts use '.'.
    // glibc hands out its built-in C locale for "C", so this neither allocates nor fails.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = ::strtod_l(text, &end, cLocale);
    if (end == text) {
        return std::nullopt;
    }
    return value;
}

namespace {

// Reading the cgroup's files takes some ten system calls, about 0.2 ms on a virtual machine, and
// every history read asks; limits are changed seldom, so one reading serves for a second.
std::optional<uint64_t> RecentCgroupMemoryLimit() {
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static std::optional<Clock::time_point> readAt;
    static std::optional<uint64_t> limit;
    const std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point now = Clock::now();
    if (!readAt || now - *readAt >= std::chrono::seconds(1)) {
        // A busy machine's mountinfo runs to some hundred kilobytes; the cgroup files are a line.
        limit = CgroupMemoryLimit(
            [](const std::string& path) { return ReadWholeFile(path, std::size_t{1} << 20); });
        readAt = now;
    }
    return limit;
}

}  // namespace

MemoryBound ProcessMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    uint64_t bytes = pages > 0 && pageSize > 0
                         ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                         : UINT64_MAX;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
        }
    }
    const std::optional<uint64_t> cgroupLimit = RecentCgroupMemoryLimit();
    if (cgroupLimit && *cgroupLimit < bytes) {
        return {*cgroupLimit, true};
    }
    return {bytes, false};
}

}  // namespace qorvin::platform
