#pragma once
// What `kestrin --check` finds in a script before any unit sees it.
//
// The script is read as a run reads it: the same scanner (script_lines.h) and the same argument
// forms (script_args.h). The checker then follows the run's rules without a unit: each command
// line in file order, each nested command of _CE, _CS, _CN, _DO and _DC as if its condition held,
// and the upload chain _LF, _LA, _LV, _LD with the flags a run keeps. A finding is an error when a
// run would stop or flash nothing where the script seems to flash, and a warning when the line is
// legal but almost always a mistake; its text says what a run does.
//
//   check_script(bytes, images, prompts)   the findings, in file order
//   finding_text(file, finding)   "FILE:LINE:COLUMN: error: TEXT", as compilers write them

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ScriptFinding {
    enum class Severity { warning, error };
    int line = 0, column = 0;
    Severity severity = Severity::warning;
    std::string text;
    std::string sends; // what a run sends the unit for the line, when the text says so
};

// How the file an _LF names stands, as a run would open it.
enum class ImageState { fine, missing, not_regular, too_long };
using ImageLookup = std::function<ImageState(const std::string& name)>;

// The unit's two prompt characters as a run starts: the main prompt and the loader's, the
// program's own unless the configuration (setting lines 14 and 15) gives others.
struct ScriptPrompts {
    char main = '#', loader = '>';
    bool from_configuration = false;
};

std::vector<ScriptFinding> check_script(std::string_view bytes, const ImageLookup& images,
                                        const ScriptPrompts& prompts = {});

std::string finding_text(std::string_view file, const ScriptFinding& finding);
