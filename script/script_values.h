#pragma once
// The values a station gives one unattended run (a unit's serial number, its MAC address, a key),
// and their places in the script's texts.
//
// The station hands them over in KESTRIN_VALUES, one NAME=VALUE a line (LF between lines). A NAME
// is a letter or '_' followed by letters, digits and '_', at most kMaxValueNameLength of them; a
// VALUE is 1 to kMaxValueLength printable ASCII characters (32 to 126). A run given values puts
// each value where the script writes `${NAME}` in the text of _SC, _TC, _QC, _DM, _DQ and in the
// compare text of _CE, _CS, _CN, before the command's own escapes (^M, \r, \n) are applied; a
// value's own characters are then escaped with the rest, as if the script had written them. The
// text is read once, left to right: a value that holds `${` is never read again.
//
//   read_given_values(text)   the values, or why the text is not a list of them
//   values_text(values)       their NAME=VALUE lines, each ended by LF, as read_given_values reads
//   value_problem(value)      why a text cannot be a value; nothing when it can
//   is_value_name(name)
//   with_values(text, values) the text with every ${NAME} replaced, and the names it held in the
//                             order they first stand; or the problem: a ${NAME} not given, or a
//                             ${ without its }
//
// A run given no values reads its texts as they are: `${` is then plain text.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr std::size_t kMaxValueNameLength = 32;
inline constexpr std::size_t kMaxValueLength = 64;

struct GivenValue {
    std::string name, value;

    bool operator==(const GivenValue&) const = default;
};
using GivenValues = std::vector<GivenValue>;

std::variant<GivenValues, std::string> read_given_values(std::string_view text);
std::string values_text(const GivenValues& values);
std::optional<std::string> value_problem(std::string_view value);
bool is_value_name(std::string_view name);

struct ValuedText {
    std::string text;
    std::vector<std::string> names; // each once, in the order they first stand
};
std::variant<ValuedText, std::string> with_values(std::string_view text, const GivenValues& values);
