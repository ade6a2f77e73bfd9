#include "platform/win_text.h"

#include <boost/locale/encoding_utf.hpp>

namespace qorvin::platform {

std::wstring WideText(std::string_view text) {
    return boost::locale::conv::utf_to_utf<wchar_t>(text.data(), text.data() + text.size());
}

std::string NarrowText(std::wstring_view text) {
    return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size());
}

// One word of a command line, written so that the child's C runtime (CommandLineToArgvW's
// rules) reads it back unchanged: quoted where it is empty or holds a blank, a tab or a quote;
// inside the quotes, the backslashes before a quote or the closing quote doubled.
void AppendCommandWord(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) {
        line.push_back(L' ');
    }
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line.append(word);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

}  // namespace qorvin::platform
