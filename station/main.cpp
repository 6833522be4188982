// kestrin-station: flashes many units at once, one unattended kestrin per unit, with a pass/fail
// table and a record of every flash.
//
//   kestrin-station [STATION.ini]                       the window
//   kestrin-station --headless STATION.ini [--only A1,A3] [--serial A1=SN1,...] [--cycles N]
//                                                       one run (start=when_present: until
//                                                       stopped), on standard output
//   kestrin-station --headless --json STATION.ini ...   the same, as JSON events (json_events.h)
//   kestrin-station --export-csv FILE [--since DATE] [--until DATE] STATION.ini
//                                                       the records as CSV
//   kestrin-station --export-json FILE [--since DATE] [--until DATE] STATION.ini
//                                                       the records as JSON Lines
//   kestrin-station --report FILE.html [--since DATE] [--until DATE] STATION.ini
//                                                       the quality engineer's report
//   kestrin-station --verify-records STATION.ini        every station's chain of records checked
//   kestrin-station --make-release FILE STATION.ini --name NAME [--product NAME]
//                   [--valid-until DATE]                the manifest of the station folder's files
//
// Exit status: 0 every unit passed (or the export was written, or the records' chain is intact),
// 1 a unit failed (or the export could not be written, or a chain is broken, or the station was
// stopped: SIGINT, SIGTERM, SIGHUP, or the window closed while units ran), 2 the command line, the
// station file or its configuration is unusable (or another station runs it).

#include "app/stop_signals.h"
#include "station/file/own_files.h"
#include "station/file/private_files.h"
#include "station/headless/headless.h"
#include "station/records/record_chain.h"
#include "station/release/release_check.h"
#include "station/report/report.h"
#include "station/station.h"
#include "station/window/station_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The exit status for a command line, station file or configuration that cannot be used; failures
// of a run or of a write return 1 instead.
constexpr int kUnusable = 2;

// One QCommandLineOption per flag. Each is passed by address to the helpers below, and
// export_records tells the JSON export from the CSV one by comparing its address with
// &options.export_json.
struct Options {
    QCommandLineOption headless{
        "headless", "Run the units once without a window and report on standard output."};
    QCommandLineOption only{
        "only", "With --headless: run only these units (comma-separated names).", "UNITS"};
    QCommandLineOption json{"json",
                            "With --headless: write one JSON object a line for each event instead "
                            "of the lines for people."};
    QCommandLineOption export_csv{"export-csv",
                                  "Write the station's records (every station's, when they are in "
                                  "a database) to FILE as CSV and exit.",
                                  "FILE"};
    QCommandLineOption export_json{"export-json",
                                   "Write the station's records (every station's, when they are "
                                   "in a database) to FILE as JSON Lines and exit.",
                                   "FILE"};
    QCommandLineOption serial{
        "serial",
        "With --headless: the serial numbers of the units' first runs (A1=SN0001,A2=SN0002).",
        "SERIALS"};
    QCommandLineOption cycles{
        "cycles", "With --headless and start=when_present: end after N runs have ended.", "N"};
    QCommandLineOption report{"report",
                              "Write the report of the station's records (every station's, when "
                              "they are in a database) to FILE.html and exit.",
                              "FILE.html"};
    QCommandLineOption since{"since",
                             "With --report or an export: the records started at or after DATE "
                             "(2026-12-01 or 2026-12-01T08:00, local time).",
                             "DATE"};
    QCommandLineOption until{
        "until", "With --report or an export: the records started before DATE.", "DATE"};
    QCommandLineOption verify{
        "verify-records",
        "Check the chain of every station's records and exit: 0 intact, 1 broken."};
    QCommandLineOption make_release{
        "make-release",
        "Write the release manifest of the station folder's files as they are now to FILE (sign "
        "it with ssh-keygen -Y sign -n kestrin-release FILE) and exit.",
        "FILE"};
    QCommandLineOption name{"name", "With --make-release: the release's name (VPU 2.10).", "NAME"};
    QCommandLineOption product{
        "product", "With --make-release: the product (default: the station's name).", "NAME"};
    QCommandLineOption valid_until{
        "valid-until", "With --make-release: the last day the release may be flashed (UTC).",
        "DATE"};
};

// Prints the message, prefixed with the program name, to standard error and returns kUnusable, so
// callers can return its result directly.
int unusable(const QString& message)
{
    std::fprintf(stderr, "kestrin-station: %s\n", qPrintable(message));
    return kUnusable;
}

// The rows of the units named in `names`, or the message naming one that is not there.
std::optional<std::vector<int>> rows_of(const Station& station, const QString& names,
                                        QString& error)
{
    std::vector<int> rows;
    // Empty items between commas are skipped and each name is trimmed, so "A1,,A3" names two
    // units.
    for (const QString& name : names.split(',', Qt::SkipEmptyParts)) {
        const int row = station.rowOf(name.trimmed());
        if (row < 0) {
            error = "--only: no unit " + name.trimmed() + " in " +
                    QString::fromStdString(station.settings().file);
            return std::nullopt;
        }
        // A unit named twice keeps only its first position, so --only A1,A1 runs A1 once.
        if (std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    }
    return rows;
}

// The station's records as an export or a report reads them: what a station that ended left
// unrecorded recorded, and what waits in the spool sent first.
std::unique_ptr<RecordStore> records_brought_up_to_date(const StationSettings& settings,
                                                        QString& error)
{
    // When the store cannot be opened, the null store is returned without recording or draining.
    std::unique_ptr<RecordStore> records =
        open_record_store(settings.records, error, settings.spool);
    // A failure here keeps the callee's message behind a prefix and drops the open store, so no
    // caller reads from a store that is behind.
    if (records && !record_runs_left_running(settings, *records, error)) {
        error = "the runs of the station that ended could not be recorded: " + error;
        return nullptr;
    }
    // Spooled records are sent to the store before it is read; callers report those that still
    // wait through status().
    if (records)
        records->drain();
    return records;
}

// An output that would overwrite one of the station's own files is refused.
bool output_allowed(const StationSettings& settings, const QCommandLineOption& option,
                    const QString& output, QString& error)
{
    // The message names the option by its first name, as --report or --export-csv.
    const auto problem = own_file_problem(settings, output);
    if (problem)
        error = "--" + option.names().front() + ": " + *problem + "; name another file";
    return !problem;
}

// The period of --since and --until, or nothing and the message.
std::optional<ReportPeriod> period_of(const QCommandLineParser& parser, const Options& options,
                                      QString& error)
{
    ReportPeriod period;
    // One loop handles both options over pairs of option and target field; an unset option leaves
    // its field untouched.
    for (auto [option, time] :
         {std::pair{&options.since, &period.since}, std::pair{&options.until, &period.until}}) {
        if (!parser.isSet(*option))
            continue;
        *time = parse_report_time(parser.value(*option), error);
        // An empty result means the date could not be read; the parser's message is kept and
        // prefixed with the option's name.
        if (!*time) {
            error = "--" + option->names().front() + ": " + error;
            return std::nullopt;
        }
    }
    return period;
}

// The records of the period written to `path`, one record at a time (a CSV line, or a JSON
// object a line), so that an export of a long history needs no more memory than one of a day.
int export_records(const QCommandLineOption& option, const QString& path,
                   const std::string& station_path, const QCommandLineParser& parser,
                   const Options& options)
{
    QString error;
    // The period is checked before the station file is read, so a bad date is reported even when
    // the station file is also wrong.
    const std::optional<ReportPeriod> period = period_of(parser, options, error);
    if (!period)
        return unusable(error);
    const StationFileResult station = read_station_file(station_path);
    if (!station.settings)
        return unusable(QString::fromStdString(station.error));
    // The output path is checked against the station's own files before the store is opened or
    // anything is written.
    if (!output_allowed(*station.settings, option, path, error))
        return unusable(error);
    const std::unique_ptr<RecordStore> records =
        records_brought_up_to_date(*station.settings, error);
    if (!records)
        return unusable("records: " + error);
    // The format follows from which option object was passed: JSON Lines when its address is
    // &options.export_json, CSV otherwise.
    const bool json = &option == &options.export_json;
    std::size_t count = 0;
    bool unreadable = false;
    const bool written = write_private_output(
        path,
        [&](QIODevice& out) {
            // CSV starts with its header line; JSON Lines has none, so fine starts true for it.
            bool fine = json || out.write(record_csv_header()) >= 0;
            // eachRecordIn returning false means the store could not be read. That is kept apart
            // from a write failure because it ends with kUnusable, not 1.
            unreadable = !records->eachRecordIn(*period, [&](const FlashRecord& record) {
                // The write comes before `&& fine` so it always runs; with fine first, one failed
                // write would short-circuit every later one. count covers every record visited,
                // written or not.
                fine = out.write(json ? record_json(record).json() + "\n"
                                      : record_csv_line(record)) >= 0 &&
                       fine;
                ++count;
            });
            return fine && !unreadable;
        },
        error);
    // An unreadable store is checked before a failed write, so it takes precedence: status 2, with
    // the store's own error.
    if (unreadable)
        return unusable("records: " + records->error());
    // Records still in the spool are only warned about; the export still succeeds with what the
    // store holds.
    if (const auto status = records->status(); status && status->waiting > 0)
        std::fprintf(stderr,
                     "kestrin-station: %d records still wait in %s and are not in this export\n",
                     status->waiting, station.settings->spool.c_str());
    // A failed write returns 1, not kUnusable, because the command line and the station were
    // usable.
    if (!written) {
        std::fprintf(stderr, "kestrin-station: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%zu records written to %s\n", count, qPrintable(path));
    return 0;
}

// The serials of --serial (A1=SN0001,A2=SN0002) given to their fixtures; false and the message
// when one is no unit's, is no serial, or is given twice.
bool assign_serials(Station& station, const QString& serials, QString& error)
{
    // Each item is split at its first '='. For "A1 = SN1" the name is A1 and the serial SN1, both
    // trimmed; for "A1=SN=1" the serial is SN=1. An item without '=' gives equals -1, which forces
    // row to -1 and asks for the UNIT=SERIAL form.
    for (const QString& pair : serials.split(',', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf('=');
        const QString name = pair.left(equals).trimmed();
        const int row = equals < 0 ? -1 : station.rowOf(name);
        if (row < 0) {
            error =
                "--serial: " + (equals < 0 ? "write UNIT=SERIAL, not " + pair
                                           : "no unit " + name + " in " +
                                                 QString::fromStdString(station.settings().file));
            return false;
        }
        // assignSerial returns a message when it refuses a serial. The first refusal ends the
        // loop, and items assigned before it are not undone here.
        if (const auto problem = station.assignSerial(row, pair.mid(equals + 1).trimmed())) {
            error = "--serial: " + name + ": " + *problem;
            return false;
        }
    }
    return true;
}

// Units that run once cannot wait for a serial nobody can scan.
bool serials_complete(const Station& station, const std::vector<int>& rows, QString& error)
{
    for (int row : rows) {
        // A station that starts when present passes this check. Otherwise the first chosen row
        // that still waits for a serial fails it, and the message names that unit.
        if (station.startsWhenPresent() || !station.waitsForSerial(row))
            continue;
        const QString& name = station.unit(row).unit().name;
        error = "require_serial: " + name + " has no serial (give it with --serial " + name +
                "=SERIAL)";
        return false;
    }
    return true;
}

int verify_records(const std::string& station_path)
{
    const StationFileResult station = read_station_file(station_path);
    if (!station.settings)
        return unusable(QString::fromStdString(station.error));
    QString error;
    const std::unique_ptr<RecordStore> records =
        records_brought_up_to_date(*station.settings, error);
    // Every record the store yields passes through one ChainVerifier in the store's order;
    // verdict() and broken() are read only after the walk.
    ChainVerifier verifier;
    // A store that would not open and one that failed mid-walk both give kUnusable. The message
    // comes from error in the first case and from the store in the second.
    if (!records ||
        !records->eachRecord([&verifier](const FlashRecord& record) { verifier.take(record); }))
        return unusable("records: " + (records ? records->error() : error));
    // The verdict is printed even for a broken chain; the exit status 1 is what tells a script it
    // is broken.
    std::printf("%s\n", qPrintable(verifier.verdict()));
    // Spooled records that still wait were not checked. This is only a warning and does not change
    // the status.
    if (const auto status = records->status(); status && status->waiting > 0)
        std::fprintf(stderr, "kestrin-station: %d records still wait in %s and were not checked\n",
                     status->waiting, station.settings->spool.c_str());
    return verifier.broken() ? 1 : 0;
}

int report(const QString& html_path, const std::string& station_path,
           const QCommandLineParser& parser, const Options& options)
{
    QString error;
    // The report runs the same period, station-file and output checks as the exports, in the same
    // order.
    const std::optional<ReportPeriod> period = period_of(parser, options, error);
    if (!period)
        return unusable(error);
    const StationFileResult station = read_station_file(station_path);
    if (!station.settings)
        return unusable(QString::fromStdString(station.error));
    if (!output_allowed(*station.settings, options.report, html_path, error))
        return unusable(error);
    // The returned store is dropped at once: this call is only for recording and draining, and
    // write_report is given the settings alone.
    if (!records_brought_up_to_date(*station.settings, error))
        return unusable("records: " + error);
    bool unreadable = false;
    if (!write_report(*station.settings, *period, html_path, error, unreadable)) {
        std::fprintf(stderr, "kestrin-station: %s\n", qPrintable(error));
        // write_report distinguishes an unreadable store (status 2) from an output that could not
        // be written (status 1).
        return unreadable ? kUnusable : 1;
    }
    std::printf("report written to %s\n", qPrintable(html_path));
    return 0;
}

int write_release(const std::string& station_path, const QCommandLineParser& parser,
                  const Options& options)
{
    const StationFileResult station = read_station_file(station_path);
    if (!station.settings)
        return unusable(QString::fromStdString(station.error));
    const StationSettings& settings = *station.settings;
    const std::string name = parser.value(options.name).toStdString();
    const std::string product =
        parser.isSet(options.product) ? parser.value(options.product).toStdString() : settings.name;
    const std::string valid_until = parser.value(options.valid_until).toStdString();
    // Both texts must be 1 to kManifestTextLimit bytes long, with no byte below 0x20 and no DEL.
    // Bytes of 0x80 and above pass, because the cast to unsigned char keeps them out of the
    // control range.
    for (const auto& [option, text] : {std::pair{"name", name}, std::pair{"product", product}})
        if (text.empty() || text.size() > kManifestTextLimit ||
            std::any_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return unusable(QString("--%1 must be a text of 1 to %2 bytes without control "
                                    "characters")
                                .arg(option)
                                .arg(kManifestTextLimit));
    // The date is checked only when --valid-until was given. Otherwise the empty valid_until is
    // not used, and nullopt is passed below.
    if (parser.isSet(options.valid_until) && !valid_release_date(valid_until))
        return unusable("--valid-until must be a date like 2027-06-30");
    QString error;
    const QString path = parser.value(options.make_release);
    if (!output_allowed(settings, options.make_release, path, error))
        return unusable(error);
    // The manifest is made from the station folder and script, stamped with the current time from
    // std::time; a failure carries its own message.
    const ReleaseMade made = make_release(
        settings.folder, settings.script,
        {name, product,
         parser.isSet(options.valid_until) ? std::optional(valid_until) : std::nullopt},
        std::time(nullptr));
    if (!made.text)
        return unusable("--make-release: " + QString::fromStdString(made.error));
    QFile file(path);
    // A short write or a failed flush also counts as failure and is reported with QFile's error
    // and status 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::fromStdString(*made.text)) !=
            static_cast<qint64>(made.text->size()) ||
        !file.flush()) {
        std::fprintf(stderr, "kestrin-station: %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return 1;
    }
    // The signing command is printed with kReleaseNamespace as its namespace and KEY left for the
    // operator to fill in.
    std::printf("release %s written to %s; sign it with: ssh-keygen -Y sign -f KEY -n %s %s\n",
                name.c_str(), qPrintable(path), kReleaseNamespace, qPrintable(path));
    return 0;
}

int headless(const std::string& station_path, const QCommandLineParser& parser,
             const Options& options)
{
    QString error;
    // A station file that make_station cannot turn into a station ends here with status 2 and its
    // message.
    const std::unique_ptr<Station> station = make_station(station_path, error);
    if (!station)
        return unusable(error);
    HeadlessRun run{.json = parser.isSet(options.json)};
    // No --only means every unit in row order; a list that names an unknown unit ends with status
    // 2.
    if (const QString only = parser.value(options.only); only.isEmpty()) {
        for (int row = 0; row < station->unitCount(); ++row)
            run.rows.push_back(row);
    } else if (auto named = rows_of(*station, only, error)) {
        run.rows = std::move(*named);
    } else {
        return unusable(error);
    }
    // Serials are assigned before the completeness check, so a --serial can satisfy a unit that
    // waits for one.
    if (!assign_serials(*station, parser.value(options.serial), error) ||
        !serials_complete(*station, run.rows, error))
        return unusable(error);
    if (parser.isSet(options.cycles)) {
        bool number = false;
        // toInt reports a non-number through `number`; zero and negative counts are refused as
        // well, so --cycles 0 gives status 2.
        run.cycles = parser.value(options.cycles).toInt(&number);
        if (!number || *run.cycles < 1)
            return unusable("--cycles must be a whole number of runs, at least 1");
        // --cycles is refused unless the station starts units when present.
        if (!station->startsWhenPresent())
            return unusable("--cycles goes with start=when_present in the station file");
    }
    return run_headless(*station, run, stdout);
}

int window(const QStringList& positional)
{
    StationWindow window(make_station);
    StopSignals stops;
    // A stop signal asks the window to stop and quit, with the signal's name as the reason. The
    // lambda captures window by reference, and window lives until exec returns.
    QObject::connect(&stops, &StopSignals::stopRequested, &window, [&window](int signal) {
        window.stopAndQuit("stopped: " + StopSignals::nameOf(signal));
    });
    // A station file given on the command line is opened before the window shows; one that cannot
    // be used ends with status 2 before any window appears.
    if (!positional.isEmpty()) {
        QString error;
        std::unique_ptr<Station> station = make_station(positional.front().toStdString(), error);
        if (!station)
            return unusable(error);
        window.setStation(std::move(station));
    }
    window.show();
    // exec runs the event loop until the window quits, and its return value is the exit status.
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    // The arguments are converted from the local 8-bit encoding and parsed before any application
    // object exists, so the choice between QCoreApplication and QApplication can depend on them.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Flashes many units at once: one unattended kestrin per unit, a pass/fail "
        "table, and a record of every flash.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.headless, options.json, options.only, options.export_csv,
                       options.export_json, options.serial, options.cycles, options.report,
                       options.since, options.until, options.verify, options.make_release,
                       options.name, options.product, options.valid_until});
    parser.addPositionalArgument("STATION.ini", "The station file.", "[STATION.ini]");

    // A parse error, such as an unknown option, ends here with status 2 before any application
    // object is made.
    if (!parser.parse(arguments))
        return unusable(parser.errorText());
    // Headless runs, exports, reports, help and version need no display, nor does a command line
    // that will be refused (an option of those without it): they get a core application only.
    const bool windowless = parser.isSet(options.headless) || parser.isSet(options.json) ||
                            parser.isSet(options.export_csv) || parser.isSet(options.export_json) ||
                            parser.isSet(options.report) || parser.isSet(options.verify) ||
                            parser.isSet(options.since) || parser.isSet(options.until) ||
                            parser.isSet(options.only) || parser.isSet(options.serial) ||
                            parser.isSet(options.cycles) || parser.isSet(options.make_release) ||
                            parser.isSet(options.name) || parser.isSet(options.product) ||
                            parser.isSet(options.valid_until) || parser.isSet("help") ||
                            parser.isSet("help-all") || parser.isSet("version");
    // The application is held through its base class, so either kind lives until main returns.
    std::unique_ptr<QCoreApplication> app = windowless
                                                ? std::make_unique<QCoreApplication>(argc, argv)
                                                : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("kestrin-station");
    // Name and version must be set before showVersion, which prints them. showHelp and showVersion
    // both exit the process with status 0.
    QCoreApplication::setApplicationVersion(KESTRIN_VERSION);
    if (parser.isSet("help") || parser.isSet("help-all"))
        parser.showHelp(0);
    if (parser.isSet("version"))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    // More than one station file is refused before any option pairing is checked.
    if (positional.size() > 1)
        return unusable("one station file at most (see kestrin-station --help)");
    // The checks below refuse an option used without the one it depends on, and each message names
    // the option by its first name.
    const bool reads_period = parser.isSet(options.report) || parser.isSet(options.export_csv) ||
                              parser.isSet(options.export_json);
    for (const QCommandLineOption* period_only : {&options.since, &options.until})
        if (parser.isSet(*period_only) && !reads_period)
            return unusable("--" + period_only->names().front() +
                            " goes with --report, --export-csv or --export-json");
    for (const QCommandLineOption* release_only :
         {&options.name, &options.product, &options.valid_until})
        if (parser.isSet(*release_only) && !parser.isSet(options.make_release))
            return unusable("--" + release_only->names().front() + " goes with --make-release");
    // --make-release requires --name; --product and --valid-until stay optional.
    if (parser.isSet(options.make_release) && !parser.isSet(options.name))
        return unusable("--make-release needs --name, the release's name (VPU 2.10)");
    for (const QCommandLineOption* headless_only :
         {&options.only, &options.serial, &options.cycles, &options.json})
        if (parser.isSet(*headless_only) && !parser.isSet(options.headless))
            return unusable("--" + headless_only->names().front() + " goes with --headless");
    // Each of these modes needs the station file. When several are set, the first test below wins:
    // release, then verify, then CSV, then JSON, then report, then headless.
    if (parser.isSet(options.export_csv) || parser.isSet(options.export_json) ||
        parser.isSet(options.headless) || parser.isSet(options.report) ||
        parser.isSet(options.verify) || parser.isSet(options.make_release)) {
        if (positional.isEmpty())
            return unusable("which station file? (see kestrin-station --help)");
        if (parser.isSet(options.make_release))
            return write_release(positional.front().toStdString(), parser, options);
        if (parser.isSet(options.verify))
            return verify_records(positional.front().toStdString());
        for (const QCommandLineOption* export_option : {&options.export_csv, &options.export_json})
            if (parser.isSet(*export_option))
                return export_records(*export_option, parser.value(*export_option),
                                      positional.front().toStdString(), parser, options);
        if (parser.isSet(options.report))
            return report(parser.value(options.report), positional.front().toStdString(), parser,
                          options);
        return headless(positional.front().toStdString(), parser, options);
    }
    // With no mode option, the window runs, with or without a station file.
    return window(positional);
}
