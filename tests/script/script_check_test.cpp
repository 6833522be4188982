// What `kestrin --check` finds: each faulty script with the findings expected, line and column,
// and the scripts of examples/ with none.

#include "script/script_check.h"

#include "kestrin_build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Findings = std::vector<std::string>;

// image.bin and big.bin are there (big.bin too long for the header), dir.bin is a folder, the
// rest is missing.
ImageState images(const std::string& name)
{
    // Maps each image name a case uses to the state check_script is told about. Any other name,
    // such as missing.bin or other.bin, falls through to missing.
    if (name == "image.bin")
        return ImageState::fine;
    if (name == "big.bin")
        return ImageState::too_long;
    if (name == "dir.bin")
        return ImageState::not_regular;
    return ImageState::missing;
}

// Runs the check with the image states above and turns each finding into its text under the file
// name s.sld. That is why every expected string starts with s.sld, the line and the column.
Findings findings_of(const std::string& script)
{
    Findings out;
    for (const ScriptFinding& finding : check_script(script, images))
        out.push_back(finding_text("s.sld", finding));
    return out;
}

} // namespace

TEST(ScriptCheck, EachFaultWithItsLineColumnAndWhatARunDoes)
{
    // Four characters of _SC and a blank, the opening quote, 200 x and the closing quote make 206.
    // The case below puts an x before it, which the reader drops up to the first underscore. So
    // the finding's column 201 is the command line's 200th character.
    const std::string long_line = "_SC \"" + std::string(200, 'x') + "\"";
    // Each case pairs a whole script with every finding expected, in order. An empty list means
    // the script must pass with none.
    const struct {
        std::string script;
        Findings findings;
    } cases[] = {
        {"; a comment\n  _TC \"^M\"\r\n_LF image.bin\n_LA 0x1000\n_LV DATE\n_LD\n_FI\n", {}},
        {"_sc \"x\"\n_XY 1\n",
         {"s.sld:1:1: warning: \"_sc\" is not a command, keywords are upper case (_SC): the line "
          "is "
          "skipped",
          "s.sld:2:1: warning: \"_XY\" is not a command: the line is skipped"}},
        {"_SC \"ver^M\" \n_SC ver\n_DM \"\n",
         {"s.sld:1:1: warning: the line's last character, \" \", is dropped as if it were the "
          "closing quote: the unit is sent \"ver\\r\\\"\\r\"",
          "s.sld:2:1: warning: _SC has no double quote: the line does nothing",
          "s.sld:3:1: warning: _DM's double quote ends the line: there is no text, and the line "
          "does nothing"}},
        {"x" + long_line + "\n",
         {"s.sld:1:201: error: the line is 206 characters long: a run stops at its 200th character "
          "with \"Error! Line 1 of the script is longer than 199 characters. Exiting script\""}},
        {"_LA 0x10\n_LF missing.bin\n_LF dir.bin\n_LF big.bin\n_LV 1\n_LD\n",
         {"s.sld:1:1: error: _LA before any _LF with an image that opens: a run ignores it, and "
          "the "
          "_LD that follows uploads nothing",
          "s.sld:2:1: error: the image missing.bin cannot be opened: a run says \"Error! Unable to "
          "open file missing.bin. Cannot upload file.\" and uploads nothing",
          "s.sld:3:1: error: the image dir.bin is not a regular file: a run refuses it and uploads "
          "nothing",
          "s.sld:4:1: error: the image big.bin is longer than the header's length can say "
          "(2147483647 bytes): a run uploads nothing"}},
        {"_LF image.bin\n_LV 1\n_LD\n_LF missing.bin\n_LA 1\n_LD\n_LA 2\n",
         {"s.sld:2:1: error: _LV without an _LA right before it in the chain: a run ignores it, "
          "and "
          "the _LD that follows uploads nothing",
          "s.sld:3:1: error: _LD without a complete _LF, _LA, _LV chain before it: a run uploads "
          "nothing here",
          "s.sld:4:1: error: the image missing.bin cannot be opened: a run says \"Error! Unable to "
          "open file missing.bin. Cannot upload file.\" and uploads nothing",
          "s.sld:7:1: error: _LA before any _LF with an image that opens: a run ignores it, and "
          "the "
          "_LD that follows uploads nothing"}},
        {"_LF image.bin\n_LA " + std::string(50, '1') + "\n_LF image.bin\n_LA 1\n_LV " +
             std::string(90, 'v') + "\n",
         {"s.sld:2:1: error: the load address is longer than 49 characters: a run says so and "
          "uploads nothing",
          "s.sld:5:1: error: the version text is longer than 89 characters: a run says so and "
          "uploads nothing"}},
        // A second _LV out of turn leaves the first one's version for _LD.
        {"_LF image.bin\n_LA 1\n_LV 1\n_LV\n_LD\n",
         {"s.sld:4:1: error: _LV without an _LA right before it in the chain: a run ignores it, "
          "and "
          "the _LD that follows uploads nothing"}},
        {"_LF image.bin\n_LA 1\n_LF other.bin\n",
         {"s.sld:3:1: error: _LF names other.bin after _LA measured image.bin: a run refuses the "
          "upload of _LD (\"Error! File other.bin is not the file image.bin whose checksum was "
          "taken. Upload cancelled.\")",
          "s.sld:3:1: error: the image other.bin cannot be opened: a run says \"Error! Unable to "
          "open file other.bin. Cannot upload file.\" and uploads nothing"}},
        {"_CE \"OK\" _SC \"go\"\n_DO _FI\n_QC \"VER\"\n_CS \"2.\" SC \"x\"\n_CN \"x\"\n_CE \"OK\n",
         {"s.sld:1:1: warning: _CE before any _QC: it compares the unit's answer to an earlier "
          "run's question, or to nothing",
          "s.sld:2:1: warning: _DO before any _DQ: the operator has not been asked, and the line "
          "does nothing",
          "s.sld:4:1: error: \"SC \\\"x\\\"\" after _CS is not a command (no _): when it holds, "
          "nothing is carried out",
          "s.sld:5:1: warning: nothing to carry out after _CN: when it holds, a run says \"Error! "
          "No line found after successful _CN\"",
          "s.sld:6:1: warning: _CE has no compare text between two double quotes: the line does "
          "nothing"}},
        {"_PC \">x\"\n_PC \"\n_PC >\n_PC \">\"\n",
         {"s.sld:1:1: warning: _PC takes one character: the loader's prompt becomes \">\", and "
          "\"x\" "
          "is ignored",
          "s.sld:2:1: error: _PC's double quote ends the line: the loader's prompt becomes NUL, "
          "which "
          "no unit sends, and every later wait for it fails",
          "s.sld:3:1: warning: _PC has no double quote: the line does nothing"}},
        {"_DY 1.5\n_LP 2s\n_DY\n_DY -3\n_LP +4\n",
         {"s.sld:1:1: warning: _DY reads \"1.5\" as 1: only its leading whole number counts",
          "s.sld:2:1: warning: _LP reads \"2s\" as 2: only its leading whole number counts",
          "s.sld:3:1: warning: _DY has no argument after a blank: the line does nothing"}},
        {"_DQ \"Go?\"\n_DC _FI\n_FI\n\n; after\n_SC \"never\"\n_FI\n",
         {"s.sld:6:1: warning: no run gets here: the run ends at the _FI of line 3"}},
    };
    // The script goes into the failure message because the cases have no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(findings_of(c.script), c.findings) << c.script;
}

TEST(ScriptCheck, PromptsTheConfigurationLeavesAsNul)
{
    const auto findings = [](const std::string& script, ScriptPrompts prompts) {
        Findings out;
        for (const ScriptFinding& finding : check_script(script, images, prompts))
            out.push_back(finding_text("s.sld", finding));
        return out;
    };
    const std::string script = "_TC \"^M\"\n_WP\n_PC \">\"\n_TC \"^M\"\n";
    // The wait prompt is # and the loader's prompt is NUL. Only _TC, which waits for the loader's
    // prompt, is an error, because _WP can still wait for #.
    EXPECT_EQ(findings(script, {'#', '\0', true}),
              Findings{"s.sld:1:1: error: _TC waits for the loader's prompt, and the "
                       "configuration's (setting line 15) is NUL: no unit sends it, and a run "
                       "stops here"});
    EXPECT_EQ(findings(script, {'\0', '\0', true}),
              (Findings{"s.sld:1:1: error: _TC waits for the loader's prompt, and the "
                        "configuration's (setting line 15) is NUL: no unit sends it, and a run "
                        "stops here",
                        "s.sld:2:1: error: _WP waits for a prompt, and both of the configuration's "
                        "prompt characters (setting lines 14 and 15) are NUL: no unit sends it, "
                        "and a run stops here"}));
    // _TC needs only the loader's prompt, and _WP is satisfied by either character, so a NUL first
    // character alone gives no finding.
    EXPECT_EQ(findings(script, {'\0', '>', true}), Findings{});
}

TEST(ScriptCheck, CommandLinesCountedWithTheNestedOnesARunCouldReach)
{
    // The _QC makes the answer A reachable. Each _CE line below therefore counts as its own line
    // plus the _SC it carries.
    std::string script = "_QC \"A\"\n";
    for (int i = 0; i < 149; ++i)
        script += "_CE \"A\" _SC \"x\"\n"; // two command lines each when the answer is A
    // 1 for _QC, plus 149 times 2 = 298 for the _CE lines, plus this line, makes exactly 300, the
    // most a run allows.
    script += "_SC \"the 300th\"\n";
    EXPECT_EQ(findings_of(script), Findings{});
    script += "_SC \"one too many\"\n";
    EXPECT_EQ(findings_of(script),
              Findings{"s.sld:152:1: error: a run that carries out every command up to here needs "
                       "301 command lines and stops with \"Error! Script has more than 300 command "
                       "lines. Exiting script\""});
}

TEST(ScriptCheck, TheExamplesHaveNoFinding)
{
    // Each example is read from the source tree. The image callback reports every image as fine,
    // so only faults in the scripts themselves could give findings.
    for (const char* name : {"demo.sld", "query.sld", "identity.sld"}) {
        std::ifstream file(std::string(KESTRIN_SOURCE_DIR "/examples/") + name, std::ios::binary);
        const std::string script{std::istreambuf_iterator<char>(file), {}};
        // A file that failed to open would read as empty and pass with no findings, so emptiness
        // stops the test here.
        ASSERT_FALSE(script.empty()) << name;
        EXPECT_EQ(check_script(script, [](const std::string&) { return ImageState::fine; }).size(),
                  0u)
            << name;
    }
}
