/*
 * Runs one unit's kestrin process and turns its journal and its exit into the unit's shown state.
 * start() resets the fields for the run, opens the journal file and launches the process. Its
 * standard error feeds a RunJournal, whose lines move the state between Running and Uploading. The
 * time limit asks the process to terminate and kills it after the grace period. Either ending path
 * reaches finish(), which holds the outcome in Recording until recorded() shows it. The start-up
 * phase ends at the first bytes of standard error, at its own time limit, or at finish, and
 * startUpEnded is emitted once.
 */
#include "station/run/unit_run.h"

#include "station/run/journal_line.h"
#include "station/run/unit_program.h"

#include <QFileInfo>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace {

QString seconds_text(int seconds)
{
    return QString("%1 s").arg(seconds);
}

} // namespace

// Runs in the child before exec. The kernel is asked to send SIGKILL when the parent dies, and if
// the station already died before that request, the child has a different parent and exits at
// once.
void die_with_station(pid_t station)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != station)
        _exit(127);
}

UnitRun::UnitRun(StationUnit unit, QObject* parent) : QObject(parent), unit_(std::move(unit))
{
    time_limit_.setSingleShot(true);
    time_limit_.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    kill_timer_.setSingleShot(true);
    start_up_limit_.setSingleShot(true);
    start_up_limit_.setTimerType(Qt::PreciseTimer);
    // Standard output is discarded; only standard error is read as the journal.
    process_.setStandardOutputFile(QProcess::nullDevice());
    // getpid() is evaluated in the station, so the child compares its parent against the station's
    // own pid.
    process_.setChildProcessModifier([station = getpid()] { die_with_station(station); });
    connect(&process_, &QProcess::readyReadStandardError, this, &UnitRun::readJournal);
    connect(&process_, &QProcess::finished, this, &UnitRun::processEnded);
    // Only FailedToStart ends the run here, since a process that never started emits no finished
    // signal.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            processFailedToStart();
    });
    connect(&time_limit_, &QTimer::timeout, this,
            [this] { stop("time limit of " + seconds_text(setup_.time_limit_s) + " reached"); });
    // Whatever terminate() does not end within grace_ms is killed.
    connect(&kill_timer_, &QTimer::timeout, &process_, &QProcess::kill);
    connect(&start_up_limit_, &QTimer::timeout, this, &UnitRun::endStartUp);
}

// A process still running when the station goes is killed, not left behind.
UnitRun::~UnitRun()
{
    // Disconnecting first keeps processEnded from running on an object that is being destroyed.
    process_.disconnect(this);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

double UnitRun::seconds() const
{
    // Live while the run is active; after that, the time frozen by finish().
    return isActive() ? static_cast<double>(clock_.elapsed()) / 1000.0 : seconds_;
}

// Told by the station once the first of the queued units has started: a unit that starts at once
// is never seen waiting.
void UnitRun::queue()
{
    state_ = UnitState::Waiting;
}

void UnitRun::unqueue()
{
    if (state_ == UnitState::Waiting)
        setState(UnitState::Idle);
}

void UnitRun::clearResult()
{
    if (hasEnded())
        setState(UnitState::Idle);
}

void UnitRun::start(const UnitRunSetup& setup, const RunStart& begin)
{
    setup_ = setup;
    outcome_ = UnitState::Idle;
    // A fresh journal for each run, whose sink writes every kept line to this run's file.
    journal_ =
        RunJournal(setup.upload_word, [this](std::string_view line) { journal_file_.write(line); });
    stop_reason_.clear();
    exit_status_.reset();
    reason_.clear();
    record_key_ = begin.record_key;
    serial_ = begin.serial;
    release_ = begin.release;
    values_ = begin.values;
    started_ = begin.started;
    ended_ = QDateTime();
    clock_.start();
    not_kept_.clear();
    // A journal file that fails to open does not stop the run; it is only reported through
    // not_kept_.
    if (!journal_file_.open(begin.journal_path))
        not_kept_ = "the journal: " + journal_file_.error();

    // These checks fail the run before it is ever Running, and no process is started.
    if (!QFileInfo::exists(unit_.device)) {
        finish(UnitState::Failed, "no such device: " + unit_.device);
        return;
    }
    if (setup.program.isEmpty()) {
        finish(UnitState::Failed, "kestrin is neither beside kestrin-station nor on PATH");
        return;
    }
    setState(UnitState::Running);
    process_.setProcessEnvironment(unit_environment(setup.com_number, unit_.device, release_,
                                                    QString::fromStdString(values_text(values_))));
    process_.setWorkingDirectory(setup.folder);
    // Set before start so that endStartUp() emits its signal exactly once for this run.
    starting_up_ = true;
    start_up_limit_.start(kStartUpLimitMs);
    process_.start(setup.program, {});
    time_limit_.start(setup.time_limit_s * 1000);
}

void UnitRun::endStartUp()
{
    // The exchange makes this idempotent: only the first caller after start() gets past it.
    if (!std::exchange(starting_up_, false))
        return;
    start_up_limit_.stop();
    emit startUpEnded();
}

void UnitRun::stop(const QString& reason)
{
    // The first reason wins; a second stop is ignored.
    if (!isActive() || !stop_reason_.isEmpty())
        return;
    stop_reason_ = reason;
    time_limit_.stop();
    process_.terminate();
    kill_timer_.start(setup_.grace_ms);
}

void UnitRun::readJournal()
{
    const QByteArray bytes = process_.readAllStandardError();
    // Only bytes actually read end the start-up phase.
    if (!bytes.isEmpty())
        endStartUp();
    journal_.take(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  [this] { followJournal(); });
}

// The state follows the journal: Uploading while an image streams.
void UnitRun::followJournal()
{
    // Outside an active run the state is left alone, but changed is still emitted.
    if (isActive())
        state_ = journal_.uploading() ? UnitState::Uploading : UnitState::Running;
    emit changed();
}

void UnitRun::processEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Remaining standard error is read first, so a final line without a line feed is taken by
    // endOfInput().
    readJournal();
    journal_.endOfInput();
    time_limit_.stop();
    kill_timer_.stop();
    // A crash leaves no exit status.
    if (exitStatus == QProcess::NormalExit)
        exit_status_ = exitCode;
    // Precedence: a stop reason, then a crash, then exit code 0, then the unit's failure reason,
    // then a text for the exit code. Exit 1 with "result: fail: timeout" fails with "timeout";
    // without that line it fails with "the script failed (exit status 1)".
    if (!stop_reason_.isEmpty())
        finish(UnitState::Failed, stop_reason_);
    else if (exitStatus == QProcess::CrashExit)
        finish(UnitState::Failed,
               journal_.crashNote().empty()
                   ? "kestrin crashed"
                   : "kestrin crashed: " + QString::fromStdString(journal_.crashNote()));
    else if (exitCode == 0)
        finish(UnitState::Passed, {});
    else
        finish(UnitState::Failed, journal_.resultReason().value_or("").empty()
                                      ? reasonOfExitStatus(exitCode)
                                      : QString::fromStdString(*journal_.resultReason()));
}

void UnitRun::processFailedToStart()
{
    time_limit_.stop();
    finish(UnitState::Failed, "kestrin could not be started: " + process_.errorString());
}

QString UnitRun::reasonOfExitStatus(int code) const
{
    switch (code) {
    case 1:
        return "the script failed (exit status 1)";
    case 2:
        return "no unit found (exit status 2)";
    case 3:
        return "configuration or script unreadable (exit status 3)";
    default:
        return QString("kestrin ended with exit status %1").arg(code);
    }
}

void UnitRun::refuse(const QString& reason)
{
    reason_ = reason;
    outcome_ = UnitState::NotStarted;
    setState(UnitState::NotStarted);
}

void UnitRun::showRecording()
{
    // Emits changed at most once for each time the run is in Recording.
    if (state_ == UnitState::Recording && !std::exchange(recording_shown_, true))
        emit changed();
}

void UnitRun::recorded(const QString& not_kept)
{
    // Ignored outside Recording; a not-kept note that was already set takes precedence.
    if (state_ != UnitState::Recording)
        return;
    if (not_kept_.isEmpty())
        not_kept_ = not_kept;
    setState(outcome_);
}

void UnitRun::syncJournalFile()
{
    QString error;
    // Only the first error is kept in not_kept_.
    if (!journalPath().isEmpty() && !sync_journal_file(journalPath(), error) && not_kept_.isEmpty())
        not_kept_ = "the journal: " + error;
}

bool UnitRun::recordKeptLater()
{
    // Clears only a record error; a journal error stays.
    if (!not_kept_.startsWith("the record: "))
        return false;
    not_kept_.clear();
    emit changed();
    return true;
}

// The outcome is known, but shown only once the station has kept the record.
void UnitRun::finish(UnitState state, const QString& reason)
{
    // A station line is added only when the reason is not the unit's own. A failure whose reason
    // is "x" from "result: fail: x" adds nothing, while a time limit adds "station: time limit of
    // 30 s reached". Both lines are added before close() so that they reach the file.
    outcome_ = state;
    reason_ = reason;
    seconds_ = static_cast<double>(clock_.elapsed()) / 1000.0;
    ended_ = QDateTime::currentDateTimeUtc();
    const std::optional<std::string>& unitsReason = journal_.resultReason();
    const bool stationsOwnReason = state == UnitState::Failed &&
                                   (!unitsReason || reason != QString::fromStdString(*unitsReason));
    if (stationsOwnReason)
        journal_.addStationLine("station: " + reason.toStdString());
    journal_.noteDroppedBytes();
    journal_file_.close();
    if (not_kept_.isEmpty() && !journal_file_.error().isEmpty())
        not_kept_ = "the journal: " + journal_file_.error();
    // Set without changed; finished is emitted instead, once the start-up phase has been ended.
    state_ = UnitState::Recording;
    recording_shown_ = false;
    endStartUp();
    emit finished();
}

void UnitRun::setState(UnitState state)
{
    state_ = state;
    emit changed();
}

// Name=value pairs joined by blanks, such as "a=1 b=2".
QString values_line(const UnitRun& run)
{
    QStringList values;
    for (const GivenValue& v : run.values())
        values << QString::fromStdString(v.name + "=" + v.value);
    return values.join(' ');
}

QString state_text(const UnitRun& run)
{
    switch (run.state()) {
    case UnitState::Idle:
        return {};
    case UnitState::Waiting:
        return "waiting for a free slot";
    case UnitState::Running:
        return "running";
    case UnitState::Uploading:
        // For example "uploading a.bin 512/2048".
        return QString("uploading %1 %2/%3")
            .arg(run.progressFile())
            .arg(run.progressSent())
            .arg(run.progressTotal());
    case UnitState::Recording:
        return "recording...";
    case UnitState::Passed:
        // For example "pass 12.3 s", rounded to one decimal.
        return "pass " + QString::number(run.seconds(), 'f', 1) + " s";
    case UnitState::Failed:
        return "fail: " + run.reason();
    case UnitState::NotStarted:
        return run.reason();
    }
    return {};
}
