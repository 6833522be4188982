// A script's command lines read from outside, as the reader collects them, and the images a
// script can name in any branch.

#include "script/script_lines.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

TEST(ScriptLines, CommandLinesAsTheReaderCollectsThem)
{
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"_TC \"^M\"\r\n_FI\n", {"_TC \"^M\"", "_FI"}},
        {"  x_DY 10\n; _LF no.bin\n_MS \"a;_b\"\nplain text\n", {"_DY 10", "_MS \"a;_b\""}},
        {"_LF a\rb.bin\n_FI", {"_LF ab.bin", "_FI"}},
        {"_FI\n\x1a_LF after.bin\n", {"_FI"}},
        {"\n\n;_x\n_\n", {"_"}},
    };
    // Lines are kept from their first underscore on. A ; before any underscore makes a comment,
    // lone carriage returns vanish, Ctrl-Z ends the input, and a bare _ still counts.
    for (const auto& c : cases)
        EXPECT_EQ(command_lines(c.bytes), c.lines) << c.bytes;
}

TEST(ScriptLines, ImagesOfEveryBranchOnceInFileOrder)
{
    const std::string script = "_LF first.bin\n"
                               "_QC \"VER\"\n"
                               "_CS \"2.03\" _LF second image.bin\n"
                               "_CN \"x\"_LF third.bin\n"
                               "_DQ \"Flash?\"\n"
                               "_DO _LF fourth.bin\n"
                               "_DC _CE \"y\" _LF fifth.bin\n"
                               "_LF first.bin\n"
                               "_LF\n"
                               "_LFX keyword-is-three.bin\n"
                               "_CS \"unclosed _LF no.bin\n"
                               "; _LF comment.bin\n"
                               "_lf lower.bin\n";
    // Names are taken after _LF, even inside _CS, _CN, _DO and _DC branches, and are kept whole
    // with their blanks and listed once. The keyword is the first three characters, so _LFX
    // counts. An unclosed quote, a comment, lower case and a bare _LF give none.
    EXPECT_EQ(image_names(script), (Lines{"first.bin", "second image.bin", "third.bin",
                                          "fourth.bin", "fifth.bin", "keyword-is-three.bin"}));
}
