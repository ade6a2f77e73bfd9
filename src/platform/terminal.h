#pragma once

#include <optional>
#include <string>

namespace qorvin::platform {

// The process's controlling terminal (/dev/tty), whatever its standard input and output are.
class Terminal {
  public:
    // Opens it; IsOpen() is false when the process has none.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    void Write(const std::string& text);
    // One line without its line end; nothing at the end of input. Without echo, the typed
    // characters are not shown (the line end is written after the line instead).
    std::optional<std::string> ReadLine(bool echo);

  private:
    int descriptor_;
};

}  // namespace qorvin::platform
