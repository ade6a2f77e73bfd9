#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/format_text.h"
#include "support/log_format.h"
#include "support/log_writer.h"

namespace qorvin {

// A connection's own log, "<data folder>/<name>QorvinLog.log". Records above the threshold are
// dropped before any text is made, so a disabled trace line costs one comparison.
class LogFile {
  public:
    static constexpr int64_t kDefaultSizeLimit = 10485760;
    static constexpr int32_t kDefaultThreshold = kDebug;

    // The path is fixed here, from the data folder as it is now.
    LogFile(std::string name, int64_t sizeLimit, int32_t threshold);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

    void SetSizeLimit(int64_t sizeLimit) { sizeLimit_.store(sizeLimit, std::memory_order_relaxed); }
    void SetThreshold(int32_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }

    bool Enabled(int32_t level) const {
        return level <= threshold_.load(std::memory_order_relaxed);
    }

    void Log(int32_t level, const char* message);
    void Log(int32_t level, const std::string& message) { Log(level, message.c_str()); }

    // Fills the positional template only when the record will be written.
    template <typename First, typename... Rest>
    void Log(int32_t level, const char* pattern, const First& first, const Rest&... rest) {
        if (!Enabled(level)) {
            return;
        }
        try {
            Write(level, FormatText(pattern, first, rest...).c_str());
        } catch (...) {
            // Logging never interrupts the operation that logs.
        }
    }

    // While one exists, debug records are kept and written a few hundred kilobytes at a time
    // (LogWriter), and all of them when the last batch of the log ends; records of every other
    // level reach the file at once, after the debug records before them. For operations that
    // trace every row they read.
    class Batch {
      public:
        explicit Batch(LogFile& log) : log_(log) { log_.writer_.BeginBatch(); }
        ~Batch() { log_.writer_.EndBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        LogFile& log_;
    };

  private:
    void Write(int32_t level, const char* message);

    std::string name_;
    std::string path_;
    std::atomic<int32_t> threshold_;
    std::atomic<int64_t> sizeLimit_;
    LogWriter writer_;
};

// The path of a log: "<data folder>/<word>QorvinLog.log".
std::string LogFilePath(const std::string& dataFolder, const std::string& word);

}  // namespace qorvin
