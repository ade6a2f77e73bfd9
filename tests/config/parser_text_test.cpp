#include "config/parser_text.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qorvin;

namespace {

// What the parser sees (up to the first zero) and that every UTF-8 step from the last byte of
// the text, the longest being four bytes, still lands on a zero inside the buffer.
TEST(ParserTextTest, TheParserSeesThePlainTextAndZerosBehindIt) {
    const struct {
        std::string text;
        std::string seen;
    } cases[] = {
        {"", ""},
        {"<settings/>", "<settings/>"},
        {"a\r\nb\rc\n\r\n", "a\nb\nc\n\n"},
        {"<x a=\"\xe9", "<x a=\"\xe9"},
        {"<x a=\"\xf4\r", "<x a=\"\xf4\n"},
        {std::string("<x/>\0<y/>\xe9", 10), "<x/>"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.seen);
        const std::string parsed = ParserText(testCase.text);
        EXPECT_EQ(std::string(parsed.c_str()), testCase.seen);
        const std::size_t plainSize = WithPlainLineEnds(testCase.text).size();
        ASSERT_GE(parsed.size(), plainSize + 4);
        EXPECT_EQ(parsed.substr(plainSize), std::string(parsed.size() - plainSize, '\0'));
        EXPECT_EQ(parsed.compare(0, plainSize, WithPlainLineEnds(testCase.text)), 0);
    }
}

}  // namespace
