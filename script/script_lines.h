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
//   command_lines(bytes)   the command lines, in file order, each from its `_`
//   image_names(bytes)     every file the script can name with _LF, in any branch: the word of
//                          each _LF line, and of each _LF that _CE, _CS or _CN carry out after
//                          their compare text, or _DO and _DC after their blank (nested to any
//                          depth); in file order, each once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> command_lines(std::string_view bytes);
std::vector<std::string> image_names(std::string_view bytes);
