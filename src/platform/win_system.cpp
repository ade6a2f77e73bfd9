#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <locale.h>
#include <shlobj.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "platform/system.h"
#include "platform/win_calendar.h"
#include "platform/win_text.h"

namespace qorvin::platform {

namespace {
constexpr const char* kCommonDataVariable = "QORVIN_COMMON_APPDATA";

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;
}  // namespace

std::optional<std::string> CommonApplicationDataFolder() {
    if (const std::optional<std::string> configured = EnvironmentVariable(kCommonDataVariable);
        configured && !configured->empty()) {
        return configured;
    }
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                  folder))) {
        return std::nullopt;
    }
    return NarrowText(folder);
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::GetCurrentThreadId());
}

WallClockTime Now() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                               now.dwLowDateTime) -
                          kEpochTicks;
    int64_t seconds = ticks / kTicksPerSecond;
    int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kTicksPerSecond;
    }
    return {seconds, static_cast<int32_t>(rest / 10000)};
}

namespace {

// A 400-year cycle of the Gregorian calendar: the same dates fall on the same weekdays.
constexpr int64_t kCycleSeconds = 146097LL * 86400;

// The rule of the system's zone for a year. The zone and its rules come from the registry, which
// costs far more than a conversion, so they are kept: the zone is read again each second, so
// that a change of it takes effect as on Linux, where TZ is read at every conversion, and the
// rules of the years are read again when it has changed.
class ZoneRules {
  public:
    std::optional<TIME_ZONE_INFORMATION> ForYear(USHORT year) {
        const std::lock_guard<std::mutex> hold(lock_);
        Refresh();
        const auto kept = years_.find(year);
        if (kept != years_.end()) {
            return kept->second;
        }
        TIME_ZONE_INFORMATION rule{};
        if (!::GetTimeZoneInformationForYear(year, &zone_, &rule)) {
            return std::nullopt;
        }
        if (years_.size() >= kKeptYears) {
            years_.clear();
        }
        years_.emplace(year, rule);
        return rule;
    }

  private:
    static constexpr std::size_t kKeptYears = 256;

    void Refresh() {
        const Clock::time_point now = Clock::now();
        if (readAt_ && now - *readAt_ < std::chrono::seconds(1)) {
            return;
        }
        readAt_ = now;
        DYNAMIC_TIME_ZONE_INFORMATION read{};
        if (::GetDynamicTimeZoneInformation(&read) != TIME_ZONE_ID_INVALID &&
            std::memcmp(&read, &zone_, sizeof read) != 0) {
            zone_ = read;
            years_.clear();
        }
    }

    using Clock = std::chrono::steady_clock;
    std::mutex lock_;
    std::optional<Clock::time_point> readAt_;
    DYNAMIC_TIME_ZONE_INFORMATION zone_{};
    std::map<USHORT, TIME_ZONE_INFORMATION> years_;
};

std::optional<TIME_ZONE_INFORMATION> RuleOfYear(int year) {
    static ZoneRules rules;
    return rules.ForYear(static_cast<USHORT>(std::clamp(year, 1601, 30827)));
}

// What the zone shows at an instant: its offset east of UTC and whether that is summer time.
struct ZoneReading {
    int64_t offset;
    bool summer;
};

int64_t FileTimeSeconds(const SYSTEMTIME& time) {
    return calendar::DaysFromCivil(time.wYear, time.wMonth, time.wDay) * 86400 + time.wHour * 3600 +
           time.wMinute * 60 + time.wSecond;
}

// The system converts the years 1601 to 30827; an instant outside them, or far enough from now
// that only the zone's last rule applies, is moved by whole 400-year cycles into the years up to
// 2800, where its date, its weekday and so the rule of its year are the same.
std::optional<ZoneReading> ReadZone(int64_t seconds) {
    const std::optional<std::tm> utc = calendar::FieldsOf(seconds);
    if (!utc) {
        return std::nullopt;
    }
    const int64_t year = static_cast<int64_t>(utc->tm_year) + 1900;
    int64_t shifted = seconds;
    if (year < 1602) {
        shifted += ((1602 - year) / 400 + 1) * kCycleSeconds;
    } else if (year > 2800) {
        shifted -= ((year - 2401) / 400) * kCycleSeconds;
    }
    const uint64_t ticks = static_cast<uint64_t>(shifted * kTicksPerSecond + kEpochTicks);
    FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{};
    if (!::FileTimeToSystemTime(&file, &universal)) {
        return std::nullopt;
    }
    // The rule of the year, applied by the system: SystemTimeToTzSpecificLocalTimeEx does the
    // same in one call, but Wine has only a stub of it. A summer time that spans the new year
    // is part of each year's rule, so the UTC year serves near midnight of December 31 too.
    std::optional<TIME_ZONE_INFORMATION> rule = RuleOfYear(universal.wYear);
    SYSTEMTIME local{};
    if (!rule || !::SystemTimeToTzSpecificLocalTime(&*rule, &universal, &local)) {
        return std::nullopt;
    }
    const int64_t offset = FileTimeSeconds(local) - FileTimeSeconds(universal);
    // Summer time is any offset other than the standard one of the year's rule.
    const bool summer = rule->DaylightDate.wMonth != 0 &&
                        offset != -static_cast<int64_t>(rule->Bias + rule->StandardBias) * 60;
    return ZoneReading{offset, summer};
}

// The zone's name for standard or summer time in the year of the fields.
std::string ZoneName(const std::tm& fields) {
    const std::optional<TIME_ZONE_INFORMATION> rule = RuleOfYear(fields.tm_year + 1900);
    if (!rule) {
        return std::string();
    }
    return NarrowText(fields.tm_isdst > 0 ? rule->DaylightName : rule->StandardName);
}

// The offset of local fields: that of an instant that shows them, in the summer time that
// tm_isdst names where it names one; the offset before a change for a reading the clocks skip.
std::optional<int64_t> OffsetOfLocalFields(const std::tm& fields) {
    const std::optional<int64_t> wall = calendar::SecondsOf(fields);
    if (!wall) {
        return std::nullopt;
    }
    std::optional<int64_t> shown;
    std::optional<int64_t> first;
    for (const int64_t around : {*wall - 86400, *wall + 86400}) {
        const std::optional<ZoneReading> guess = ReadZone(around);
        if (!guess) {
            continue;
        }
        first = first ? first : guess->offset;
        const std::optional<ZoneReading> reading = ReadZone(*wall - guess->offset);
        if (!reading || reading->offset != guess->offset) {
            continue;
        }
        if (fields.tm_isdst < 0 || reading->summer == (fields.tm_isdst > 0)) {
            return reading->offset;
        }
        shown = shown ? shown : reading->offset;
    }
    return shown ? shown : first;
}

}  // namespace

std::optional<std::tm> LocalCalendar(int64_t seconds) {
    const std::optional<ZoneReading> reading = ReadZone(seconds);
    if (!reading) {
        return std::nullopt;
    }
    std::optional<std::tm> local = calendar::FieldsOf(seconds + reading->offset);
    if (local) {
        local->tm_isdst = reading->summer ? 1 : 0;
    }
    return local;
}

int64_t CalendarAsUtcSeconds(const std::tm& fields) {
    // Only a year beyond the fields' range fails; its seconds are -1 as timegm gives them.
    return calendar::SecondsOf(fields).value_or(-1);
}

std::optional<int64_t> UtcCalendarSeconds(const std::tm& fields) {
    return calendar::SecondsOf(fields);
}

std::optional<std::tm> UtcCalendar(int64_t seconds) {
    return calendar::FieldsOf(seconds);
}

}  // namespace qorvin::platform

namespace qorvin::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
    const std::wstring wideName = WideText(name);
    std::vector<wchar_t> value(256);
    for (int round = 0; round < 4; ++round) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Unset, or set to the empty text.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            return NarrowText(std::wstring_view(value.data(), length));
        }
        // Too small: the length with the terminating zero; the value may grow meanwhile.
        value.resize(length);
    }
    return std::nullopt;
}

void SetEnvironmentValue(const char* name, const std::string& value) {
    const std::wstring wideName = WideText(name);
    const std::wstring wideValue = WideText(value);
    // The C runtime's copy, which getenv reads; it takes an empty value as removing the
    // variable, so the system's own copy, which child processes get, is set after it.
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
}

void RemoveEnvironmentVariable(const char* name) {
    const std::wstring wideName = WideText(name);
    ::_wputenv_s(wideName.c_str(), L"");
    ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

bool FillRandomBytes(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
        if (!BCRYPT_SUCCESS(
                ::BCryptGenRandom(nullptr, buffer, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        buffer += part;
        size -= part;
    }
    return true;
}

MemoryBound ProcessMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    uint64_t bytes = UINT64_MAX;
    if (::GlobalMemoryStatusEx(&status)) {
        bytes = std::min<uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
    }
    // A job that holds the process may limit each process's memory or the job's as a whole.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                    nullptr)) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
            bytes = std::min<uint64_t>(bytes, job.ProcessMemoryLimit);
        }
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
            bytes = std::min<uint64_t>(bytes, job.JobMemoryLimit);
        }
    }
    return {bytes, false};
}

}  // namespace qorvin::platform

namespace qorvin::platform {

std::size_t FormatCalendar(char* buffer, std::size_t size, const char* format,
                           const std::tm& fields) {
    static const calendar::Zone zone{&OffsetOfLocalFields, &ZoneName};
    return calendar::Format(buffer, size, format, fields, zone);
}

std::optional<double> FindLeadingNumber(const char* text) {
    // The C runtime's strtod reads no hexadecimal numbers and no "inf" or "nan", which the
    // Linux build reads; from_chars reads all of them, in no locale at all (a host may run with
    // a decimal comma, while database texts use '.'). Only numbers beyond the range of a double
    // go to the runtime, which gives the infinity or zero of strtod for them.
    const char* start = text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) {
        ++start;
    }
    const char* digits = start;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    if (*digits == '+' || *digits == '-') {
        return std::nullopt;
    }
    const char* end = digits + std::strlen(digits);
    const bool negative = *start == '-';
    double value = 0.0;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && digits[2] != '+' &&
        digits[2] != '-') {
        const std::from_chars_result hex =
            std::from_chars(digits + 2, end, value, std::chars_format::hex);
        if (hex.ec == std::errc()) {
            return negative ? -value : value;
        }
    }
    const std::from_chars_result read = std::from_chars(digits, end, value);
    if (read.ec == std::errc::invalid_argument) {
        return std::nullopt;
    }
    if (read.ec == std::errc::result_out_of_range) {
        static const _locale_t cLocale = ::_create_locale(LC_ALL, "C");
        if (cLocale == nullptr) {
            return std::nullopt;
        }
        return ::_strtod_l(start, nullptr, cLocale);
    }
    return negative ? -value : value;
}

}  // namespace qorvin::platform
