/*
 * Hands each kept record to an external command. RecordHook, on the calling thread, is the one
 * that updates the ledger and keeps the status. HookRunner runs on a QThread of its own: it reads
 * pending deliveries from the ledger file in sequence order, starts each hook as a QProcess with
 * the record on standard input, and reports each outcome back as a signal, which arrives queued
 * because the objects are on different threads. On success, RecordHook strikes the delivery from
 * the ledger and recounts what still waits. On failure, the runner puts the delivery back in
 * sequence order and arms a single-shot retry timer with a RetryBackoff interval; while that timer
 * runs, no hook starts. recordAdded() prompts the runner to read again, and the destructor kills
 * the running hooks before ending the thread.
 */
#include "station/hook/record_hook.h"

#include "station/records/record_sql.h"
#include "station/records/retry_backoff.h"
#include "station/records/run_ledger.h"
#include "station/run/unit_run.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace {

// How many deliveries the runner reads ahead of the hooks it runs.
constexpr int kReadAhead = 64;

QString command_text(const QStringList& command)
{
    return command.join(' ');
}

} // namespace

QString hook_status_text(const HookStatus& status)
{
    if (status.waiting == 0)
        return "hook: all records delivered";
    return QString("hook: %1 records waiting").arg(status.waiting);
}

QProcessEnvironment hook_environment(const QProcessEnvironment& station)
{
    // Copies every variable except those whose names begin with either prefix tested here; for
    // example, PGPASSWORD never reaches the hook.
    QProcessEnvironment hook;
    for (const QString& name : station.keys())
        if (!name.startsWith("KESTRIN_") && !name.startsWith("PG"))
            hook.insert(name, station.value(name));
    return hook;
}

// Runs the hooks on a thread of its own (see record_hook.h): reads the deliveries in order, at
// most `parallel` hooks at once, and after a failure waits out the backoff before it starts any.
class HookRunner : public QObject {
    Q_OBJECT
public:
    HookRunner(const StationSettings& settings, QString ledger_path)
        : command_(settings.on_record), folder_(QString::fromStdString(settings.folder)),
          ledger_path_(std::move(ledger_path)), parallel_(settings.hook_parallel),
          limit_ms_(settings.hook_time_limit_s * 1000)
    {
    }

    // On the runner's thread, once it has started.
    void begin()
    {
        // Created here, on the runner's thread, before the first runWhatWaits(), which reads
        // retry_.
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &HookRunner::runWhatWaits);
        runWhatWaits();
    }

    void recordAdded()
    {
        // Clearing exhausted_ makes readAhead() query the ledger again, this time past the new
        // delivery.
        exhausted_ = false;
        runWhatWaits();
    }

    // The hooks that still run are stopped; their deliveries stay in the ledger.
    void stopAll()
    {
        // std::exchange empties running_ first, so any late keepStderr() or ended() finds nothing.
        // Each group is killed and given up to kHookKillMs to end before its process is deleted.
        for (auto& [process, running] : std::exchange(running_, {})) {
            process->disconnect(this);
            killGroup(*process, SIGKILL);
            process->waitForFinished(kHookKillMs);
            delete process;
        }
    }

signals:
    void delivered(const QString& key, double seconds);
    void failed(const QString& key, const QString& reason, const QString& stderr_text,
                int retry_ms);

private:
    struct Running {
        HookDelivery delivery;
        QElapsedTimer since;
        QByteArray stderr_text;
        bool timed_out = false;
    };

    void runWhatWaits()
    {
        // A hook that cannot even be started fails within launch(), and starts the backoff.
        while (!retry_->isActive() && static_cast<int>(running_.size()) < parallel_) {
            if (queue_.empty() && !readAhead())
                return;
            HookDelivery next = std::move(queue_.front());
            queue_.pop_front();
            launch(std::move(next));
        }
    }

    // The next deliveries from the ledger; false when there are none.
    bool readAhead()
    {
        // Set after a short batch, so the ledger is not queried again until recordAdded().
        if (exhausted_)
            return false;
        QString error;
        // Opened lazily and then kept. If opening fails, connection_ stays null and the next read
        // tries again after the backoff that fail() starts.
        if (!connection_)
            connection_ = sqlite_connection(ledger_path_, error, kPatientBusyMs);
        auto read = connection_
                        ? read_hook_deliveries(connection_->db(), last_seq_, kReadAhead, error)
                        : std::nullopt;
        if (!read) {
            fail({}, "the ledger cannot be read: " + error, {});
            return false;
        }
        // A batch shorter than kReadAhead means nothing more waits past last_seq_. For example, 10
        // rows sets exhausted_, while exactly 64 rows leads to another read.
        exhausted_ = read->size() < static_cast<std::size_t>(kReadAhead);
        for (HookDelivery& delivery : *read) {
            // Advanced past every delivery read, so the next query asks only for later ones. A
            // failed delivery is put back into the queue from memory rather than read again.
            last_seq_ = delivery.seq;
            queue_.push_back(std::move(delivery));
        }
        return !queue_.empty();
    }

    void launch(HookDelivery delivery)
    {
        auto* process = new QProcess(this);
        process->setProgram(command_.front());
        process->setArguments(command_.mid(1));
        process->setWorkingDirectory(folder_);
        process->setProcessEnvironment(hook_environment(QProcessEnvironment::systemEnvironment()));
        process->setStandardOutputFile(QProcess::nullDevice());
        // A group of its own, so that its time limit ends whatever it started too; and never
        // alive after the station, which delivers the record again when it next runs.
        process->setChildProcessModifier([station = getpid()] {
            ::setsid();
            die_with_station(station);
        });
        const QByteArray input = delivery.input + "\n";
        // Entered before start(). If FailedToStart is reported during start(), ended() has already
        // taken the entry out, which the check below detects.
        Running& running = running_[process];
        running.delivery = std::move(delivery);
        running.since.start();
        connect(process, &QProcess::readyReadStandardError, this,
                [this, process] { keepStderr(process); });
        connect(process, &QProcess::finished, this, [this, process] { ended(process); });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                ended(process);
        });
        // The timer is a child of the process, so it goes when the process is deleted; a hook that
        // has already ended is not found by stopAtItsLimit().
        QTimer::singleShot(limit_ms_, process, [this, process] { stopAtItsLimit(process); });
        process->start();
        if (!running_.contains(process)) // it could not be started
            return;
        process->write(input);
        process->closeWriteChannel();
    }

    void keepStderr(QProcess* process)
    {
        const auto found = running_.find(process);
        if (found == running_.end())
            return;
        QByteArray& kept = found->second.stderr_text;
        kept += process->readAllStandardError();
        // Keeps only the tail; for example, 5000 bytes collected are cut to the last 4096.
        if (kept.size() > kHookStderrBytes)
            kept = kept.right(kHookStderrBytes);
    }

    // The hook's process group: it leads one of its own. Never a group when it has no process.
    static void killGroup(const QProcess& process, int signal)
    {
        // A negative pid signals the whole group. A pid of 0 would become kill(0), which signals
        // the station's own group, hence the check.
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), signal);
    }

    // SIGTERM to its group, and SIGKILL to what of it is left after kHookKillMs.
    void stopAtItsLimit(QProcess* process)
    {
        const auto found = running_.find(process);
        if (found == running_.end())
            return;
        found->second.timed_out = true;
        killGroup(*process, SIGTERM);
        // The pid is copied because the process object may be deleted before the SIGKILL timer,
        // which is parented to the runner, fires. SIGKILL still reaches group members left after
        // the hook itself has exited.
        const qint64 pid = process->processId();
        QTimer::singleShot(kHookKillMs, this, [pid] {
            if (pid > 0)
                ::kill(-static_cast<pid_t>(pid), SIGKILL);
        });
    }

    void ended(QProcess* process)
    {
        const auto found = running_.find(process);
        if (found == running_.end())
            return;
        keepStderr(process);
        // Taken out before failure() and the signals, so a second call for the same process
        // returns early.
        Running running = std::move(found->second);
        running_.erase(found);
        const QString reason = failure(*process, running);
        process->deleteLater();
        if (reason.isEmpty()) {
            backoff_.succeeded();
            emit delivered(running.delivery.key,
                           static_cast<double>(running.since.elapsed()) / 1000.0);
        } else {
            // Tried again before any record kept after it.
            auto place = queue_.begin();
            while (place != queue_.end() && place->seq < running.delivery.seq)
                ++place;
            const QString key = running.delivery.key;
            queue_.insert(place, std::move(running.delivery));
            fail(key, reason, QString::fromUtf8(running.stderr_text));
        }
        runWhatWaits();
    }

    // Why the hook did not take its record; empty when it did.
    QString failure(const QProcess& process, const Running& running) const
    {
        const QString hook = "the hook " + command_text(command_);
        // Checked in this order: a hook killed at its limit also ends by a signal, so the time
        // limit wins over the crash text.
        if (process.error() == QProcess::FailedToStart)
            return hook + " could not be started: " + process.errorString();
        if (running.timed_out)
            return hook + QString(" was stopped at its time limit of %1 s").arg(limit_ms_ / 1000);
        if (process.exitStatus() == QProcess::CrashExit)
            return hook + " was ended by a signal";
        if (process.exitCode() != 0)
            return hook + QString(" ended with status %1").arg(process.exitCode());
        return {};
    }

    void fail(const QString& key, const QString& reason, const QString& stderr_text)
    {
        // Ledger read failures pass an empty key. The running timer stops runWhatWaits() from
        // starting anything until it fires.
        const int wait = backoff_.failed();
        retry_->start(wait);
        emit failed(key, reason, stderr_text, wait);
    }

    const QStringList command_;
    const QString folder_;
    const QString ledger_path_;
    const int parallel_;
    const int limit_ms_;
    std::unique_ptr<SqlConnection> connection_;
    std::deque<HookDelivery> queue_;
    qint64 last_seq_ = 0;
    bool exhausted_ = false;
    std::map<QProcess*, Running> running_;
    RetryBackoff backoff_;
    QTimer* retry_ = nullptr;
};

RecordHook::RecordHook(const StationSettings& settings, RunLedger& ledger, QObject* parent)
    : QObject(parent), ledger_(ledger), command_(command_text(settings.on_record)),
      thread_(new QThread(this)),
      runner_(new HookRunner(settings, QString::fromStdString(settings.ledger)))
{
    runner_->moveToThread(thread_);
    connect(thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(runner_, &HookRunner::delivered, this, &RecordHook::takeDelivered);
    connect(runner_, &HookRunner::failed, this, &RecordHook::takeFailed);
    connect(thread_, &QThread::started, runner_, &HookRunner::begin);
    // Counted before the thread starts, so status() is right from the beginning.
    countWaiting();
    thread_->start();
}

RecordHook::~RecordHook()
{
    // The caller blocks until the runner has killed its hooks on its own thread, then the thread
    // is ended and joined.
    QMetaObject::invokeMethod(runner_, &HookRunner::stopAll, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void RecordHook::recordAdded()
{
    countWaiting();
    emit statusChanged();
    // The count and the status signal come first; the runner is then nudged through its own event
    // queue.
    QMetaObject::invokeMethod(runner_, &HookRunner::recordAdded, Qt::QueuedConnection);
}

void RecordHook::finish(int ms)
{
    // Returns at once when nothing waits. Otherwise the loop ends at the timeout, when waiting
    // reaches 0, or when failures_ moves past the value saved here. For example, finish(5000) with
    // 2 waiting returns as soon as both are delivered.
    if (status_.waiting == 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const int failures = failures_;
    connect(this, &RecordHook::statusChanged, &loop, [this, &loop, failures] {
        if (status_.waiting == 0 || failures_ != failures)
            loop.quit();
    });
    loop.exec();
}

void RecordHook::takeDelivered(const QString& key, double seconds)
{
    // A delivery the ledger could not forget is made again when the station next runs.
    ledger_.delivered(key);
    status_.problem.clear();
    status_.stderr_text.clear();
    countWaiting();
    emit delivered(key, seconds);
    emit statusChanged();
}

void RecordHook::takeFailed(const QString& key, const QString& reason, const QString& stderr_text,
                            int retry_ms)
{
    status_.problem = reason;
    status_.stderr_text = stderr_text;
    // Counted only so that finish() can tell a new failure has happened.
    ++failures_;
    countWaiting();
    emit failed(key, reason, retry_ms);
    emit statusChanged();
}

void RecordHook::countWaiting()
{
    // If the ledger cannot count, the previous count stays.
    if (const std::optional<int> waiting = ledger_.deliveriesWaiting())
        status_.waiting = *waiting;
}

#include "record_hook.moc"
