#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qorvin::host {

// The program's exit statuses: 1 when the plug-in reports a failure (result 1), 2 for a usage
// error or an argument the plug-in refuses (result 2).
enum class ExitStatus { kSuccess = 0, kFailed = 1, kUsage = 2 };

// A failure that ends the command with a one-line message on standard error, and below it the
// causes that the plug-in's logs give, when there are any.
class HostError : public std::runtime_error {
  public:
    HostError(ExitStatus status, const std::string& message, std::vector<std::string> causes = {})
        : std::runtime_error(message), status_(status), causes_(std::move(causes)) {}
    ExitStatus Status() const { return status_; }
    const std::vector<std::string>& Causes() const { return causes_; }

  private:
    ExitStatus status_;
    std::vector<std::string> causes_;
};

inline HostError UsageError(const std::string& message) {
    return HostError(ExitStatus::kUsage, message);
}

}  // namespace qorvin::host
