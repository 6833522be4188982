// The argument forms and escapes of a script command line.

#include "script/script_args.h"

#include <limits>

// The quoted text runs from just after the first quote up to, but not including, the last
// character of the line. For `_SC "AB"` (8 characters) the quote is at 4, so this returns
// substr(5, 8 - 4 - 2 = 2), which is "AB".
std::optional<std::string_view> quoted_text(std::string_view line)
{
    const size_t quote = line.find('"');
    if (quote == std::string_view::npos || quote + 1 == line.size())
        return std::nullopt;
    // The quote is not the last character, so the line has a last character to drop.
    return line.substr(quote + 1, line.size() - quote - 2);
}

std::optional<char> first_char_after_quote(std::string_view line)
{
    const size_t quote = line.find('"');
    if (quote == std::string_view::npos)
        return std::nullopt;
    // The optional tells "no quote" apart from "quote with nothing after it": the second case
    // returns '\0'.
    return quote + 1 < line.size() ? line[quote + 1] : '\0';
}

std::optional<std::string_view> word_argument(std::string_view line)
{
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    // The search starts at the first blank itself. A line such as "_LT   " finds only blanks, so
    // it gives an empty word instead of nothing.
    const size_t start = line.find_first_not_of(' ', blank);
    return start == std::string_view::npos ? std::string_view{} : line.substr(start);
}

std::optional<CompareArgument> compare_argument(std::string_view line)
{
    const size_t open = line.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    const size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    const size_t command = line.find_first_not_of(' ', close + 1);
    // For `_CE "ok" _SC "x"` the quotes are at 4 and 7, so the text is substr(5, 2) = "ok" and the
    // command starts at 9.
    return CompareArgument{line.substr(open + 1, close - open - 1),
                           command == std::string_view::npos ? std::string_view{}
                                                             : line.substr(command)};
}

namespace {

// Every pair `first` `second` becomes the one character `with`, left to right.
std::string replace_pairs(std::string_view text, char first, char second, char with)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A matched pair is used up, so overlaps resolve from the left: "^^M" keeps the first '^'
        // and replaces "^M".
        if (text[i] == first && i + 1 < text.size() && text[i + 1] == second) {
            out += with;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string replace_caret_m(std::string_view text, char with)
{
    return replace_pairs(text, '^', 'M', with);
}

std::string caret_m_as_return(std::string_view text)
{
    return replace_caret_m(text, '\r');
}

std::string caret_m_as_blank(std::string_view text)
{
    return replace_caret_m(text, ' ');
}

std::string replace_line_escapes(std::string_view text)
{
    // The backslash-r pass runs first over the whole text, so `\r\n` becomes a carriage return and
    // then a line feed.
    return replace_pairs(replace_pairs(text, '\\', 'r', '\r'), '\\', 'n', '\n');
}

int32_t leading_integer(std::string_view word)
{
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        negative = word[i++] == '-';
    // limit is 2^31. Clamping the magnitude there keeps the int64 from overflowing on long digit
    // runs, and it still lets -2147483648 come out exactly.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (word[i] - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    // Examples: "12ab" gives 12, "-" gives 0, "3000000000" gives 2147483647, and "-99999999999"
    // gives -2147483648.
    if (negative)
        return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(magnitude == limit ? limit - 1 : magnitude);
}

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}
