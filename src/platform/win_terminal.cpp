// A first draft, enough to load and run the DLL under Wine; the full Windows forms replace it.
#include "platform/terminal.h"
namespace qorvin::platform {
Terminal::Terminal() : descriptor_(-1) {}
Terminal::~Terminal() {}
void Terminal::Write(const std::string&) {}
std::optional<std::string> Terminal::Ask(const std::string&, bool) {
    return std::nullopt;
}
}  // namespace qorvin::platform
