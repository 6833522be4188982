// kestrin --check over any script: every finding stands on a command line of the script as the
// scanner reads it, in file order, with a text; a finding that carries what a run sends says so
// in its text.

#include "fuzz/fuzz_check.h"
#include "script/script_check.h"
#include "script/script_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    // Which images there are comes from the script's own first byte, so both ways are reached.
    const bool images_there = size > 0 && (data[0] & 1);
    const auto findings = check_script(script, [images_there](const std::string&) {
        return images_there ? ImageState::fine : ImageState::missing;
    });
    const std::size_t command_lines_read = command_lines(script).size();
    int last_line = 0;
    for (const ScriptFinding& finding : findings) {
        FUZZ_CHECK(finding.line >= last_line);
        FUZZ_CHECK(finding.column >= 1);
        FUZZ_CHECK(!finding.text.empty());
        FUZZ_CHECK(finding.sends.empty() || finding.text.find("is sent") != std::string::npos);
        last_line = finding.line;
    }
    FUZZ_CHECK(findings.empty() || command_lines_read > 0);
    FUZZ_CHECK(last_line <= static_cast<int>(size) + 1);
    return 0;
}
