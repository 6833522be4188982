// Lines out of bytes that arrive in pieces of any size, each line bounded.

#include "station/run/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The lines of `input` fed in pieces of `piece` bytes, then the end of the input.
std::vector<std::string> lines_of(const std::string& input, size_t piece, size_t max_line = 8)
{
    LineReader reader(max_line);
    std::vector<std::string> lines;
    const auto take = [&lines](const std::string& line) { lines.push_back(line); };
    for (size_t at = 0; at < input.size(); at += piece)
        reader.take(std::string_view(input).substr(at, piece), take);
    reader.end(take);
    return lines;
}

} // namespace

TEST(LineReader, SplitsAtLineFeedsWhateverThePieces)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"pass: A\nfail\n", {"pass: A", "fail"}},
        {"a\r\n\nb", {"a\r", "", "b"}},                       // a last line without its line feed
        {"\0x\n"s, {"\0x"s}},                                 // a NUL is kept
        {"12345678tail\nnext\n", {"12345678 [cut]", "next"}}, // cut at 8, the rest dropped
        {"1234567\n", {"1234567"}},                           // one below the limit is whole
        {"12345678", {"12345678 [cut]"}},                     // cut, so not given again at the end
        {"", {}},
    };
    for (const Case& c : cases)
        for (const size_t piece : {1, 3, 100}) {
            SCOPED_TRACE(c.input + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(lines_of(c.input, piece), c.lines);
        }
}

// A line is given as soon as its line feed, or its limit, arrives: a viewer follows the journal
// line by line.
TEST(LineReader, GivesEachLineAsItsLastByteArrives)
{
    LineReader reader(4096);
    std::vector<std::string> lines;
    const auto take = [&lines](const std::string& line) { lines.push_back(line); };
    reader.take("progress: a.bin 2000 4000\nprogr", take);
    EXPECT_EQ(lines, std::vector<std::string>{"progress: a.bin 2000 4000"});
    reader.take("ess: a.bin 4000 4000\n", take);
    EXPECT_EQ(lines.back(), "progress: a.bin 4000 4000");
}
