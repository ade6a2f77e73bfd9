#pragma once

#include <exception>
#include <string>

#include "support/format_text.h"

namespace qorvin {

// The plug-in's own failure, with one message made from a positional template. Raised by the
// database layer, the configuration loader and the node code.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    template <typename First, typename... Rest>
    Exception(const std::string& pattern, const First& first, const Rest&... rest)
        : message_(FormatText(pattern, first, rest...)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }

  private:
    std::string message_;
};

// The plain failure: raised once the cause has been logged where it was met, so it carries no
// message. The guard of an exported function turns it into result 1.
class OperationFailed : public std::exception {
  public:
    const char* what() const noexcept override { return "operation failed"; }
};

}  // namespace qorvin
