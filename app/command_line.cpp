/*
 * Turns the program's arguments into a finished result (exit status, output text and a message) or
 * into nothing, in which case the caller goes on to a normal run. read_command_line handles
 * --check first. For it, check_script_file may read a configuration for its two prompt characters,
 * then reads the whole script into memory and hands the bytes to check_script, with image_state as
 * the way to judge each image file the script names. Every finding is formatted into the output,
 * and any finding of error severity turns the status to 1. --help and --version are accepted only
 * when every argument is one of them.
 */
#include "app/command_line.h"

#include "app/config_reader.h"
#include "app/regular_file.h"
#include "script/script_check.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace {

// Status for arguments that cannot be used, and under --check for a script or configuration that
// cannot be read, as the usage text promises.
constexpr int kUsageError = 2;
// Status of a --check whose findings include at least one error; warnings alone leave the status
// as CommandLineEnd starts it.
constexpr int kCheckFoundErrors = 1;

// Returned for --help as ordinary output with status 0, not as an error message.
constexpr const char* kUsage =
    R"(usage: kestrin [--help | --version | --check SCRIPT.sld [--config INI]]

Kestrin reprograms the flash memory of a video processing unit over RS-232 or TCP.
It reads LoaderDefault.ini from its working directory; in automatic mode it runs the
configured script and ends, otherwise it waits for a technician to open a script.

Options:
  --help                this text
  --version             the version
  --check SCRIPT.sld    reads the script as a run reads it, opens no port and shows no
                        window, and prints each finding as FILE:LINE:COLUMN: error: TEXT
                        or ... warning: TEXT; images are looked for as a run started
                        here would. Status 0 without errors, 1 with errors, 2 when the
                        script cannot be read
  --config INI          with --check: the configuration whose prompt characters the
                        run would wait for

Environment:
  KESTRIN_UNATTENDED    when set and not empty, no dialog is shown: each writes one
                        journal line to standard error instead (see kestrin(1))
  KESTRIN_ANSWERS       comma-separated answers to unattended questions: ok, cancel,
                        yes, no
  KESTRIN_OPEN          the file that the unattended file-open dialog chooses
  KESTRIN_COM<n>        COM n is this device (KESTRIN_COM1=/dev/ttyUSB0); when any is
                        set, the mapped numbers are the only ports

Exit status of an unattended run that ends by itself (any other run ends with 0):
  0                     the script ran to its end and showed no "Error..." message
  1                     the script failed
  2                     no unit was found
  3                     the configuration or the script could not be read
An unknown option ends with status 2.
)";

// How the file an _LF names stands, looked for from the working directory as a run looks.
ImageState image_state(const std::string& name)
{
    std::error_code error;
    // The error_code overloads keep a missing or inaccessible path from throwing; any failure to
    // get the status counts as missing.
    const auto status = std::filesystem::status(name, error);
    if (error || !std::filesystem::exists(status))
        return ImageState::missing;
    if (!std::filesystem::is_regular_file(status))
        return ImageState::not_regular;
    // If the size cannot be read, the file is not treated as too long and counts as fine. Only
    // sizes above 2147483647 bytes are too long, so a file of exactly that size is still fine.
    const auto size = std::filesystem::file_size(name, error);
    if (!error && size > static_cast<std::uintmax_t>(std::numeric_limits<int32_t>::max()))
        return ImageState::too_long;
    return ImageState::fine;
}

CommandLineEnd check_script_file(const std::string& path, const std::optional<std::string>& config)
{
    ScriptPrompts prompts;
    if (config) {
        // The configuration is read before the script, so an unreadable configuration ends with
        // status 2 before the script is even opened.
        const ConfigSettings settings = read_config_settings(*config);
        if (!settings.file_opened)
            return {kUsageError, {}, "kestrin: " + *config + " cannot be read\n"};
        // A configuration that sets no first or second prompt character keeps ScriptPrompts'
        // default for that one; the third member becomes true only when a configuration was given.
        prompts = {settings.prompt_char1.value_or(prompts.main),
                   settings.prompt_char2.value_or(prompts.loader), true};
    }
    const UniqueFile file = open_regular_file(path);
    if (!file)
        return {kUsageError, {}, "kestrin: " + path + " cannot be read\n"};
    std::string bytes;
    // The script is read whole in 64 KiB pieces, so its size is bounded only by memory.
    char chunk[65536];
    for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        bytes.append(chunk, count);
    // fread returning 0 means either end of file or an error; ferror separates the two, so a
    // failed read is not checked as if it were a shorter script.
    if (std::ferror(file.get()))
        return {kUsageError, {}, "kestrin: " + path + " cannot be read\n"};
    CommandLineEnd end;
    for (const ScriptFinding& finding : check_script(bytes, image_state, prompts)) {
        end.out += finding_text(path, finding) + "\n";
        if (finding.severity == ScriptFinding::Severity::error)
            end.status = kCheckFoundErrors;
    }
    return end;
}

} // namespace

// An empty argument list gives nothing, meaning a normal run. --check counts only as the first
// argument; elsewhere it is an unknown option, so "--help --check x.sld" ends with status 2.
std::optional<CommandLineEnd> read_command_line(const std::vector<std::string>& args)
{
    if (!args.empty() && args.front() == "--check") {
        // Only "--check S" and "--check S --config C" are accepted. "--check --config C S" has "C"
        // in the third place, so it fails with status 2.
        if (args.size() == 2)
            return check_script_file(args[1], std::nullopt);
        if (args.size() == 4 && args[2] == "--config")
            return check_script_file(args[1], args[3]);
        return CommandLineEnd{kUsageError,
                              {},
                              "kestrin: --check takes one script and, if wanted, --config and a "
                              "configuration (kestrin --check SCRIPT.sld [--config "
                              "LoaderDefault.ini])\n"};
    }
    bool help = false;
    bool version = false;
    // Options may repeat and mix, and the first unknown one ends the loop before any option is
    // acted on.
    for (const std::string& arg : args) {
        if (arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            return CommandLineEnd{
                kUsageError, {}, "kestrin: unknown option '" + arg + "' (see kestrin --help)\n"};
        }
    }
    // --help wins when both --help and --version are given.
    if (help)
        return CommandLineEnd{0, kUsage, {}};
    if (version)
        return CommandLineEnd{0, "kestrin " KESTRIN_VERSION "\n", {}};
    return std::nullopt;
}
