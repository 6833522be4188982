#include "station/headless/headless.h"

#include "app/stop_signals.h"
#include "station/headless/json_events.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <set>
#include <string>

namespace {

constexpr qint64 kProgressIntervalMs = 1000;

// The lines for people: one per change of a unit's state, what waits for the database or the
// hook, and the closing table.
class HumanLines : public HeadlessOutput {
public:
    HumanLines(const Station& station, std::FILE* out)
        : station_(station), out_(out), printed_(static_cast<std::size_t>(station.unitCount())),
          pace_(station.unitCount())
    {
    }

    void started(const std::vector<int>& /*rows*/) override
    {
        if (station_.release())
            print("release: " + QString::fromStdString(release_summary(*station_.release())));
        for (const QString& warning : station_.warnings())
            print(warning);
        if (station_.recoveredRuns() > 0)
            print(QString("records: %1 runs that the station had not recorded when it last "
                          "ended are recorded now")
                      .arg(station_.recoveredRuns()));
    }

    void unitChanged(int row) override
    {
        const UnitRun& run = station_.unit(row);
        const QString text = station_.stateText(row);
        QString& printed = printed_[static_cast<std::size_t>(row)];
        if (text.isEmpty() || text == printed ||
            !pace_.due(row, run, printed.startsWith("uploading " + run.progressFile() + " ")))
            return;
        printed = text;
        print(run.unit().name + " " + text + valuesOf(run));
    }

    void presenceChanged(int row, FixturePresence::Change change) override
    {
        print(station_.unit(row).unit().name +
              (change == FixturePresence::Change::Came ? " present" : " removed"));
    }

    void runEnded(int /*row*/) override {}

    void notStarting(const QString& why) override
    {
        print("not starting units: " + why +
              (station_.startsWhenPresent() ? "; the fixtures are disarmed" : ""));
    }

    void releaseChanged() override
    {
        if (station_.release() && station_.releaseProblem().isEmpty())
            print("release: " + QString::fromStdString(release_summary(*station_.release())));
    }

    // While records cannot reach their database: why, once for each new reason, and how many
    // wait, whenever that changes, until all are in the database again.
    void recordsChanged() override
    {
        const std::optional<RecordsStatus> status = station_.records().status();
        if (!status)
            return;
        if (!status->problem.isEmpty() && status->problem != records_problem_) {
            records_problem_ = status->problem;
            print(
                "records: not sent: " + records_problem_.simplified() +
                (status->detail.isEmpty() ? QString() : " (" + status->detail.simplified() + ")"));
        }
        if (records_problem_.isEmpty())
            return;
        const QString text = records_status_text(*status);
        if (text != records_printed_)
            print(records_printed_ = text);
        if (status->waiting == 0 && status->problem.isEmpty()) {
            records_problem_.clear();
            records_printed_.clear();
        }
    }

    // The same for the hook: why it did not take a record, and how many wait, until it has taken
    // them all.
    void hookChanged() override
    {
        const HookStatus& status = station_.hook()->status();
        if (!status.problem.isEmpty() && status.problem != hook_problem_)
            print("hook: not delivered: " + (hook_problem_ = status.problem));
        if (hook_problem_.isEmpty())
            return;
        const QString text = hook_status_text(status);
        if (text != hook_printed_)
            print(hook_printed_ = text);
        if (status.waiting == 0) {
            hook_problem_.clear();
            hook_printed_.clear();
        }
    }

    void hookDelivered(const QString& /*key*/, double /*seconds*/) override {}
    void hookFailed(const QString& /*key*/, const QString& /*reason*/, int /*retry_ms*/) override {}

    void lastCycle(int /*runs*/) override {}

    void stopping(const QString& signal, bool already) override
    {
        print(already ? "stopping already (" + signal + "): the units' records are being kept"
                      : "stopping: " + signal);
    }

    // The closing table, the totals and where the records and journals are.
    void ended(const HeadlessEnd& end) override
    {
        printTable(end.runs);
        const StationTotals totals{.passed = end.passed,
                                   .failed = static_cast<int>(end.runs.size()) - end.passed};
        std::fprintf(out_, "%s\nrecords: %s\njournals: %s/\n", qPrintable(totals_text(totals)),
                     station_.settings().records.c_str(), qPrintable(station_.batchFolder()));
        if (const auto status = station_.records().status(); status && status->waiting > 0)
            std::fprintf(out_,
                         "records: %d waiting for the database in %s; the station sends them when "
                         "it next runs\n",
                         status->waiting, station_.settings().spool.c_str());
        if (station_.hook() && station_.hook()->status().waiting > 0)
            std::fprintf(out_,
                         "hook: %d records waiting in %s; the station delivers them when it next "
                         "runs\n",
                         station_.hook()->status().waiting, station_.settings().ledger.c_str());
        if (station_.keepFailures() > 0)
            std::fprintf(out_, "not recorded: %d runs, the last because %s\n",
                         station_.keepFailures(), qPrintable(station_.keepError()));
        for (const QString& line : unkept_lines(station_.unkept()))
            print(line);
        std::fflush(out_);
    }

private:
    void print(const QString& line) { print_line(out_, line); }

    // A run's values, after the lines of its start ("running SERIAL=SN000123") and of its result
    // ("fail: REASON (SERIAL=SN000123)", so that they do not read as part of the reason).
    static QString valuesOf(const UnitRun& run)
    {
        const QString values = values_line(run);
        if (values.isEmpty() || (run.state() != UnitState::Running && !run.hasEnded()))
            return {};
        return run.hasEnded() ? " (" + values + ")" : " " + values;
    }

    void printTable(const std::vector<EndedRun>& runs)
    {
        std::size_t unit_width = 4, port_width = 4, result_width = 6;
        for (const EndedRun& run : runs) {
            unit_width = std::max(unit_width, run.unit.size());
            port_width = std::max(port_width, run.port.size());
            result_width = std::max(result_width, run.result.size());
        }
        const int uw = static_cast<int>(unit_width), pw = static_cast<int>(port_width),
                  rw = static_cast<int>(result_width);
        std::fprintf(out_, "\n%-*s  %-*s  %-*s  seconds  reason\n", uw, "unit", pw, "port", rw,
                     "result");
        for (const EndedRun& run : runs)
            std::fprintf(out_, "%-*s  %-*s  %-*s  %7.1f  %s\n", uw, run.unit.c_str(), pw,
                         run.port.c_str(), rw, run.result.c_str(), run.seconds, run.reason.c_str());
    }

    const Station& station_;
    std::FILE* out_;
    std::vector<QString> printed_;
    ProgressPace pace_;
    QString records_problem_, records_printed_;
    QString hook_problem_, hook_printed_;
};

} // namespace

void print_line(std::FILE* out, const QString& line)
{
    std::fprintf(out, "%s\n", qPrintable(line));
    std::fflush(out);
}

bool ProgressPace::due(int row, const UnitRun& run, bool told_before)
{
    QElapsedTimer& since = since_[static_cast<std::size_t>(row)];
    const bool streaming = run.state() == UnitState::Uploading && told_before &&
                           run.progressSent() < run.progressTotal() && since.isValid() &&
                           since.elapsed() < kProgressIntervalMs;
    if (streaming)
        return false;
    if (run.state() == UnitState::Uploading)
        since.start();
    return true;
}

EndedRun ended_run(const UnitRun& run, int row)
{
    QString reason = run.reason();
    if (!run.notKept().isEmpty())
        reason += QString(reason.isEmpty() ? "" : "; ") + "not recorded: " + run.notKept();
    const bool passed = run.state() == UnitState::Passed;
    // "pass" or "fail", and ", not recorded" when its record or journal file could not be kept;
    // "not started" for a unit the station did not start.
    const std::string result = run.state() == UnitState::NotStarted
                                   ? "not started"
                                   : std::string(passed ? "pass" : "fail") +
                                         (run.notKept().isEmpty() ? "" : ", not recorded");
    return {row,    run.unit().name.toStdString(), run.unit().device.toStdString(),
            result, reason.toStdString(),          run.seconds(),
            passed, run.notKept().isEmpty()};
}

namespace {

// The session's runs in the order the closing shows them: each unit once, in the station file's
// order, when Start ran them; else in the order they ended. Its exit status: 0 when every run
// passed and was kept (and, when the units run once, each of them ran and nothing stopped it).
HeadlessEnd end_of(const Station& station, const HeadlessRun& run, std::vector<EndedRun> ended,
                   bool stopped)
{
    if (!station.startsWhenPresent())
        std::stable_sort(ended.begin(), ended.end(),
                         [](const EndedRun& a, const EndedRun& b) { return a.row < b.row; });
    const auto passed = static_cast<int>(
        std::count_if(ended.begin(), ended.end(), [](const EndedRun& r) { return r.passed; }));
    const bool all_ran =
        station.startsWhenPresent() || static_cast<std::size_t>(passed) == run.rows.size();
    const bool stop_failed = !station.startsWhenPresent() && stopped;
    const bool well = all_ran && static_cast<std::size_t>(passed) == ended.size() &&
                      station.keepFailures() == 0 && station.halted().isEmpty() && !stop_failed;
    return {std::move(ended), passed, well ? 0 : 1};
}

std::unique_ptr<HeadlessOutput> output_for(const Station& station, const HeadlessRun& run,
                                           std::FILE* out)
{
    if (run.json)
        return std::make_unique<JsonEvents>(station, out);
    return std::make_unique<HumanLines>(station, out);
}

} // namespace

int run_headless(Station& station, const HeadlessRun& run, std::FILE* out)
{
    const std::unique_ptr<HeadlessOutput> output = output_for(station, run, out);
    QEventLoop loop;
    QObject::connect(&station.records(), &RecordStore::statusChanged, &loop,
                     [&output] { output->recordsChanged(); });
    if (RecordHook* hook = station.hook()) {
        QObject::connect(hook, &RecordHook::statusChanged, &loop,
                         [&output] { output->hookChanged(); });
        QObject::connect(
            hook, &RecordHook::delivered, &loop,
            [&output](const QString& key, double seconds) { output->hookDelivered(key, seconds); });
        QObject::connect(hook, &RecordHook::failed, &loop,
                         [&output](const QString& key, const QString& reason, int retry_ms) {
                             output->hookFailed(key, reason, retry_ms);
                         });
    }
    output->started(run.rows);
    // The session ends once no unit runs after a stop or the last of --cycles; or, when Start
    // runs the units, after the last of them.
    bool ending = !station.startsWhenPresent();
    // An idle that was on its way before the units started is no longer true when it comes.
    const auto quit_when_idle = [&] {
        if (ending && !station.busy())
            loop.quit();
    };
    QObject::connect(&station, &Station::idle, &loop, quit_when_idle, Qt::QueuedConnection);
    const auto end_when_idle = [&] {
        ending = true;
        QMetaObject::invokeMethod(&loop, quit_when_idle, Qt::QueuedConnection);
    };
    // A second signal while the units stop changes nothing: each still gets its record.
    StopSignals stops;
    QString stopped_by;
    QObject::connect(&stops, &StopSignals::stopRequested, &loop, [&](int signal) {
        output->stopping(StopSignals::nameOf(signal), !stopped_by.isEmpty());
        if (!stopped_by.isEmpty())
            return;
        stopped_by = StopSignals::nameOf(signal);
        station.stop("stopped: " + stopped_by);
        end_when_idle();
    });
    std::vector<EndedRun> ended;
    QObject::connect(&station, &Station::runEnded, &loop, [&](int row) {
        output->runEnded(row);
        ended.push_back(ended_run(station.unit(row), row));
        if (run.cycles && static_cast<int>(ended.size()) == *run.cycles) {
            output->lastCycle(*run.cycles);
            station.disarm();
            end_when_idle();
        }
    });
    // No unit starts while the ledger cannot be written: the session ends once the runs that
    // started have ended, the units that were not started in its table.
    std::set<int> not_started;
    QObject::connect(&station, &Station::startsHalted, &loop, [&](const QString& why) {
        output->notStarting(why);
        for (int row = 0; row < station.unitCount(); ++row)
            if (station.unit(row).state() == UnitState::NotStarted &&
                not_started.insert(row).second)
                ended.push_back(ended_run(station.unit(row), row));
        end_when_idle();
    });
    QObject::connect(&station, &Station::releaseChanged, &loop,
                     [&output] { output->releaseChanged(); });
    QObject::connect(&station, &Station::presenceChanged, &loop,
                     [&output](int row, FixturePresence::Change change) {
                         output->presenceChanged(row, change);
                     });
    QCoreApplication::processEvents(); // a stop that came while the station was being made
    if (!stopped_by.isEmpty())
        return 1;
    if (station.startsWhenPresent())
        station.arm(run.rows);
    else
        station.start(run.rows);
    // Where each unit stands once the first ones have started: a unit that started at once has
    // only passed through "waiting".
    for (int row : run.rows)
        output->unitChanged(row);
    QObject::connect(&station, &Station::unitChanged, &loop,
                     [&output](int row) { output->unitChanged(row); });
    loop.exec();
    station.keepWhatWaits();
    // The last records go to their database before the closing, or are known to wait; the hook
    // has its time to take the last of them.
    station.records().drain();
    if (RecordHook* hook = station.hook())
        hook->finish(station.settings().hook_time_limit_s * 1000);
    const HeadlessEnd end = end_of(station, run, std::move(ended), !stopped_by.isEmpty());
    output->ended(end);
    return end.exit_status;
}
