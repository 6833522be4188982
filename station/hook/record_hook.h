#pragma once
// The hook a station runs after each record is kept (on_record=COMMAND [ARGUMENTS] in the station
// file): a label printed, a unit booked into the factory's systems. The hook is given the record
// as one JSON object on its standard input (hook_input(): the export's fields and the journal
// file's path), runs in the station folder, and has taken the record when it ends with status 0.
//
// Delivery is at least once, whatever ends the station. A record's delivery is added to the
// station's ledger in the transaction that strikes its run off (run_ledger.h) and taken out only
// once a hook has taken it, so a delivery that a stop, a crash or a full disk cut short is made
// again when the station next runs. A hook that fails (a status other than 0, a signal, its time
// limit, a program that cannot be started) is tried again with the record sender's backoff
// (retry_backoff.h): 1, 2, 4, 8 s, then every 10 s; nothing else starts meanwhile, so the records
// reach the hook in the order they were kept. The input carries record_key, so a receiver can drop
// a record it was given twice.
//
// At most hook_parallel hooks run at once, started in the order the records were kept. One that
// runs longer than hook_time_limit seconds is stopped: SIGTERM to its process group, then SIGKILL
// after kHookKillMs. Each hook runs in a process group of its own, so what it starts ends with it
// then; the hook itself gets SIGKILL when the station dies.
// Its environment is the station's without the station's secrets (hook_environment()). Its
// standard output is discarded; the last kHookStderrBytes of its standard error are kept with a
// failure, for the window's tooltip.
//
// Threads: RecordHook lives on the interface thread and is the only writer of the ledger. The
// hooks' processes are started, fed and watched by a runner on a thread of its own, which reads
// the deliveries through a connection of its own to the ledger's file (a reader never holds up
// the ledger's writes); what becomes of each delivery comes back to the interface thread as a
// queued signal. Nothing of a hook's run ever waits on the interface thread.

#include "station/file/station_file.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

class QThread;
class RunLedger;
class HookRunner;

inline constexpr int kHookKillMs = 2000;
inline constexpr int kHookStderrBytes = 4096;

struct HookStatus {
    int waiting = 0;     // records the hook has not yet taken
    QString problem{};   // why the latest delivery failed; empty once one has succeeded since
    QString stderr_text; // what the hook that failed wrote to its standard error
};

// "hook: 3 records waiting", "hook: all records delivered".
QString hook_status_text(const HookStatus& status);

// The station's environment without its secrets: the records database's password and every
// other KESTRIN_ setting of its own, and libpq's PG variables.
QProcessEnvironment hook_environment(const QProcessEnvironment& station);

class RecordHook : public QObject {
    Q_OBJECT
public:
    // Starts delivering at once: what the ledger holds from an earlier run first.
    RecordHook(const StationSettings& settings, RunLedger& ledger, QObject* parent = nullptr);
    // Stops the hooks that still run; their records are delivered when the station next runs.
    ~RecordHook() override;

    // A record's delivery was added to the ledger.
    void recordAdded();
    const HookStatus& status() const { return status_; }
    // Runs the event loop until no delivery waits, a delivery has failed meanwhile, or `ms` have
    // passed: the station's end gives the hook a chance to take its last records.
    void finish(int ms);

signals:
    void statusChanged();
    void delivered(const QString& key, double seconds);
    // `retry_ms`: when the hook is tried again.
    void failed(const QString& key, const QString& reason, int retry_ms);

private:
    void takeDelivered(const QString& key, double seconds);
    void takeFailed(const QString& key, const QString& reason, const QString& stderr_text,
                    int retry_ms);
    void countWaiting();

    RunLedger& ledger_;
    QString command_;
    HookStatus status_;
    int failures_ = 0;
    QThread* thread_ = nullptr;
    HookRunner* runner_ = nullptr; // lives on thread_
};
