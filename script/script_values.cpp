/*
 * Reads the values given to a run as NAME=VALUE lines, checks their names and values, and writes
 * them back as the same text. with_values replaces each ${NAME} in a script text with its value
 * and records which names it used, each once, in order of first use.
 */
#include "script/script_values.h"

#include <algorithm>

namespace {

bool is_name_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9');
}

const GivenValue* find_value(const GivenValues& values, std::string_view name)
{
    const auto found = std::find_if(values.begin(), values.end(),
                                    [name](const GivenValue& v) { return v.name == name; });
    return found == values.end() ? nullptr : &*found;
}

} // namespace

bool is_value_name(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxValueNameLength && is_name_start(name.front()) &&
           std::all_of(name.begin(), name.end(), is_name_char);
}

std::optional<std::string> value_problem(std::string_view value)
{
    if (value.empty())
        return "a value is not empty";
    if (value.size() > kMaxValueLength)
        return "a value has at most " + std::to_string(kMaxValueLength) +
               " characters; this one has " + std::to_string(value.size());
    // Bytes above 127 fall outside 32..126 whether char is signed or not, so they are refused
    // either way.
    for (std::size_t i = 0; i < value.size(); ++i)
        if (value[i] < 32 || value[i] > 126)
            return "a value holds printable ASCII characters only; character " +
                   std::to_string(i + 1) + " is not one";
    return std::nullopt;
}

std::variant<GivenValues, std::string> read_given_values(std::string_view text)
{
    GivenValues values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line feed is taken whole, and empty lines are skipped; a carriage
        // return stays in the value and is refused as unprintable.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        const std::string_view name = line.substr(0, equals);
        if (equals == std::string_view::npos || !is_value_name(name))
            return "'" + std::string(line.substr(0, kMaxValueNameLength + 1)) +
                   "' is not NAME=VALUE";
        if (find_value(values, name))
            return std::string(name) + " is given twice";
        // The value is everything after the first '=', so "A=b=c" gives A the value "b=c".
        const std::string_view value = line.substr(equals + 1);
        if (const auto problem = value_problem(value))
            return std::string(name) + ": " + *problem;
        values.push_back({std::string(name), std::string(value)});
    }
    return values;
}

std::string values_text(const GivenValues& values)
{
    std::string text;
    for (const GivenValue& v : values)
        text += v.name + "=" + v.value + "\n";
    return text;
}

std::variant<ValuedText, std::string> with_values(std::string_view text, const GivenValues& values)
{
    ValuedText out;
    out.text.reserve(text.size());
    while (!text.empty()) {
        const std::size_t open = text.find("${");
        out.text += text.substr(0, open);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos)
            return std::string("has a ${ without its }");
        // "${}" gives an empty name, which no valid value has, so it is reported as not given.
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const GivenValue* value = find_value(values, name);
        if (!value)
            return "names ${" + std::string(name) + "}, which is not a value given to this run";
        out.text += value->value;
        if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
            out.names.emplace_back(name);
        // Scanning resumes after the '}', so a value that itself holds "${X}" is copied literally
        // and never expanded.
        text.remove_prefix(close + 1);
    }
    return out;
}
