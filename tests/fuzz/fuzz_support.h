#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qorvin::fuzz {

// Points the plug-in's data folder at a fresh temporary folder, once per process, and removes
// it when the process ends; the folder where the plug-in keeps its files.
const std::string& PrivateDataFolder();

// The bytes of the input, taken from the front as the target needs them.
class InputBytes {
  public:
    InputBytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The next `count` bytes, or fewer at the end.
    std::string Text(std::size_t count);
    // A text of a length given by the next byte.
    std::string ShortText() { return Text(Byte()); }
    std::string Rest() { return Text(size_ - std::min(at_, size_)); }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A broken property: says which, and aborts, which the fuzzer and the replay test both report.
[[noreturn]] inline void Broken(const char* property, const std::string& detail = {}) {
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

}  // namespace qorvin::fuzz
