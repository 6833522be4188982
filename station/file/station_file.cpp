/*
 * Turns the text of a station file into StationSettings, or into one message that names the file
 * and the line of the first fault. read_station_file reads at most 1 MiB, fills in defaults taken
 * from the file's own path and hands the text to StationFileParser. The parser walks the text line
 * by line, keeping the current section and the first line of every key. Once the parse succeeds,
 * paths are made absolute against the station folder, and the ledger, lock and reserve (and the
 * spool, for a database address) are named after the file's base name. Last, take_configuration
 * copies the serial and script settings out of LoaderDefault.ini, which needs the folder to be
 * known already.
 */
#include "station/file/station_file.h"

#include "app/config_reader.h"
#include "app/regular_file.h"
#include "station/file/database_url.h"

#include <QProcess>

#include <charconv>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// 1 << 20 = 1048576 bytes; read_small_file refuses any text longer than this.
constexpr std::size_t kMaxStationFileBytes = 1 << 20;
constexpr const char* kDefaultRecords = "records.sqlite";

enum class Section { None, Station, Units, Values };

struct Failure {
    std::string text;
};

std::string trimmed(std::string_view text)
{
    // Only spaces, tabs and carriage returns are trimmed, so a file with CRLF line ends reads like
    // one with LF, and a line of blanks alone becomes empty.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> read_small_file(const std::string& path)
{
    std::optional<std::string> text = read_regular_file(path, kMaxStationFileBytes);
    if (text && text->size() > kMaxStationFileBytes)
        return std::nullopt;
    return text;
}

std::optional<int> whole_number(const std::string& value, int low, int high)
{
    int number = 0;
    // The end check refuses trailing text, so '16' passes but '16s', '+16' and '0x10' fail; a
    // value too large for int makes from_chars report an error and is refused too.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

bool is_unit_name(const std::string& name)
{
    // A unit name becomes a log file name and a --only word, so a leading '.' is refused; for
    // example 'A1' and 'bench-2.left' pass, while '.a' and 'A 1' fail.
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

// Reads the station file's lines into `s`; the first fault ends the reading.
class StationFileParser {
public:
    StationFileParser(const std::string& file, StationSettings& s) : file_(file), s_(s) {}

    std::optional<Failure> parse(std::string_view text)
    {
        int number = 0;
        while (!text.empty()) {
            // The last line needs no newline: an npos end takes the rest of the text and empties
            // it.
            const std::size_t end = text.find('\n');
            const std::string line = trimmed(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Blank and comment lines are counted too, so the numbers in messages match the file
            // as an editor shows it.
            ++number;
            if (auto failure = take_line(number, line))
                return failure;
        }
        // Units are checked only after the whole text is read, since [units] may come anywhere in
        // the file.
        if (s_.units.empty())
            return Failure{file_ + ": no units: list them under [units] as NAME=DEVICE"};
        // The SERIAL check runs last because it needs both [values] and require_serial, which may
        // come in either order.
        return serial_given_once();
    }

private:
    Failure at(int number, const std::string& what) const
    {
        return Failure{file_ + " line " + std::to_string(number) + ": " + what};
    }

    std::optional<Failure> take_line(int number, const std::string& line)
    {
        // Blank and comment lines are dealt with before the '=' test, so '; a=b' is a comment and
        // not a setting.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            return std::nullopt;
        // A line that both opens with '[' and closes with ']' is a section header, trimmed inside
        // the brackets, so '[ units ]' selects units; a '[' without a closing ']' falls through to
        // the NAME=VALUE test.
        if (line.front() == '[' && line.back() == ']')
            return take_section(number, trimmed(std::string_view(line).substr(1, line.size() - 2)));
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return at(number,
                      "a line must be [SECTION], NAME=VALUE or a comment beginning with ';'");
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        // Keys are kept per section, so 'name' under [station] and 'name' under [values] differ,
        // while a second A1 in [units] is refused with the line of the first.
        const std::string where = section_key(key);
        if (const auto first = first_line_.find(where); first != first_line_.end())
            return at(number, "'" + key + "' is given twice (first on line " +
                                  std::to_string(first->second) + ")");
        first_line_[where] = number;
        switch (section_) {
        case Section::Station:
            return take_setting(number, key, value);
        case Section::Units:
            return take_unit(number, key, value);
        case Section::Values:
            return take_value(number, key, value);
        default:
            return at(number,
                      "'" + key + "' is outside the sections [station], [units] and [values]");
        }
    }

    std::string section_key(const std::string& key) const { return section_key_in(section_, key); }

    std::optional<Failure> take_section(int number, const std::string& name)
    {
        if (name == "station")
            section_ = Section::Station;
        else if (name == "units")
            section_ = Section::Units;
        else if (name == "values")
            section_ = Section::Values;
        else
            return at(number, "unknown section [" + name +
                                  "] (the sections are [station], [units] and [values])");
        return std::nullopt;
    }

    // A setting that is a whole number from 1 to `high`, of `unit` ("seconds ") when it has one.
    std::optional<Failure> take_number(int number, const std::string& key, const std::string& value,
                                       int high, const char* unit, int& setting)
    {
        const auto taken = whole_number(value, 1, high);
        // `unit` carries its own trailing blank, so both 'a whole number of seconds from 1 to
        // 86400' and 'a whole number from 1 to 128' read correctly.
        if (!taken)
            return at(number, key + " must be a whole number " + unit + "from 1 to " +
                                  std::to_string(high));
        setting = *taken;
        return std::nullopt;
    }

    std::optional<Failure> take_setting(int number, const std::string& key,
                                        const std::string& value)
    {
        if (key == "name") {
            s_.name = value;
        } else if (key == "parallel") {
            return take_number(number, key, value, kMaxParallelUnits, "", s_.parallel);
        } else if (key == "time_limit") {
            return take_number(number, key, value, kMaxTimeLimitSeconds, "of seconds ",
                               s_.time_limit_s);
        } else if (key == "records") {
            if (value.empty())
                return at(number, "records names no file");
            // Only a value that names_database recognises is parsed as an address here, so it
            // fails early with the parser's message; any other value is kept as a file name and
            // made absolute later by read_station_file.
            if (names_database(value)) {
                const auto address = parse_database_url(value);
                if (const auto* problem = std::get_if<std::string>(&address))
                    return at(number, "records: " + *problem);
            }
            s_.records = value;
        } else if (key == "start") {
            if (value != "button" && value != "when_present")
                return at(number, "start must be button or when_present");
            s_.start_when_present = value == "when_present";
        } else if (key == "require_serial") {
            if (value != "true" && value != "false")
                return at(number, "require_serial must be true or false");
            s_.require_serial = value == "true";
        } else if (key == "release" || key == "release_signers") {
            if (value.empty())
                return at(number, key + " names no file");
            (key == "release" ? s_.release : s_.release_signers) = value;
        } else if (key == "on_record") {
            // splitCommand applies shell-like quoting, so a program path holding a blank must be
            // quoted to stay one word; a value that splits to nothing, or whose first word is an
            // empty quoted string, is refused.
            s_.on_record = QProcess::splitCommand(QString::fromStdString(value));
            if (s_.on_record.isEmpty() || s_.on_record.front().isEmpty())
                return at(number, "on_record names no command");
        } else if (key == "hook_parallel") {
            return take_number(number, key, value, kMaxHookParallel, "", s_.hook_parallel);
        } else if (key == "hook_time_limit") {
            return take_number(number, key, value, kMaxHookTimeLimitSeconds, "of seconds ",
                               s_.hook_time_limit_s);
        } else {
            return at(number,
                      "unknown setting '" + key +
                          "' (the settings are name, parallel, time_limit, records, start, "
                          "require_serial, release, release_signers, on_record, hook_parallel, "
                          "hook_time_limit)");
        }
        return std::nullopt;
    }

    std::optional<Failure> take_unit(int number, const std::string& name, const std::string& device)
    {
        if (!is_unit_name(name))
            return at(
                number,
                "the unit name '" + name +
                    "' may hold only letters, digits, '-', '_' and '.', and not begin with '.'");
        if (device.empty())
            return at(number, "unit " + name + " names no device");
        s_.units.push_back({QString::fromStdString(name), QString::fromStdString(device)});
        return std::nullopt;
    }

    std::optional<Failure> take_value(int number, const std::string& name, const std::string& spec)
    {
        // A list file is looked up in s_.folder, which read_station_file sets before parsing
        // begins.
        auto read = ValuePool::read(name, spec, s_.folder);
        if (const auto* problem = std::get_if<std::string>(&read))
            return at(number, *problem);
        s_.values.push_back(std::move(std::get<ValuePool>(read)));
        return std::nullopt;
    }

    // SERIAL=scan asks for the scan that require_serial=true asks for; a SERIAL the station counts
    // or lists cannot be scanned as well.
    std::optional<Failure> serial_given_once()
    {
        // The duplicate-key check leaves at most one pool named SERIAL in [values].
        const auto serial =
            std::find_if(s_.values.begin(), s_.values.end(),
                         [](const ValuePool& pool) { return pool.name() == "SERIAL"; });
        if (serial == s_.values.end())
            return std::nullopt;
        // SERIAL=scan turns require_serial on whatever the [station] line said, even an explicit
        // false.
        if (serial->kind() == PoolKind::scan) {
            s_.require_serial = true;
            return std::nullopt;
        }
        const auto required = first_line_.find(section_key_in(Section::Station, "require_serial"));
        // A conflict is reported only when require_serial=true was written. The message points at
        // that line and quotes the first word of the pool's definition, for example
        // 'SERIAL=count'.
        if (s_.require_serial && required != first_line_.end())
            return at(required->second,
                      "require_serial=true asks for a scanned serial, but "
                      "[values] gives SERIAL=" +
                          serial->definition().substr(0, serial->definition().find(' ')) +
                          ": keep one of the two");
        return std::nullopt;
    }

    std::string section_key_in(Section section, const std::string& key) const
    {
        // The section's enum number is put before the key, for example Units and 'A1' give '2A1';
        // the prefix is a single digit, so the same key in two sections never collides.
        return std::to_string(static_cast<int>(section)) + key;
    }

    const std::string& file_;
    StationSettings& s_;
    Section section_ = Section::None;
    std::map<std::string, int> first_line_;
};

// The setting lines of LoaderDefault.ini by number, as written, for messages.
std::map<int, std::string> setting_lines_of(const std::string& path)
{
    std::map<int, std::string> lines;
    for_each_setting_line(path,
                          [&lines](int n, std::string_view line) { lines[n] = std::string(line); });
    return lines;
}

std::optional<Failure> take_configuration(StationSettings& s)
{
    // LoaderDefault.ini is looked up in the station folder rather than the working directory,
    // since the units run there.
    const std::string path = (fs::path(s.folder) / kConfigFileName).string();
    const ConfigSettings config = read_config_settings(path);
    if (!config.file_opened)
        return Failure{
            path +
            ": cannot be read; the station folder must hold the configuration its units run with"};
    const std::map<int, std::string> lines = setting_lines_of(path);
    // Each message names a setting line and quotes it as written, or says '(missing)' when the
    // file has fewer setting lines than that.
    const auto line = [&](int n) {
        const auto found = lines.find(n);
        return path + " setting line " + std::to_string(n) +
               (found == lines.end() ? std::string(" (missing)") : " (" + found->second + ")");
    };
    // The checks stop at the first fault, in a fixed order: automatic mode, a COM number from 1 to
    // 65535, no Ethernet, then a script that opens as a regular file. A missing mode counts as not
    // automatic, and a missing Ethernet setting as not Ethernet.
    if (!config.auto_upload.value_or(false))
        return Failure{line(8) +
                       ": automatic mode is not selected; the station needs Mode=Automatic"};
    if (!config.ini_com_number || *config.ini_com_number < 1 || *config.ini_com_number > 65535)
        return Failure{line(1) + ": names no usable COM port (for example Port=COM1)"};
    if (config.ethernet_mode.value_or(false))
        return Failure{line(25) +
                       ": selects Ethernet; the station flashes its units over serial ports"};
    const std::string script = config.auto_script_path.value_or("");
    if (script.empty())
        return Failure{line(6) + ": names no script"};
    // The script name is joined to the folder with std::filesystem's / operator, so an absolute
    // script name stays absolute.
    if (!open_regular_file((fs::path(s.folder) / script).string()))
        return Failure{line(6) + ": the script " + script + " cannot be read in " + s.folder};
    // Settings are copied only after every check has passed. Settings absent from the file keep
    // their defaults: upload word LF, 19200 baud, no parity, 8 data bits, 1 stop bit, and the
    // prompts '#' and '>'.
    s.com_number = *config.ini_com_number;
    s.script = script;
    s.upload_word = config.upload_cmd_word.value_or(s.upload_word);
    s.line = {.baud = config.baud.value_or(s.line.baud),
              .parity = static_cast<TParity>(config.parity.value_or(pNone)),
              .data_bits = static_cast<uint16_t>(config.data_bits.value_or(8)),
              .stop_bits = static_cast<uint16_t>(config.stop_bits.value_or(1))};
    s.prompts = {config.prompt_char1.value_or('#'), config.prompt_char2.value_or('>')};
    return std::nullopt;
}

} // namespace

StationFileResult read_station_file(const std::string& path)
{
    // A missing file, one that is not a regular file and one over 1 MiB all give the same message.
    const std::optional<std::string> text = read_small_file(path);
    if (!text)
        return {std::nullopt,
                path + ": cannot be read (missing, not a regular file, or over 1 MiB)"};
    StationSettings s;
    s.file = path;
    std::error_code ec;
    // The folder and the default name come from the absolute path; for example bench/a.ini gives
    // the folder <cwd>/bench and the name 'a', which a name= line may replace.
    const fs::path absolute = fs::absolute(path, ec);
    s.folder = absolute.parent_path().string();
    s.name = absolute.stem().string();
    // The default is relative, like a file name given in the file, and both are made absolute
    // below.
    s.records = kDefaultRecords;
    if (const auto failure = StationFileParser(path, s).parse(*text))
        return {std::nullopt, failure->text};
    // The files that go with a station share its base name; for example a.ini gives
    // a.station.sqlite, a.lock and a.reserve beside it, so two station files in one folder get
    // separate ledgers and locks.
    const auto beside = [&](const std::string& suffix) {
        return (fs::path(s.folder) / (absolute.stem().string() + suffix)).string();
    };
    s.ledger = beside(".station.sqlite");
    s.lock = beside(".lock");
    s.reserve = beside(".reserve");
    if (names_database(s.records)) {
        // A spool is named only for a database address; with a records file it stays empty. The
        // parser has already refused every address that parse_database_url rejects, so std::get
        // below finds a DatabaseAddress.
        s.spool = beside(".spool.sqlite");
        // The certificate and key files it names are in the station folder unless absolute.
        const auto address = std::get<DatabaseAddress>(parse_database_url(s.records));
        // The address text is rewritten only when resolving its files changed it, so an address
        // that names no files stays exactly as written.
        if (const DatabaseAddress resolved = with_files_in(address, s.folder); resolved != address)
            s.records = database_url_text(resolved);
    } else
        s.records = (fs::path(s.folder) / s.records).string();
    // release and release_signers are joined to the folder only when they are given, so an empty
    // value stays empty and means no release.
    for (std::string* file : {&s.release, &s.release_signers})
        if (!file->empty())
            *file = (fs::path(s.folder) / *file).string();
    // The configuration is read last, once the folder is absolute; a fault there still discards
    // every parsed setting.
    if (const auto failure = take_configuration(s))
        return {std::nullopt, failure->text};
    return {std::move(s), {}};
}
