#pragma once

#include <string>
#include <string_view>

// The text of the Win32 calls: UTF-8 inside the plug-in, UTF-16 at every W function. Invalid
// sequences are skipped either way. Only the win_*.cpp files of this folder include it.
namespace qorvin::platform {

std::wstring WideText(std::string_view text);
std::string NarrowText(std::wstring_view text);

// Appends one word to a command line, after a blank when the line holds one already, written
// so that the child's C runtime (CommandLineToArgvW's rules) reads it back unchanged.
void AppendCommandWord(std::wstring& line, const std::wstring& word);

}  // namespace qorvin::platform
