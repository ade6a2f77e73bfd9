#include "platform/win_text.h"

#include <boost/locale/encoding_utf.hpp>

namespace qorvin::platform {

std::wstring WideText(std::string_view text) {
    return boost::locale::conv::utf_to_utf<wchar_t>(text.data(), text.data() + text.size());
}

std::string NarrowText(std::wstring_view text) {
    return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size());
}

}  // namespace qorvin::platform
