#include "script/script_lines.h"

#include "script/script_args.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr char kEndOfFile = 26; // Ctrl-Z

bool has_keyword(std::string_view line, std::string_view keyword)
{
    return line.substr(0, 3) == keyword;
}

// The command that a conditional line carries out, when it has one.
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

std::vector<std::string> command_lines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::string line;
    bool at_line_start = true, in_command = false;
    for (const char ch : bytes) {
        if (ch == kEndOfFile)
            break;
        if (ch == '\r')
            continue;
        if (ch == '\n') {
            if (in_command)
                lines.push_back(std::exchange(line, {}));
            at_line_start = true;
            in_command = false;
            continue;
        }
        if (at_line_start && (ch == '_' || ch == ';')) {
            in_command = ch == '_';
            at_line_start = false;
        }
        if (in_command)
            line += ch;
    }
    if (in_command)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> image_names(std::string_view bytes)
{
    std::vector<std::string> names;
    for (const std::string& line : command_lines(bytes))
        add_image_of(line, names);
    return names;
}
