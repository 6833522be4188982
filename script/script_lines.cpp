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

void add_image_of(std::string_view line, std::vector<std::string>& names)
{
    for (std::optional<std::string_view> command = line; command;
         command = nested_command(*command)) {
        if (!has_keyword(*command, "_LF"))
            continue;
        const auto word = word_argument(*command);
        if (word && !word->empty() && std::find(names.begin(), names.end(), *word) == names.end())
            names.emplace_back(*word);
        return;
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
        return std::exchange(in_command_, false) ? Step::line_end : Step::skip;
    }
    if (at_line_start_ && (byte == '_' || byte == ';')) {
        in_command_ = byte == '_';
        at_line_start_ = false;
    }
    return in_command_ ? Step::take : Step::skip;
}

std::vector<std::string> command_lines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::string line;
    ScriptScanner scanner;
    for (std::size_t at = 0;; ++at) {
        const int byte =
            at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : ScriptScanner::kEndOfFile;
        switch (scanner.take(byte)) {
        case ScriptScanner::Step::skip:
            break;
        case ScriptScanner::Step::take:
            line += static_cast<char>(byte);
            break;
        case ScriptScanner::Step::line_end:
            lines.push_back(std::exchange(line, {}));
            break;
        case ScriptScanner::Step::file_end:
            if (scanner.open())
                lines.push_back(line);
            return lines;
        }
    }
}

std::vector<std::string> image_names(std::string_view bytes)
{
    std::vector<std::string> names;
    for (const std::string& line : command_lines(bytes))
        add_image_of(line, names);
    return names;
}
