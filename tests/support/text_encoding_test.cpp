#include "support/text_encoding.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

TEST(TextEncodingTest, WideTextBecomesUtf8AndBrokenUnitsAreSkipped) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"Line 1", "Line 1"},
        {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair
        // A high surrogate without its low half is skipped with the unit that should have been it.
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a"},
        {std::u16string(u"a") + char16_t(0xDC00), "a"},  // a lone low surrogate
    };
    for (const auto& [wide, narrow] : cases) {
        EXPECT_EQ(Utf16ToUtf8(wide), narrow);
    }
}

}  // namespace
}  // namespace qorvin
