#pragma once
// One unit's run: the unchanged kestrin program, started for that unit alone, and the states the
// station reads from its journal.
//
// start() runs `kestrin` (unit_program.h) in the station folder with KESTRIN_UNATTENDED=1,
// QT_QPA_PLATFORM=offscreen and KESTRIN_COM<n>=DEVICE, n being the configuration's COM number;
// every other KESTRIN_COM* of the station's own environment is removed, so the process sees
// exactly one port, and so are the records database's secrets (KESTRIN_RECORDS_PASSWORD and every
// PG* variable of libpq). A run of a release gets its manifest and the manifest's SHA-256 as the
// station checked it (KESTRIN_RELEASE, KESTRIN_RELEASE_SHA256; unit_program.h), and kestrin then
// flashes nothing the release does not list. A run given values gets them in KESTRIN_VALUES. A
// device that does not exist fails the run at once, without a process.
//
//   Idle --queue()--> Waiting --start()--> Running <--> Uploading --> Recording --> Passed | Failed
//                        |                                               (clearResult(): Idle)
//                        +--refuse()--> NotStarted (the station could not list it in its ledger)
//
// When the process ends the run knows its outcome, but it is not shown before the station has
// kept its record: it is Recording until recorded() (the station calls showRecording() when the
// record has to wait, so that the row says so), and only then Passed or Failed.
//
// The journal (standard error) is read as it arrives into a RunJournal (run_journal.h), which
// bounds what is kept and reads the facts the record needs; every line it keeps is written at
// once to the run's journal file (journal_file.h), so that what reached the disk is the journal up
// to its last line whatever ends the station. `progress:` lines make the run Uploading with the
// file and its counts, an `upload:` line ends that. When the process ends its exit status
// decides: 0 pass, 1 the script failed, 2 no unit, 3 configuration or script unreadable; a crash,
// the time limit and a stop are the station's own reasons, which it also appends to the journal
// as a `station:` line.
//
// The process never outlives the station: it is started with PR_SET_PDEATHSIG (SIGKILL), and a
// child whose parent has already gone by the time that takes effect ends before it runs kestrin.
//
// Everything runs on the thread that owns the object (the user-interface thread), which must
// live as long as the process (the parent-death signal follows the thread that started it):
// QProcess delivers its output and its end as events, the time limit and the grace period before
// a kill are timers. changed() is emitted after every change a viewer can see; finished() once
// per run, when its process has ended and its journal file is written and closed, the run then
// Recording.
//
// A run is starting up from start() until its program has written its first journal bytes, has
// ended, or kStartUpLimitMs have passed; startUpEnded() is emitted then, once per run. A kestrin's
// start-up (loading its libraries, making its windows) is the part of its run that needs the
// processor most.

#include "script/script_values.h"
#include "station/file/station_file.h"
#include "station/run/journal_file.h"
#include "station/run/run_journal.h"
#include "station/run/unit_program.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <optional>
#include <string>

// What every unit of a station runs with.
struct UnitRunSetup {
    QString program; // the kestrin executable; empty: not found
    QString folder;  // the working directory
    int com_number = 1;
    int time_limit_s = 900;
    std::string upload_word = "LF"; // read from the journal's bytes
    int grace_ms = 5000;            // from the terminate request to the kill
};

enum class UnitState { Idle, Waiting, Running, Uploading, Recording, Passed, Failed, NotStarted };

inline constexpr int kStartUpLimitMs = 2000;

// How one run begins: the key of its record, when it starts and where its journal goes.
struct RunStart {
    QString record_key;
    QDateTime started;
    QString journal_path;
    QString serial{}; // the unit's serial number, when it was scanned, given or counted
    RunRelease release{};
    GivenValues values{}; // what the station gives the unit, in the order of the station file
};

class UnitRun : public QObject {
    Q_OBJECT
public:
    explicit UnitRun(StationUnit unit, QObject* parent = nullptr);
    ~UnitRun() override;

    const StationUnit& unit() const { return unit_; }
    UnitState state() const { return state_; }
    bool isActive() const { return state_ == UnitState::Running || state_ == UnitState::Uploading; }
    bool hasEnded() const { return state_ == UnitState::Passed || state_ == UnitState::Failed; }
    // Queued, running, or ended and waiting for its record to be kept.
    bool isBusy() const
    {
        return isActive() || state_ == UnitState::Waiting || state_ == UnitState::Recording;
    }
    // Passed or Failed: what the run ended as, also while its record is being kept.
    UnitState outcome() const { return outcome_; }
    bool startingUp() const { return starting_up_; }

    // The image that streams or streamed last, with its counts.
    QString progressFile() const { return QString::fromStdString(journal_.progressFile()); }
    std::uint64_t progressSent() const { return journal_.progressSent(); }
    std::uint64_t progressTotal() const { return journal_.progressTotal(); }

    const QDateTime& started() const { return started_; }
    const QDateTime& ended() const { return ended_; }
    double seconds() const; // so far while it runs
    std::optional<int> exitStatus() const { return exit_status_; }
    const QString& reason() const { return reason_; }
    // The journal as kestrin wrote it: bytes, kept as they came.
    const std::string& journal() const { return journal_.text(); }
    const RunJournal& runJournal() const { return journal_; }
    const QString& recordKey() const { return record_key_; }
    const QString& serial() const { return serial_; }
    const RunRelease& release() const { return release_; }
    const GivenValues& values() const { return values_; }
    // The process's id while it runs; 0 otherwise.
    qint64 processId() const { return process_.processId(); }
    const QString& journalPath() const { return journal_file_.path(); }
    // Why the run's journal file or record could not be kept; empty while they were.
    const QString& notKept() const { return not_kept_; }
    void setNotKept(const QString& why) { not_kept_ = why; }

    // Waiting for its turn; no changed() is emitted (the station tells of it).
    void queue();
    void unqueue();
    // An ended run is forgotten on its row (its unit was taken off); its journal stays to be read.
    void clearResult();
    void start(const UnitRunSetup& setup, const RunStart& begin);
    // The unit is not started, for `reason` ("not started: ...").
    void refuse(const QString& reason);
    // The ended run's record waits: the row says "recording..." (changed() once per run).
    void showRecording();
    // The ended run's record was kept, or could not be (`not_kept` says why): it shows its
    // outcome.
    void recorded(const QString& not_kept);
    // The record that could not be kept when the run ended was kept later: true when that was
    // all the run lacked (its journal file is whole), and it now reads as kept.
    bool recordKeptLater();
    // The journal file is written no further (the disk is full): `why` is kept as its error.
    void stopJournalFile(const QString& why) { journal_file_.abandon(why); }
    // The ended run's journal file on the disk, before its record is kept; when it cannot be
    // synced, the run's journal is not kept (notKept()).
    void syncJournalFile();
    // Stops a running process (terminate, then kill after the grace period) and fails the run
    // with `reason`; a run that is not active is left as it is.
    void stop(const QString& reason);

signals:
    void changed();
    void finished();
    void startUpEnded();

private:
    void readJournal();
    void followJournal();
    void processEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void processFailedToStart();
    void endStartUp();
    void finish(UnitState state, const QString& reason);
    QString reasonOfExitStatus(int code) const;
    void setState(UnitState state);

    StationUnit unit_;
    UnitRunSetup setup_;
    UnitState state_ = UnitState::Idle;
    UnitState outcome_ = UnitState::Idle;
    bool recording_shown_ = false;
    QProcess process_;
    QTimer time_limit_;
    QTimer kill_timer_;
    QTimer start_up_limit_;
    bool starting_up_ = false;
    QElapsedTimer clock_;

    RunJournal journal_{{}, {}};
    JournalFile journal_file_;
    QString record_key_, serial_, not_kept_;
    RunRelease release_;
    GivenValues values_;
    QString stop_reason_;

    QDateTime started_, ended_;
    double seconds_ = 0;
    std::optional<int> exit_status_;
    QString reason_;
};

// In a child of the station, before its program runs: it gets SIGKILL when the station's thread
// that started it ends, and ends at once when the station has already gone (the child then
// belongs to another process).
void die_with_station(pid_t station);

// The values the run was given, on one line: "SERIAL=SN000123 MAC=02:00:5E:10:00:7B".
QString values_line(const UnitRun& run);

// The run's state as one line of text: "waiting", "running", "uploading demo-image.bin
// 12288/32768", "recording...", "pass 9.4 s", "fail: REASON", "not started: REASON"; empty while
// Idle.
QString state_text(const UnitRun& run);
