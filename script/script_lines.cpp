/*
 * Collects a script's command lines by the same byte rule the run's reader follows, and finds the
 * image files that _LF can name. each_command_line feeds the bytes one at a time to a
 * ScriptScanner and passes each whole command line, with the file line it began on, to a callback.
 * command_lines keeps the texts, while image_lines follows each line's nested commands to its _LF.
 */
#include "script/script_lines.h"

#include "script/script_args.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int kCtrlZ = 26;

bool has_keyword(std::string_view line, std::string_view keyword)
{
    return line.substr(0, 3) == keyword;
}

void add_image_of(std::string_view line, int file_line, std::vector<ImageLine>& images)
{
    // Follows the chain of nested commands to any depth, so an _LF carried out by a _DO that a _CE
    // carries out is found too.
    for (std::optional<std::string_view> command = line; command;
         command = nested_command(*command)) {
        if (!has_keyword(*command, "_LF"))
            continue;
        const auto word = word_argument(*command);
        if (word && !word->empty() &&
            std::none_of(images.begin(), images.end(),
                         [&word](const ImageLine& image) { return image.name == *word; }))
            images.push_back({std::string(*word), file_line});
        // An _LF carries no nested command, so the chain ends here; a repeated name keeps the file
        // line of its first appearance.
        return;
    }
}

// Each command line with the file line it begins on.
template <typename Take> void each_command_line(std::string_view bytes, Take take)
{
    std::string line;
    int first_line = 0;
    ScriptScanner scanner;
    for (std::size_t at = 0;; ++at) {
        // The end of the bytes is fed as kEndOfFile, which the scanner always answers with
        // file_end, so the loop ends even without a Ctrl-Z.
        const int byte =
            at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : ScriptScanner::kEndOfFile;
        switch (scanner.take(byte)) {
        case ScriptScanner::Step::skip:
            break;
        case ScriptScanner::Step::take:
            // The first byte taken is the line's `_`, so this records the line it stands on.
            if (line.empty())
                first_line = scanner.line();
            line += static_cast<char>(byte);
            break;
        case ScriptScanner::Step::line_end:
            take(std::exchange(line, {}), first_line);
            break;
        case ScriptScanner::Step::file_end:
            // Only an open command line counts; a trailing comment or ignored line is dropped.
            if (scanner.open())
                take(std::move(line), first_line);
            return;
        }
    }
}

} // namespace

std::optional<std::string_view> nested_command(std::string_view line)
{
    if (has_keyword(line, "_CE") || has_keyword(line, "_CS") || has_keyword(line, "_CN")) {
        const auto compare = compare_argument(line);
        if (compare && !compare->command.empty())
            return compare->command;
        return std::nullopt;
    }
    if (has_keyword(line, "_DO") || has_keyword(line, "_DC"))
        return word_argument(line);
    return std::nullopt;
}

ScriptScanner::Step ScriptScanner::take(int byte)
{
    // The line count moves on with the byte after a line feed, so the line feed itself reports the
    // line and column it ends.
    if (after_line_feed_) {
        ++line_;
        column_ = 0;
        after_line_feed_ = false;
    }
    if (byte == kEndOfFile || byte == kCtrlZ)
        return Step::file_end;
    ++column_;
    if (byte == '\r')
        return Step::skip;
    if (byte == '\n') {
        after_line_feed_ = true;
        at_line_start_ = true;
        // A line feed yields line_end only when a command line is open; comments and ignored lines
        // give skip.
        return std::exchange(in_command_, false) ? Step::line_end : Step::skip;
    }
    // Bytes before the first `_` or `;` keep the line undecided, so in "  _DM" the command line
    // starts at the `_`.
    if (at_line_start_ && (byte == '_' || byte == ';')) {
        in_command_ = byte == '_';
        at_line_start_ = false;
    }
    return in_command_ ? Step::take : Step::skip;
}

std::vector<std::string> command_lines(std::string_view bytes)
{
    std::vector<std::string> lines;
    each_command_line(bytes, [&lines](std::string line, int) { lines.push_back(std::move(line)); });
    return lines;
}

std::vector<ImageLine> image_lines(std::string_view bytes)
{
    std::vector<ImageLine> images;
    each_command_line(bytes, [&images](const std::string& line, int file_line) {
        add_image_of(line, file_line, images);
    });
    return images;
}

std::vector<std::string> image_names(std::string_view bytes)
{
    std::vector<std::string> names;
    for (ImageLine& image : image_lines(bytes))
        names.push_back(std::move(image.name));
    return names;
}
