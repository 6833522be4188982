#pragma once
// A station: its units' runs, the order they start in, and what is kept when each ends.
//
// start(rows) queues the given units (those not already queued or running) and starts them in
// the station file's order, at most `parallel` at once; each further one starts as soon as one
// ends. Every start() is a batch with its own folder, runs/<UTC start like 20261209T131500Z>
// in the station folder, where each unit's journal is written as <unit>.log while it runs
// (<unit>-2.log and so on if that unit ran twice within one second).
//
// Every started unit ends as exactly one record. Before its process starts, the unit is entered
// in the station's ledger (run_ledger.h) with the key of its record; a unit that cannot be entered
// is not started (NotStarted, "not started: the station's ledger cannot be written: ..."), and
// neither is any other until an entry can be written again (startsHalted(): the queued units are
// not started either, the fixtures of a hands-free line are disarmed, and the next start() or
// arm() tries again). When a run ends, its journal file is synced to the disk, the ledger is told
// what it ended as, and its record is kept in the record store (which links it into the station's
// chain, record_chain.h) before the run shows its outcome: only then is it Passed or Failed, and
// only then runEnded(). The records are kept one at a time, each from a turn of the event loop of
// its own (a line's units end together, and each record costs the disk a few syncs), in the order
// the runs ended; while another program holds the records file's lock the record waits, the row
// says "recording..." and the station tries again every kRecordRetryMs, never waiting on the
// interface thread for more than a few milliseconds, until kRecordWaitMs have passed. Then the
// unit is struck off the ledger. A record or a ledger note
// that cannot be written on a full disk is written into the room of the station's disk reserve
// (disk_reserve.h), given back for it; the station then starts no unit, and writes no more journal
// files, until start() or arm() can make the reserve again.
//
// A run whose journal file or record could not be kept says why in notKept() ("PASS, not
// recorded"): its record is tried again as each later run ends and by keepWhatWaits(), which
// the station's end calls; as long as it is not kept it stays in the ledger with what it ended
// as, so that the next start of the station records it. Where even the ledger could not be told,
// the run is held only here: unkept() lists such runs, so that the end can say where their
// journals are.
//
// stop(reason) un-queues the waiting units and stops the running ones; each fails with `reason`
// ("stopped: SIGINT", "stopped: the window was closed").
//
// Units are started one at a time, each from a turn of the event loop of its own, and no more
// are starting up at once than the computer has processors (UnitRun::startingUp()): a kestrin's
// start-up takes the processor for tens of milliseconds, and 64 of them at once held up the
// window for half a second at a time.
//
// With start=when_present, arm() arms every fixture (hands_free.h): a unit starts as soon as it
// is on its fixture, and the fixture is re-armed when it has been taken off; stop() also disarms.
// With require_serial, a unit waits until its fixture has a serial number (assignSerial()); the
// serial goes to the fixture's next run and its record, and is then cleared.
//
// A station whose file has [values] gives each unit one value of each pool as it starts, taken
// from the ValueStore (value_store.h) before the unit enters the ledger, and SERIAL=scan its
// scanned serial; a pool named SERIAL also fills the record's serial. The values go to the unit's
// kestrin (KESTRIN_VALUES) and into its record. A pool that has nothing left to give is a unit not
// started ("not started: pool SERIAL is used up (last SN999999)"), which holds the line as a ledger
// that cannot be written does. When the run ends, its journal says which values may have reached
// the unit: those are spent, the others go back to their pools to be given next; values that could
// not be settled then are settled as the station next starts (value_store.h).
//
// All on the thread that owns the object; unitChanged(row) is emitted for every change of a unit
// (often, while images stream: viewers coalesce), idle() when the last run of a batch has ended.

#include "station/file/station_file.h"
#include "station/file/station_lock.h"
#include "station/hook/record_hook.h"
#include "station/line/fixture_presence.h"
#include "station/records/disk_reserve.h"
#include "station/records/records.h"
#include "station/records/run_ledger.h"
#include "station/records/value_store.h"
#include "station/release/release_check.h"
#include "station/run/unit_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

struct StationTotals {
    int passed = 0, failed = 0, running = 0, waiting = 0;
    int recording = 0; // ended, their records not yet kept
};

class HandsFreeLine;

// A serial number as a scanner types it: at most this many printable ASCII characters.
inline constexpr int kMaxSerialLength = 64;

// Why `serial` cannot be a unit's serial number; nothing when it can.
std::optional<QString> serial_problem(const QString& serial);

// A run that ended in the shift: when, and whether it passed.
struct ShiftRun {
    QDateTime ended;
    bool passed = false;
};

// "8 passed, 1 failed, 3 running", ", 4 waiting" when units wait for their turn, and
// ", 2 recording" while ended runs wait for their records.
QString totals_text(const StationTotals& totals);

// How often a record that another program's lock holds up is tried again, and for how long.
inline constexpr int kRecordRetryMs = 50;
inline constexpr int kRecordWaitMs = 10000;

// The reason of a unit stopped by the Stop button.
inline constexpr const char* kStopButtonReason = "stopped: the operator pressed Stop";

// What a station is made of besides its settings. The lock and the reserve may be missing (tests).
struct StationParts {
    std::unique_ptr<RecordStore> records{};
    std::unique_ptr<RunLedger> ledger{};
    QString program{}; // the kestrin to run
    std::unique_ptr<StationLock> lock{};
    std::unique_ptr<DiskReserve> reserve{};
    // The station's release, checked already (make_station() checks it before anything else).
    std::unique_ptr<ReleaseChecker> release_checker{};
    std::optional<CheckedRelease> release{};
    // The pools a unit is given values from; none for a station without [values] pools.
    std::unique_ptr<ValueStore> values{};
};

class Station : public QObject {
    Q_OBJECT
public:
    Station(StationSettings settings, StationParts parts, QObject* parent = nullptr);
    ~Station() override;

    const StationSettings& settings() const { return settings_; }
    // The station's name, as records and the window give it.
    QString name() const { return QString::fromStdString(settings_.name); }
    int unitCount() const { return static_cast<int>(runs_.size()); }
    const UnitRun& unit(int row) const { return *runs_[static_cast<std::size_t>(row)]; }
    // The row of the unit with this name; -1 when there is none.
    int rowOf(const QString& name) const;

    void start(const std::vector<int>& rows);
    void startAll();
    void startFailed();
    void stop(const QString& reason = kStopButtonReason);

    // start=when_present: every fixture armed, and what its probes say of it.
    bool startsWhenPresent() const { return hands_free_ != nullptr; }
    void arm(const std::vector<int>& rows);
    void armAll();
    // No fixture starts another unit, and the queued ones are taken out; runs in progress go on.
    void disarm();
    bool armed() const;
    Presence presence(int row) const;
    // Its unit was taken off: out of the queue, and its last result forgotten, unless it failed.
    void unitRemoved(int row);

    // The serial number of a fixture's next run ("" while it has none); assignSerial() gives it
    // one (empty: takes it away), or says why it cannot: not a serial number, or the serial of
    // another fixture's unit (waiting or in its run).
    const QString& serialOf(int row) const { return serials_[static_cast<std::size_t>(row)]; }
    std::optional<QString> assignSerial(int row, const QString& serial);
    // The fixture a scanned serial goes to: the selected one (-1: none), else the first armed
    // fixture without a unit or before its run that has no serial yet; -1 when there is none.
    int rowForScannedSerial(int selected) const;
    bool waitsForSerial(int row) const;
    // The row's state as the headless lines say it: state_text() of its run, a queued unit
    // "about to start" (its turn comes without a run ending: it waits only for the units
    // starting up), waiting "for a free slot" or to "scan the unit's serial".
    QString stateText(int row) const;

    // The runs that ended since the shift began (arm(), or the station made).
    const std::vector<ShiftRun>& shift() const { return shift_; }
    const QDateTime& shiftStarted() const { return shift_started_; }

    bool busy() const;
    StationTotals totals() const;
    // Runs whose record or journal file could not be kept, and why the last one was not.
    int keepFailures() const { return keep_failures_; }
    const QString& keepError() const { return keep_error_; }
    // Tries once more to keep the records that could not be kept (as each run ends, and at the
    // station's end).
    void keepWhatWaits();
    // Runs whose record is not kept: whether the ledger knows what each ended as (then the next
    // start records it), and its journal file.
    struct Unkept {
        FlashRecord record;
        QString journal_file;
        bool in_ledger = false;
    };
    const std::vector<Unkept>& unkept() const { return unkept_; }
    // Why the station starts no unit (its ledger cannot be written); empty while it starts them.
    const QString& halted() const { return halted_; }
    // The release the station flashes, as its latest check found it: nothing for a station
    // without one. releaseProblem() is why the latest check refused it (empty while it passes).
    bool flashesRelease() const { return release_checker_ != nullptr; }
    const std::optional<CheckedRelease>& release() const { return release_; }
    const QString& releaseProblem() const { return release_problem_; }
    // Where the records go; its statusChanged() tells of records waiting for a database.
    RecordStore& records() const { return *records_; }
    // The hook that is given each kept record (on_record); nothing without one.
    RecordHook* hook() const { return hook_.get(); }
    // Where the journals of the latest batch go.
    const QString& batchFolder() const { return batch_folder_; }
    // Runs of a station that had ended while they ran, recorded when this one was made.
    int recoveredRuns() const { return recovered_runs_; }
    void setRecoveredRuns(int count) { recovered_runs_ = count; }
    // What the operator should know as the station starts (records sent in clear over the
    // network, files of the station that other users can read), each said once.
    const std::vector<QString>& warnings() const { return warnings_; }
    void setWarnings(std::vector<QString> warnings) { warnings_ = std::move(warnings); }

    // For tests: the pause between a stop request and the kill, and how long a record waits for
    // another program's lock.
    void setGraceMs(int ms) { setup_.grace_ms = ms; }
    void setRecordWaitMs(int ms) { record_wait_ms_ = ms; }

signals:
    void unitChanged(int row);
    void idle();
    // Just before a unit's kestrin starts, and once its run has ended and its record been kept
    // (or found not keepable).
    void launching(int row);
    void runEnded(int row);
    // A unit was not started, and the station starts none until its ledger takes a write again.
    void startsHalted(const QString& why);
    // A check of the release found it changed, or refused it (releaseProblem()).
    void releaseChanged();
    // start=when_present: a unit came onto or left its fixture.
    void presenceChanged(int row, FixturePresence::Change change);

private:
    void newBatchFolder();
    long activeRuns() const;
    bool startsWithoutARunEnding(int row) const;
    void launchWaiting();
    void launchSoon();
    void launch(int row);
    bool readyToStart(const std::vector<int>& rows);
    void refuseStarts(std::vector<int> rows, const QString& problem);
    bool makeRoom(const QString& why);
    void unitFinished(int row);
    void keepRecordSoon(int ms);
    void keepNextRecord();
    void recordEnded(int row, const QString& not_kept);
    void keptLater(const QString& key);
    void struckOff(const FlashRecord& record, const QString& journal_file);
    FlashRecord recordOf(const UnitRun& run) const;
    bool checkRelease(int row, RunRelease& release);
    std::optional<GivenValues> valuesFor(int row, const QString& key);
    void settleValues(const UnitRun& run);

    StationSettings settings_;
    std::unique_ptr<RecordStore> records_;
    std::unique_ptr<RunLedger> ledger_;
    std::unique_ptr<StationLock> lock_;
    std::unique_ptr<DiskReserve> reserve_;
    std::unique_ptr<ReleaseChecker> release_checker_;
    std::optional<CheckedRelease> release_;
    QString release_problem_;
    std::unique_ptr<ValueStore> values_;
    std::unique_ptr<RecordHook> hook_; // with on_record; ends before the ledger it reads
    UnitRunSetup setup_;
    std::vector<std::unique_ptr<UnitRun>> runs_;
    std::vector<int> waiting_;       // rows in the order they start
    std::vector<QString> folder_of_; // by row: the batch folder of its latest run
    QString batch_folder_;
    std::deque<int> recording_;   // rows whose record waits to be kept, in the order they ended
    QTimer record_retry_;         // the next turn of keepNextRecord()
    QElapsedTimer record_waited_; // since the first attempt at the first of recording_
    int record_wait_ms_ = kRecordWaitMs;
    std::vector<Unkept> unkept_;
    QString halted_;
    QString keep_error_;
    int keep_failures_ = 0;
    int recovered_runs_ = 0;
    std::vector<QString> warnings_;
    bool launch_due_ = false;
    HandsFreeLine* hands_free_ = nullptr; // a child: with start=when_present
    std::vector<QString> serials_;        // by row: the serial of its next run
    std::vector<ShiftRun> shift_;
    QDateTime shift_started_ = QDateTime::currentDateTimeUtc();
};

// One line per run whose record is not kept, for the station's end: whether the next start
// records it (the ledger knows what it ended as) or its journal file is all that holds it.
QStringList unkept_lines(const std::vector<Station::Unkept>& unkept);

// What the operator should know as the station of `settings` starts: records that go over the
// network in clear, and files of the station that others can read.
std::vector<QString> station_warnings(const StationSettings& settings);

// The station of a station file, or nothing and the message that names what is wrong. Its
// release (if the station file or the computer's policy `policy_file` asks for one) passed its
// check, it holds the station file's lock and its disk reserve, its records and its ledger can be
// written, its runs/ folder can be made, and what a station that ended left running is recorded:
// otherwise it is not made. make_station() applies the computer's own policy file.
std::unique_ptr<Station> make_station_under(const std::string& path, const std::string& policy_file,
                                            QString& error);
std::unique_ptr<Station> make_station(const std::string& path, QString& error);

// What a station that ended left running, recorded in `records`, when no station holds the
// station file's lock (a live station's runs are its own); the number recorded.
std::optional<int> record_runs_left_running(const StationSettings& settings, RecordStore& records,
                                            QString& error);
