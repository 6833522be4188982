// The string wait's matcher: found with the byte that completes the text, across false starts,
// with case folded only for ASCII letters and only when asked.

#include "serial/stream_matcher.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// How many bytes of `stream` the matcher takes until it has found `text`; npos: never.
size_t bytes_until_found(const std::string& text, const std::string& stream, bool ignore_case)
{
    StreamMatcher matcher(text, ignore_case);
    for (size_t i = 0; i < stream.size(); ++i) {
        matcher.feed(static_cast<unsigned char>(stream[i]));
        if (matcher.found())
            return i + 1;
    }
    return std::string::npos;
}

} // namespace

TEST(StreamMatcher, FindsTheTextWithTheByteThatCompletesIt)
{
    struct Case {
        std::string text;
        std::string stream;
        bool ignore_case;
        size_t taken;
    };
    const Case cases[] = {
        {">", "LOADR\r\n>#", false, 8},
        {">", "#\r\n", false, std::string::npos},
        {"aab", "aaab", false, 4},         // a false start overlaps the match
        {"abab", "abaabab", false, 7},     // the fallback keeps "ab"
        {"abcabd", "abcabcabd", false, 9}, // and falls back twice
        {"READY", "xready", true, 6},      // letters either case
        {"ready", "READY", true, 5},
        {"READY", "ready", false, std::string::npos},
        {"\xe4", "\xc4\xe4", true, 2}, // no folding beyond ASCII
        {"[", "{[", true, 2},          // nor of the bytes beside the letters
        {"a\0b"s, "xa\0a\0b"s, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + c.stream);
        EXPECT_EQ(bytes_until_found(c.text, c.stream, c.ignore_case), c.taken);
    }
}

TEST(StreamMatcher, StaysFoundAndFindsAnEmptyTextAtOnce)
{
    StreamMatcher prompt(">", false);
    prompt.feed('>');
    prompt.feed('x');
    EXPECT_TRUE(prompt.found());
    EXPECT_TRUE(StreamMatcher("", true).found());
}
