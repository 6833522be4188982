#pragma once
// A script's command lines as the reader collects them, without running anything: for the tools
// that look at a script from outside (the station, which must know which files a script can
// flash).
//
// The bytes are read as the reader reads them: every carriage return vanishes, a Ctrl-Z (26) ends
// the file, a line feed ends a line, and the first `_` or `;` of a line decides: `_` begins a
// command line that runs to the line feed, `;` a comment; a line with neither is ignored. A last
// command line without a line feed is a command line all the same.
//
//   ScriptScanner          the rule itself, a byte at a time: the run's reader and the tools
//                          both follow it, so that they never disagree about what a line is
//   command_lines(bytes)   the command lines, in file order, each from its `_`
//   nested_command(line)  the command a conditional line carries out
//   image_names(bytes)     every file the script can name with _LF, in any branch: the word of
//                          each _LF line, and of each _LF that _CE, _CS or _CN carry out after
//                          their compare text, or _DO and _DC after their blank (nested to any
//                          depth); in file order, each once
//   image_lines(bytes)     the same, each with the file line of its first _LF

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ScriptScanner {
public:
    enum class Step {
        skip,     // the byte is no part of a command line
        take,     // the byte belongs to the command line being collected
        line_end, // a line feed ended a command line: it is whole
        file_end, // Ctrl-Z or the end of the file: a command line still open() is whole too
    };
    static constexpr int kEndOfFile = -1;

    // One byte of the file (0..255), or kEndOfFile.
    Step take(int byte);
    bool open() const { return in_command_; }
    // Where the byte last taken stands: its file line and its column, both from 1, every byte of
    // the line counted (carriage returns too), as editors count them.
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_ = 1, column_ = 0;
    bool at_line_start_ = true, in_command_ = false, after_line_feed_ = false;
};

// What a run holds to: a command line's length, the command lines it carries out (nested ones
// counted), and the texts of _LA and _LV.
inline constexpr int kScriptLineLimit = 199;
inline constexpr int kScriptCommandLineLimit = 300;
inline constexpr int kLoadAddressLimit = 49;
inline constexpr int kVersionTextLimit = 89;

std::vector<std::string> command_lines(std::string_view bytes);
// The command that _CE, _CS and _CN carry out after their compare text, or _DO and _DC after their
// blank; nothing for any other line, or when there is none.
std::optional<std::string_view> nested_command(std::string_view line);
std::vector<std::string> image_names(std::string_view bytes);
struct ImageLine {
    std::string name;
    int line = 0;

    bool operator==(const ImageLine&) const = default;
};
std::vector<ImageLine> image_lines(std::string_view bytes);
