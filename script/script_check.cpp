/*
 * Checks a script's bytes without running it and predicts, line by line, what a run would do, as a
 * list of warnings and errors that each carry a file line and column. check_script feeds the bytes
 * one at a time through ScriptScanner, gathers the bytes it takes into a command line, and hands
 * each finished line to Checker::commandLine. The Checker keeps state from line to line: the slots
 * used so far, whether a _QC or _DQ came before, the flags of the _LF, _LA, _LV, _LD upload chain,
 * the prompt characters and the line of an unconditional _FI. The scan stops at the first line a
 * run could not get past. Conditional commands are checked through nested, which calls command
 * again one level deeper.
 */
#include "script/script_check.h"

#include "script/script_args.h"
#include "script/script_lines.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Keywords are matched exactly and case-sensitively against these 21 names by a linear scan in
// is_keyword.
constexpr std::array<std::string_view, 21> kKeywords = {
    "_SC", "_TC", "_DM", "_DY", "_LP", "_LC", "_LF", "_LA", "_LV", "_LD", "_PC",
    "_QC", "_CE", "_CS", "_CN", "_FI", "_DQ", "_DO", "_DC", "_WP", "_LT"};

bool is_keyword(std::string_view keyword)
{
    for (const std::string_view known : kKeywords)
        if (keyword == known)
            return true;
    return false;
}

// A text as the finding shows it between double quotes: printable characters as they are but a
// quote or a backslash (\" and \\), a carriage return as \r, a line feed as \n, every other byte
// as \xHH.
std::string shown(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (byte < 0x20 || byte >= 0x7f) {
            // Five bytes hold a backslash, an x, two hex digits and the terminating NUL. For
            // example, byte 0x01 is shown as \x01, and so is 0x7f and above.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else
            out += c;
    }
    return out;
}

// What a run sends the unit for a quoted-form command; nothing for those that send nothing.
std::string quoted_sends(std::string_view keyword, std::string_view text)
{
    // _SC adds a carriage return after its text and _TC does not. So for the text AB^MC, _SC sends
    // "AB\rC\r" and _TC sends "AB\rC".
    if (keyword == "_SC")
        return replace_caret_m(text, '\r') + "\r";
    if (keyword == "_TC")
        return replace_caret_m(text, '\r');
    return {};
}

// What a run does with the quoted text of each quoted-form command.
std::string quoted_use(std::string_view keyword, std::string_view text)
{
    if (keyword == "_SC" || keyword == "_TC")
        return "the unit is sent \"" + shown(quoted_sends(keyword, text)) + "\"";
    if (keyword == "_QC")
        return "the unit is asked \"" + shown(replace_caret_m(text, ' ')) + "\"";
    if (keyword == "_LC")
        return "the upload header begins with \"" + shown(text) + "\"";
    // quoted is called only for _SC, _TC, _DM, _QC, _DQ and _LC, so this last case covers _DM and
    // _DQ.
    return "the operator reads \"" + shown(replace_caret_m(text, '\r')) + "\"";
}

class Checker {
public:
    Checker(const ImageLookup& images, const ScriptPrompts& prompts)
        : images_(images), prompts_(prompts)
    {
    }

    // False once a run would have ended: nothing after it is looked at.
    bool commandLine(const std::string& line, int file_line, int column);
    std::vector<ScriptFinding> findings;

private:
    void warn(std::string text) { add(ScriptFinding::Severity::warning, std::move(text)); }
    void fail(std::string text) { add(ScriptFinding::Severity::error, std::move(text)); }
    void add(ScriptFinding::Severity severity, std::string text)
    {
        // A new finding starts with an empty sends. quoted fills it in afterwards on the finding
        // it has just added.
        findings.push_back({line_, column_, severity, std::move(text), {}});
    }

    int nestedSlots(std::string_view line) const;
    void command(std::string_view line, int depth);
    void quoted(std::string_view keyword, std::string_view line);
    std::optional<std::string_view> word(std::string_view keyword, std::string_view line);
    void number(std::string_view keyword, std::string_view line);
    void imageFile(std::string_view line);
    struct ChainStepTexts {
        const char* out_of_turn;
        const char* what;
        int limit;
    };
    bool chainStep(bool& step_before, std::string_view keyword, std::string_view line,
                   const ChainStepTexts& texts);
    void loadAddress(std::string_view line);
    void version(std::string_view line);
    void download();
    void promptChar(std::string_view line);
    void nested(std::string_view keyword, std::string_view command, int depth);

    void waitFor(std::string_view keyword, bool main_too);

    const ImageLookup& images_;
    // Kept by value because promptChar overwrites the loader's prompt as the script sets it.
    ScriptPrompts prompts_;
    int loader_prompt_line_ = 0; // the _PC that set the loader's prompt
    int line_ = 0, column_ = 0;
    // The slots that every line so far would take if every condition in it held, compared against
    // kScriptCommandLineLimit.
    int slots_ = 0;
    int end_line_ = 0; // the line of an unconditional _FI
    bool asked_unit_ = false, asked_operator_ = false;
    bool image_set_ = false, address_set_ = false, version_set_ = false;
    // The _LF of this chain was said to fail: its further steps, up to its _LD, say nothing more.
    bool image_failed_ = false;
    std::string image_, measured_image_;
};

bool Checker::commandLine(const std::string& line, int file_line, int column)
{
    line_ = file_line;
    column_ = column;
    // The first line after an unconditional _FI gets this warning, and the scan then stops, so it
    // is reported once.
    if (end_line_ != 0) {
        warn("no run gets here: the run ends at the _FI of line " + std::to_string(end_line_));
        return false;
    }
    if (static_cast<int>(line.size()) > kScriptLineLimit) {
        // The column is moved to the first character past the limit, where a run would stop.
        column_ = column + kScriptLineLimit;
        fail("the line is " + std::to_string(line.size()) +
             " characters long: a run stops at its " + std::to_string(kScriptLineLimit + 1) +
             "th character with \"Error! Line " + std::to_string(file_line) +
             " of the script is longer than " + std::to_string(kScriptLineLimit) +
             " characters. Exiting script\"");
        return false;
    }
    // Each line is counted as if all its conditions hold. For `_CE "x" _CS "y" _SC "z"`
    // nestedSlots gives 2, so the line takes 3 slots.
    slots_ += 1 + nestedSlots(line);
    if (slots_ > kScriptCommandLineLimit) {
        fail("a run that carries out every command up to here needs " + std::to_string(slots_) +
             " command lines and stops with \"Error! Script has more than " +
             std::to_string(kScriptCommandLineLimit) + " command lines. Exiting script\"");
        return false;
    }
    command(line, 0);
    return true;
}

// The further slots a line takes when every condition in it holds: one for each nested command.
int Checker::nestedSlots(std::string_view line) const
{
    int slots = 0;
    // Each step goes one condition deeper. The count stops at the first nested text that is empty
    // or does not begin with '_', because that text takes no slot.
    for (std::optional<std::string_view> inner = nested_command(line);
         inner && !inner->empty() && inner->front() == '_'; inner = nested_command(*inner))
        ++slots;
    return slots;
}

void Checker::command(std::string_view line, int depth)
{
    // A line shorter than three characters gives the whole line as its keyword, which then matches
    // no command.
    const std::string_view keyword = line.substr(0, 3);
    if (!is_keyword(keyword)) {
        if (is_keyword(upper_ascii(keyword)))
            warn("\"" + shown(keyword) + "\" is not a command, keywords are upper case (" +
                 upper_ascii(keyword) + "): the line is skipped");
        else
            warn("\"" + shown(keyword) + "\" is not a command: the line is skipped");
        return;
    }
    // _WP and a nested _FI are not listed here. _WP is handled only by the prompt check below. A
    // nested _FI does not set end_line_, because it ends the run only when its condition holds.
    if (keyword == "_SC" || keyword == "_TC" || keyword == "_DM" || keyword == "_QC" ||
        keyword == "_DQ" || keyword == "_LC")
        quoted(keyword, line);
    else if (keyword == "_DY" || keyword == "_LP")
        number(keyword, line);
    else if (keyword == "_LF")
        imageFile(line);
    else if (keyword == "_LA")
        loadAddress(line);
    else if (keyword == "_LV")
        version(line);
    else if (keyword == "_LD")
        download();
    else if (keyword == "_PC")
        promptChar(line);
    else if (keyword == "_LT")
        word(keyword, line);
    else if (keyword == "_CE" || keyword == "_CS" || keyword == "_CN") {
        const auto compare = compare_argument(line);
        if (!compare) {
            warn(std::string(keyword) +
                 " has no compare text between two double quotes: the line does nothing");
            return;
        }
        // The unit's answer lasts for the whole program run, so a compare before any _QC is a
        // warning and not an error.
        if (!asked_unit_)
            warn(std::string(keyword) + " before any _QC: it compares the unit's answer to an "
                                        "earlier run's question, or to nothing");
        nested(keyword, compare->command, depth);
    } else if (keyword == "_DO" || keyword == "_DC") {
        const auto inner = word(keyword, line);
        if (!inner)
            return;
        if (!asked_operator_)
            warn(std::string(keyword) + " before any _DQ: the operator has not been asked, and "
                                        "the line does nothing");
        nested(keyword, *inner, depth);
    } else if (keyword == "_FI" && depth == 0)
        end_line_ = line_;
    // _TC waits only for the loader's prompt, while _WP and _LD accept the main prompt too.
    if (keyword == "_TC" || keyword == "_WP" || keyword == "_LD")
        waitFor(keyword, keyword != "_TC");
    // These flags are set after the line's own checks, so a _QC or _DQ does not count as coming
    // before itself. They are also set by nested calls.
    if (keyword == "_QC")
        asked_unit_ = true;
    if (keyword == "_DQ")
        asked_operator_ = true;
}

void Checker::quoted(std::string_view keyword, std::string_view line)
{
    const auto text = quoted_text(line);
    if (!text) {
        warn(std::string(keyword) +
             (line.find('"') == std::string_view::npos
                  ? " has no double quote: the line does nothing"
                  : "'s double quote ends the line: there is no text, and the line does nothing"));
        return;
    }
    // quoted_text found a text, so the line is not empty and back() is valid.
    if (line.back() != '"') {
        warn("the line's last character, \"" + shown(line.substr(line.size() - 1)) +
             "\", is dropped as if it were the closing quote: " + quoted_use(keyword, *text));
        // The bytes this line sends are attached to the warning just added, so the finding can
        // show exactly what the unit would get.
        findings.back().sends = quoted_sends(keyword, *text);
    }
}

std::optional<std::string_view> Checker::word(std::string_view keyword, std::string_view line)
{
    const auto argument = word_argument(line);
    if (!argument)
        warn(std::string(keyword) + " has no argument after a blank: the line does nothing");
    return argument;
}

void Checker::number(std::string_view keyword, std::string_view line)
{
    const auto text = word(keyword, line);
    if (!text)
        return;
    const int32_t value = leading_integer(*text);
    // The warning fires when the number written back does not give the word again. "12" and "+12"
    // pass; "12ab" (12), "007" (7) and "-0" (0) all warn.
    if (std::to_string(value) != *text && "+" + std::to_string(value) != *text)
        warn(std::string(keyword) + " reads \"" + shown(*text) + "\" as " + std::to_string(value) +
             ": only its leading whole number counts");
}

void Checker::imageFile(std::string_view line)
{
    const auto name = word("_LF", line);
    if (!name)
        return;
    const std::string file(*name);
    // The _LA step fixed measured_image_. A later _LF naming another file breaks that file's
    // checksum for the _LD.
    if ((address_set_ || version_set_) && file != measured_image_)
        fail("_LF names " + file + " after _LA measured " + measured_image_ +
             ": a run refuses the upload of _LD (\"Error! File " + file + " is not the file " +
             measured_image_ + " whose checksum was taken. Upload cancelled.\")");
    image_ = file;
    // The flag is set before the lookup and cleared only for a fine image. A failing _LF therefore
    // stays marked, and its later _LA, _LV and _LD stay quiet.
    image_failed_ = true;
    switch (images_(file)) {
    case ImageState::fine:
        image_set_ = true;
        image_failed_ = false;
        return;
    case ImageState::missing:
        fail("the image " + file + " cannot be opened: a run says \"Error! Unable to open file " +
             file + ". Cannot upload file.\" and uploads nothing");
        return;
    case ImageState::not_regular:
        fail("the image " + file + " is not a regular file: a run refuses it and uploads nothing");
        return;
    case ImageState::too_long:
        fail("the image " + file +
             " is longer than the header's length can say (2147483647 "
             "bytes): a run uploads nothing");
        return;
    }
}

// A step of the upload chain after another: it runs only when the step before it was just taken
// (which the run then forgets), and its text must fit. True when the step is taken.
bool Checker::chainStep(bool& step_before, std::string_view keyword, std::string_view line,
                        const ChainStepTexts& texts)
{
    // The exchange clears the step before whether or not this step succeeds, so each step can
    // follow its predecessor only once.
    const bool after_step_before = std::exchange(step_before, false);
    if (!after_step_before) {
        // When the chain's _LF has already been reported as failing, a step out of turn adds
        // nothing more.
        if (!image_failed_)
            fail(std::string(texts.out_of_turn) +
                 ": a run ignores it, and the _LD that follows uploads nothing");
        return false;
    }
    const auto text = word(keyword, line);
    if (!text)
        return false;
    if (static_cast<int>(text->size()) > texts.limit) {
        fail("the " + std::string(texts.what) + " is longer than " + std::to_string(texts.limit) +
             " characters: a run says so and uploads nothing");
        return false;
    }
    return true;
}

void Checker::loadAddress(std::string_view line)
{
    if (!chainStep(
            image_set_, "_LA", line,
            {"_LA before any _LF with an image that opens", "load address", kLoadAddressLimit}))
        return;
    address_set_ = true;
    measured_image_ = image_;
}

void Checker::version(std::string_view line)
{
    if (chainStep(
            address_set_, "_LV", line,
            {"_LV without an _LA right before it in the chain", "version text", kVersionTextLimit}))
        version_set_ = true;
}

void Checker::download()
{
    // The exchange ends the quiet time of a failed _LF at its _LD. Clearing version_set_ makes the
    // next _LD need a whole new chain.
    if (!version_set_ && !std::exchange(image_failed_, false))
        fail("_LD without a complete _LF, _LA, _LV chain before it: a run uploads nothing here");
    version_set_ = false;
}

void Checker::promptChar(std::string_view line)
{
    const auto prompt = first_char_after_quote(line);
    if (!prompt) {
        warn("_PC has no double quote: the line does nothing");
        return;
    }
    // The prompt is recorded even when it is NUL. loader_prompt_line_ then keeps waitFor from
    // reporting that prompt a second time.
    prompts_.loader = *prompt;
    loader_prompt_line_ = line_;
    if (*prompt == '\0') {
        fail("_PC's double quote ends the line: the loader's prompt becomes NUL, which no unit "
             "sends, and every later wait for it fails");
        return;
    }
    // The prompt is not NUL here, so the quote is followed by a character and the +2 stays within
    // the line. For `_PC ">x"` the rest is "x"; for `_PC ">"` it is empty once the trailing quote
    // is dropped.
    std::string_view rest = line.substr(line.find('"') + 2);
    if (!rest.empty() && rest.back() == '"')
        rest.remove_suffix(1);
    if (!rest.empty())
        warn("_PC takes one character: the loader's prompt becomes \"" +
             shown(std::string_view(&*prompt, 1)) + "\", and \"" + shown(rest) + "\" is ignored");
}

// _TC waits for the loader's prompt; _WP and _LD take either prompt.
void Checker::waitFor(std::string_view keyword, bool main_too)
{
    // Nothing is reported while a prompt that this command would accept is still non-NUL.
    if (prompts_.loader != '\0' || (main_too && prompts_.main != '\0'))
        return;
    if (loader_prompt_line_ != 0)
        return; // said at the _PC that made it NUL
    // Prompts that do not come from the configuration are not reported here.
    if (prompts_.from_configuration)
        fail(std::string(keyword) + " waits for " +
             (main_too ? "a prompt, and both of the configuration's prompt characters (setting "
                         "lines 14 and 15) are NUL"
                       : "the loader's prompt, and the configuration's (setting line 15) is NUL") +
             ": no unit sends it, and a run stops here");
}

void Checker::nested(std::string_view keyword, std::string_view command, int depth)
{
    if (command.empty()) {
        warn("nothing to carry out after " + std::string(keyword) +
             ": when it holds, a run says "
             "\"Error! No line found after successful " +
             std::string(keyword) + "\"");
        return;
    }
    if (command.front() != '_') {
        fail("\"" + shown(command) + "\" after " + std::string(keyword) +
             " is not a command (no _): when it holds, nothing is carried out");
        return;
    }
    // The parameter named command hides the member function, so the call needs this->.
    this->command(command, depth + 1);
}

} // namespace

std::vector<ScriptFinding> check_script(std::string_view bytes, const ImageLookup& images,
                                        const ScriptPrompts& prompts)
{
    Checker checker(images, prompts);
    ScriptScanner scanner;
    std::string line;
    int line_no = 0, column = 0;
    // The index goes one past the end, so the scanner also receives kEndOfFile and can finish the
    // last line.
    for (std::size_t at = 0;; ++at) {
        const int byte =
            at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : ScriptScanner::kEndOfFile;
        const ScriptScanner::Step step = scanner.take(byte);
        if (step == ScriptScanner::Step::take) {
            // The line and column are taken from the first byte gathered into the line.
            if (line.empty()) {
                line_no = scanner.line();
                column = scanner.column();
            }
            line += static_cast<char>(byte);
            continue;
        }
        if (step == ScriptScanner::Step::skip)
            continue;
        // A line cut off by a step other than line_end is checked only while scanner.open() holds.
        const bool whole = step == ScriptScanner::Step::line_end || scanner.open();
        // A false result means a run would have ended, so no later byte is looked at.
        if (whole && !checker.commandLine(line, line_no, column))
            break;
        line.clear();
        if (step == ScriptScanner::Step::file_end)
            break;
    }
    return std::move(checker.findings);
}

std::string finding_text(std::string_view file, const ScriptFinding& finding)
{
    // Gives, for example, "run.scr:3:5: warning: " followed by the finding's text.
    return std::string(file) + ":" + std::to_string(finding.line) + ":" +
           std::to_string(finding.column) + ": " +
           (finding.severity == ScriptFinding::Severity::error ? "error: " : "warning: ") +
           finding.text;
}
