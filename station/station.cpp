#include "station/station.h"

#include "serial/port_map.h"
#include "station/file/database_url.h"
#include "station/file/private_files.h"
#include "station/hands_free.h"
#include "station/release/station_release.h"
#include "station/run/unit_program.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <numeric>

QString totals_text(const StationTotals& totals)
{
    QString text = QString("%1 passed, %2 failed, %3 running")
                       .arg(totals.passed)
                       .arg(totals.failed)
                       .arg(totals.running);
    if (totals.waiting > 0)
        text += QString(", %1 waiting").arg(totals.waiting);
    if (totals.recording > 0)
        text += QString(", %1 recording").arg(totals.recording);
    return text;
}

namespace {

// The adapter's by-id name of a unit's device; empty when udev gives none.
QString adapter_of(const QString& device)
{
    return QString::fromStdString(serial_by_id_name(device.toStdString()));
}

} // namespace

Station::Station(StationSettings settings, StationParts parts, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), records_(std::move(parts.records)),
      ledger_(std::move(parts.ledger)), lock_(std::move(parts.lock)),
      reserve_(std::move(parts.reserve)), release_checker_(std::move(parts.release_checker)),
      release_(std::move(parts.release)), values_(std::move(parts.values))
{
    record_retry_.setSingleShot(true);
    connect(&record_retry_, &QTimer::timeout, this, &Station::keepNextRecord);
    setup_.program = std::move(parts.program);
    setup_.folder = QString::fromStdString(settings_.folder);
    setup_.com_number = settings_.com_number;
    setup_.time_limit_s = settings_.time_limit_s;
    setup_.upload_word = settings_.upload_word;
    for (const StationUnit& unit : settings_.units) {
        const int row = static_cast<int>(runs_.size());
        auto run = std::make_unique<UnitRun>(unit);
        connect(run.get(), &UnitRun::changed, this, [this, row] { emit unitChanged(row); });
        connect(run.get(), &UnitRun::finished, this, [this, row] { unitFinished(row); });
        connect(run.get(), &UnitRun::startUpEnded, this, &Station::launchSoon);
        runs_.push_back(std::move(run));
    }
    folder_of_.resize(runs_.size());
    serials_.resize(runs_.size());
    if (!settings_.on_record.isEmpty())
        hook_ = std::make_unique<RecordHook>(settings_, *ledger_);
    if (settings_.start_when_present) {
        hands_free_ = new HandsFreeLine(*this);
        connect(hands_free_, &HandsFreeLine::presenceChanged, this, &Station::presenceChanged);
    }
}

Station::~Station() = default;

int Station::rowOf(const QString& name) const
{
    for (int row = 0; row < unitCount(); ++row)
        if (unit(row).unit().name == name)
            return row;
    return -1;
}

void Station::newBatchFolder()
{
    batch_folder_ =
        QDir(setup_.folder)
            .filePath("runs/" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmssZ"));
}

// With start=when_present a unit starts each time one is put on: the journals of a shift share
// the folder of its arming.
void Station::start(const std::vector<int>& rows)
{
    if (!readyToStart(rows))
        return;
    if (!hands_free_ || batch_folder_.isEmpty())
        newBatchFolder();
    for (int row : rows) {
        UnitRun& run = *runs_[static_cast<std::size_t>(row)];
        if (run.isBusy())
            continue;
        folder_of_[static_cast<std::size_t>(row)] = batch_folder_;
        run.queue();
        waiting_.push_back(row);
    }
    const std::vector<int> queued = waiting_;
    launchWaiting();
    for (int row : queued)
        if (unit(row).state() == UnitState::Waiting)
            emit unitChanged(row);
}

void Station::startAll()
{
    std::vector<int> rows(runs_.size());
    std::iota(rows.begin(), rows.end(), 0);
    start(rows);
}

void Station::startFailed()
{
    std::vector<int> rows;
    for (int row = 0; row < unitCount(); ++row)
        if (unit(row).state() == UnitState::Failed || unit(row).state() == UnitState::NotStarted)
            rows.push_back(row);
    start(rows);
}

void Station::stop(const QString& reason)
{
    disarm();
    for (int row : std::exchange(waiting_, {}))
        runs_[static_cast<std::size_t>(row)]->unqueue();
    for (auto& run : runs_)
        run->stop(reason);
}

void Station::arm(const std::vector<int>& rows)
{
    if (!hands_free_ || hands_free_->armed() || !readyToStart({}))
        return;
    newBatchFolder();
    shift_ = {};
    shift_started_ = QDateTime::currentDateTimeUtc();
    hands_free_->arm(rows);
    // An armed fixture says so at once, before any probe has answered.
    for (int row : rows)
        emit unitChanged(row);
}

void Station::armAll()
{
    std::vector<int> rows(runs_.size());
    std::iota(rows.begin(), rows.end(), 0);
    arm(rows);
}

void Station::disarm()
{
    if (!hands_free_)
        return;
    hands_free_->disarm();
    for (int row : std::exchange(waiting_, {}))
        runs_[static_cast<std::size_t>(row)]->unqueue();
    for (int row = 0; row < unitCount(); ++row)
        emit unitChanged(row);
}

bool Station::armed() const
{
    return hands_free_ && hands_free_->armed();
}

Presence Station::presence(int row) const
{
    return hands_free_ ? hands_free_->presence(row) : Presence::Disarmed;
}

void Station::unitRemoved(int row)
{
    const auto queued = std::find(waiting_.begin(), waiting_.end(), row);
    if (queued != waiting_.end()) {
        waiting_.erase(queued);
        runs_[static_cast<std::size_t>(row)]->unqueue();
    }
    // A failure stays on screen until the next unit starts: a unit that hung after failing answers
    // no probe, and its FAIL must not vanish before anyone has seen it.
    if (unit(row).state() == UnitState::Passed)
        runs_[static_cast<std::size_t>(row)]->clearResult();
}

bool Station::busy() const
{
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& run) { return run->isBusy(); });
}

StationTotals Station::totals() const
{
    StationTotals totals;
    for (const auto& run : runs_) {
        switch (run->state()) {
        case UnitState::Passed:
            ++totals.passed;
            break;
        case UnitState::Failed:
        case UnitState::NotStarted:
            ++totals.failed;
            break;
        case UnitState::Running:
        case UnitState::Uploading:
            ++totals.running;
            break;
        case UnitState::Recording:
            ++totals.recording;
            break;
        case UnitState::Waiting:
            ++totals.waiting;
            break;
        case UnitState::Idle:
            break;
        }
    }
    return totals;
}

bool Station::waitsForSerial(int row) const
{
    return settings_.require_serial && serials_[static_cast<std::size_t>(row)].isEmpty();
}

// One unit at a time, each from a turn of the event loop of its own: starting a process takes a
// while, and sixteen of them in one go would hold up the window as long. No more start up at once
// than there are processors: 64 kestrins loading at once held the window up for half a second.
void Station::launchWaiting()
{
    launch_due_ = false;
    static const int start_ups_at_once = std::max(1, QThread::idealThreadCount());
    const auto active = activeRuns();
    const auto starting = std::count_if(runs_.begin(), runs_.end(),
                                        [](const auto& run) { return run->startingUp(); });
    const auto next = std::find_if(waiting_.begin(), waiting_.end(),
                                   [this](int row) { return !waitsForSerial(row); });
    if (next != waiting_.end() && active < settings_.parallel && starting < start_ups_at_once) {
        const int row = *next;
        waiting_.erase(next);
        launch(row);
        launchSoon();
        return;
    }
    if (!busy())
        emit idle();
}

long Station::activeRuns() const
{
    return std::count_if(runs_.begin(), runs_.end(),
                         [](const auto& run) { return run->isActive(); });
}

// Fewer runs are active, and queued units ahead of this one, than the line runs at once.
bool Station::startsWithoutARunEnding(int row) const
{
    long ahead = activeRuns();
    for (int queued : waiting_) {
        if (queued == row)
            return ahead < settings_.parallel;
        if (!waitsForSerial(queued))
            ++ahead;
    }
    return false;
}

void Station::launchSoon()
{
    if (std::exchange(launch_due_, true))
        return;
    QTimer::singleShot(0, this, &Station::launchWaiting);
}

// The unit is in the ledger before anything of its run happens; one that cannot be entered is not
// started, and no other is either until the ledger takes a write again. Its values are taken
// before it is entered, and go back at once when it cannot be.
void Station::launch(int row)
{
    UnitRun& run = *runs_[static_cast<std::size_t>(row)];
    const QString& name = run.unit().name;
    RunRelease release;
    if (!checkRelease(row, release))
        return;
    const QString key = new_record_key();
    const std::optional<GivenValues> values = valuesFor(row, key);
    if (!values)
        return;
    const auto counted_serial = std::find_if(
        values->begin(), values->end(), [](const GivenValue& v) { return v.name == "SERIAL"; });
    const RunStart begin{
        .record_key = key,
        .started = QDateTime::currentDateTimeUtc(),
        .journal_path = unique_journal_path(folder_of_[static_cast<std::size_t>(row)], name),
        .serial = counted_serial != values->end() ? QString::fromStdString(counted_serial->value)
                                                  : serials_[static_cast<std::size_t>(row)],
        .release = release,
        .values = *values};
    const FlashRecord entry{.station = this->name(),
                            .unit = name,
                            .port = run.unit().device,
                            .adapter = adapter_of(run.unit().device),
                            .started = begin.started,
                            .key = begin.record_key,
                            .serial = begin.serial,
                            .release = release.name,
                            .release_sha256 = release.sha256,
                            .release_signer = release.signer,
                            .values = QString::fromStdString(values_text(*values))};
    if (!ledger_->enter(entry, begin.journal_path)) {
        if (values_)
            values_->settle(key, {}, true);
        refuseStarts({row}, "the station's ledger cannot be written: " + ledger_->error());
        return;
    }
    serials_[static_cast<std::size_t>(row)].clear();
    emit launching(row);
    run.start(setup_, begin);
}

// The unit's values in the order of the station file: its scanned serial, and one value of each
// pool. Nothing when a pool gives none: the unit is not started, and the line holds.
std::optional<GivenValues> Station::valuesFor(int row, const QString& key)
{
    GivenValues taken;
    if (values_) {
        auto result = values_->take(key, unit(row).unit().name);
        if (const QString* problem = std::get_if<QString>(&result)) {
            refuseStarts({row}, *problem);
            return std::nullopt;
        }
        taken = std::move(std::get<GivenValues>(result));
    }
    GivenValues values;
    auto next = taken.begin();
    for (const ValuePool& pool : settings_.values)
        values.push_back(
            pool.kind() == PoolKind::scan
                ? GivenValue{pool.name(), serials_[static_cast<std::size_t>(row)].toStdString()}
                : *next++);
    return values;
}

// The ended run's values: those its journal names may have reached the unit. The journal was read
// to its end, so the others never left the computer, unless it named more values than it keeps.
// Values that cannot be settled now stay given, and the next start settles them by the record.
void Station::settleValues(const UnitRun& run)
{
    if (!values_)
        return;
    const RunJournal& journal = run.runJournal();
    values_->settle(run.recordKey(), journal.sentValues(), !journal.sentValuesOverflow());
}

// Before each unit the release is checked again: a file changed since the last check holds the
// unit (and a hands-free line) with the reason. The unit's kestrin is given the manifest that
// passed, and flashes nothing that it does not list.
bool Station::checkRelease(int row, RunRelease& release)
{
    if (!release_checker_)
        return true;
    ReleaseVerdict verdict = release_checker_->check(std::time(nullptr));
    const QString problem = QString::fromStdString(verdict.problem);
    const bool changed =
        problem != release_problem_ ||
        (verdict.release && (!release_ || release_->sha256 != verdict.release->sha256));
    release_problem_ = problem;
    if (verdict.release)
        release_ = std::move(verdict.release);
    if (changed)
        emit releaseChanged();
    if (!problem.isEmpty()) {
        refuseStarts({row}, "release: " + problem);
        return false;
    }
    release = {.manifest = QString::fromStdString(release_->manifest_path),
               .sha256 = QString::fromStdString(release_->sha256),
               .name = QString::fromStdString(release_->manifest.name),
               .signer = QString::fromStdString(release_->signer())};
    return true;
}

// Units start again once the disk reserve is there: it is made again after it was given back.
// Without it the given units are not started.
bool Station::readyToStart(const std::vector<int>& rows)
{
    QString problem;
    if (reserve_ && !reserve_->restore(problem)) {
        refuseStarts(rows, problem);
        return false;
    }
    halted_.clear(); // the ledger is tried again
    return true;
}

// The units, and every unit queued, are not started; a hands-free line is disarmed.
void Station::refuseStarts(std::vector<int> rows, const QString& problem)
{
    halted_ = problem;
    const QString reason = "not started: " + problem;
    const std::vector<int> queued = std::exchange(waiting_, {});
    rows.insert(rows.end(), queued.begin(), queued.end());
    disarm();
    for (int row : rows) {
        UnitRun& run = *runs_[static_cast<std::size_t>(row)];
        // A run under way, or one whose record is being kept, goes on.
        if (!run.isActive() && run.state() != UnitState::Recording)
            run.refuse(reason);
    }
    emit startsHalted(problem);
}

// A record or ledger note that could not be written gets the room of the disk reserve, once: the
// station then starts no unit, and the running units' journal files stop, so that the room goes
// to the records of the runs in progress. True when the reserve was given back, so that the
// write may be tried again.
bool Station::makeRoom(const QString& why)
{
    if (!reserve_ || !reserve_->release())
        return false;
    const QString problem = why + "; the station gave back its disk reserve (" + reserve_->path() +
                            ") to keep the records of the runs in progress: make room on the "
                            "disk, then start again";
    for (auto& run : runs_)
        if (run->isActive())
            run->stopJournalFile(problem);
    refuseStarts({}, problem);
    return true;
}

// The run's record is kept from the event loop, one record a turn: many units end together on a
// line, and each record costs the disk a few syncs, which in one go would hold up the window.
void Station::unitFinished(int row)
{
    recording_.push_back(row);
    if (recording_.size() == 1)
        keepRecordSoon(0);
    // The next unit starts from the event loop, never inside the ended run's own signal.
    launchSoon();
    // Each queued unit is a place nearer its start.
    for (int queued : waiting_)
        emit unitChanged(queued);
}

void Station::keepRecordSoon(int ms)
{
    record_retry_.start(ms);
}

// The oldest ended run's record. Its first attempt makes its journal file durable and tells the
// ledger what the run ended as, so that a station that dies while the record waits leaves the
// outcome for its next start; the records that could not be kept are tried again then too. A
// record that another program's lock holds up is tried again after kRecordRetryMs, and those
// behind it wait with it; after kRecordWaitMs it is not kept.
void Station::keepNextRecord()
{
    if (recording_.empty())
        return;
    const int row = recording_.front();
    UnitRun& run = *runs_[static_cast<std::size_t>(row)];
    const FlashRecord record = recordOf(run);
    if (!record_waited_.isValid()) {
        record_waited_.start();
        run.syncJournalFile();
        keepWhatWaits(); // the records that could not be kept, as each run ends
        if (!ledger_->keepEnded(record) && makeRoom("the ledger: " + ledger_->error()))
            ledger_->keepEnded(record);
        settleValues(run);
    }
    WriteResult written = records_->write(record);
    if (written == WriteResult::failed && makeRoom("the record: " + records_->error()))
        written = records_->write(record);
    if (written == WriteResult::busy && record_waited_.elapsed() < record_wait_ms_) {
        for (int waiting : recording_)
            runs_[static_cast<std::size_t>(waiting)]->showRecording();
        keepRecordSoon(kRecordRetryMs);
        return;
    }
    record_waited_.invalidate();
    recording_.pop_front();
    if (written == WriteResult::kept) {
        // What it still lists is found kept at the next start, and given to the hook then.
        struckOff(record, run.journalPath());
        recordEnded(row, {});
    } else {
        unkept_.push_back({record, run.journalPath(), ledger_->keepEnded(record)});
        recordEnded(row, "the record: " + records_->error());
    }
    if (!recording_.empty())
        keepRecordSoon(0);
}

void Station::recordEnded(int row, const QString& not_kept)
{
    UnitRun& run = *runs_[static_cast<std::size_t>(row)];
    run.recorded(not_kept);
    if (!run.notKept().isEmpty()) {
        keep_error_ = run.notKept();
        ++keep_failures_;
    }
    shift_.push_back({run.ended(), run.state() == UnitState::Passed});
    emit runEnded(row);
    launchSoon(); // a station with nothing more to do tells that it is idle
}

// Each record that could not be kept is tried once more; the ledger is told again of those it
// could not be told of.
void Station::keepWhatWaits()
{
    for (auto each = unkept_.begin(); each != unkept_.end();) {
        if (records_->write(each->record) == WriteResult::kept) {
            struckOff(each->record, each->journal_file);
            keptLater(each->record.key);
            each = unkept_.erase(each);
            continue;
        }
        if (!each->in_ledger)
            each->in_ledger = ledger_->keepEnded(each->record);
        ++each;
    }
}

// A kept record's run struck off the ledger, and its record given to the hook.
void Station::struckOff(const FlashRecord& record, const QString& journal_file)
{
    ledger_->strikeOff(record.key, hook_ ? hook_input(record, journal_file) : QByteArray());
    if (hook_)
        hook_->recordAdded();
}

// A row that still shows the run whose record was kept late reads as kept.
void Station::keptLater(const QString& key)
{
    for (int row = 0; row < unitCount(); ++row) {
        UnitRun& run = *runs_[static_cast<std::size_t>(row)];
        if (run.recordKey() == key && run.hasEnded() && run.recordKeptLater())
            --keep_failures_;
    }
}

QStringList unkept_lines(const std::vector<Station::Unkept>& unkept)
{
    QStringList lines;
    for (const Station::Unkept& run : unkept) {
        const QString which =
            QString("%1 %2 (journal %3)")
                .arg(run.record.unit, run.record.passed ? "pass" : "fail", run.journal_file);
        lines << (run.in_ledger ? "not recorded yet: " + which +
                                      ": the ledger keeps what it ended as, and the station "
                                      "records it when it next starts"
                                : "not kept: " + which +
                                      ": neither its record nor the ledger could be written; "
                                      "its journal file is all that holds it");
    }
    return lines;
}

FlashRecord Station::recordOf(const UnitRun& run) const
{
    FlashRecord record{.station = name(),
                       .unit = run.unit().name,
                       .port = run.unit().device,
                       .adapter = adapter_of(run.unit().device),
                       .started = run.started(),
                       .ended = run.ended(),
                       .seconds = run.seconds(),
                       .passed = run.outcome() == UnitState::Passed,
                       .exit_status = run.exitStatus(),
                       .reason = run.reason(),
                       .key = run.recordKey(),
                       .station_version = KESTRIN_VERSION,
                       .serial = run.serial(),
                       .release = run.release().name,
                       .release_sha256 = run.release().sha256,
                       .release_signer = run.release().signer,
                       .values = QString::fromStdString(values_text(run.values()))};
    take_journal_facts(record, run.runJournal());
    return record;
}

std::optional<QString> serial_problem(const QString& serial)
{
    if (serial.isEmpty())
        return "the serial is empty";
    if (serial.size() > kMaxSerialLength)
        return QString("a serial has at most %1 characters; this one has %2")
            .arg(kMaxSerialLength)
            .arg(serial.size());
    for (qsizetype i = 0; i < serial.size(); ++i)
        if (serial[i].unicode() < 0x20 || serial[i].unicode() > 0x7e)
            return QString(
                       "a serial holds printable ASCII characters only; character %1 is not one")
                .arg(i + 1);
    return std::nullopt;
}

std::optional<QString> Station::assignSerial(int row, const QString& serial)
{
    if (!serial.isEmpty()) {
        if (auto problem = serial_problem(serial))
            return problem;
        for (int other = 0; other < unitCount(); ++other) {
            const bool taken = serialOf(other) == serial ||
                               (unit(other).isActive() && unit(other).serial() == serial);
            if (other != row && taken)
                return QString("%1 is the serial of the unit on %2 already")
                    .arg(serial, unit(other).unit().name);
        }
    }
    serials_[static_cast<std::size_t>(row)] = serial;
    emit unitChanged(row);
    launchSoon();
    return std::nullopt;
}

int Station::rowForScannedSerial(int selected) const
{
    if (selected >= 0)
        return selected;
    for (int row = 0; row < unitCount(); ++row) {
        const bool before_its_run =
            hands_free_ ? presence(row) == Presence::Empty || presence(row) == Presence::Present
                        : !unit(row).isActive();
        if (before_its_run && serialOf(row).isEmpty())
            return row;
    }
    return -1;
}

QString Station::stateText(int row) const
{
    if (unit(row).state() == UnitState::Waiting && waitsForSerial(row))
        return "scan the unit's serial";
    if (unit(row).state() == UnitState::Waiting && startsWithoutARunEnding(row))
        return "about to start";
    return state_text(unit(row));
}

namespace {

// Writing a file in runs/ tells whether journals can be kept there; permission bits would not
// (root ignores them).
bool runs_folder_writable(const QString& folder, QString& error)
{
    const QString runs = QDir(folder).filePath("runs");
    QTemporaryFile probe(runs + "/.kestrin-station-XXXXXX");
    if (make_private_folders(runs) && probe.open() && probe.write("x", 1) == 1 && probe.flush())
        return true;
    error = runs + ": journals cannot be written there" +
            (probe.errorString().isEmpty() ? QString() : " (" + probe.errorString() + ")");
    return false;
}

// The station's value pools, none when it gives no values; false and the message when they cannot
// be opened.
bool open_value_store(const StationSettings& settings, std::unique_ptr<ValueStore>& store,
                      QString& error)
{
    QString problem;
    store = ValueStore::open(settings, problem);
    if (problem.isEmpty())
        return true;
    error = problem;
    return false;
}

} // namespace

std::vector<QString> station_warnings(const StationSettings& settings)
{
    std::vector<QString> warnings;
    if (names_database(settings.records)) {
        const auto address = std::get<DatabaseAddress>(parse_database_url(settings.records));
        if (sslmode_of(address) == "disable" && !on_this_machine(address.host))
            warnings.push_back("records: the connection to " +
                               QString::fromStdString(address.host) + " is not encrypted");
    }
    for (const std::string& path :
         {names_database(settings.records) ? settings.spool : settings.records, settings.ledger,
          (std::filesystem::path(settings.folder) / "runs").string()})
        if (const auto warning = readable_by_others(QString::fromStdString(path)))
            warnings.push_back("records: " + *warning);
    return warnings;
}

std::optional<int> record_runs_left_running(const StationSettings& settings, RecordStore& records,
                                            QString& error)
{
    QString held;
    const auto lock = StationLock::take(QString::fromStdString(settings.lock), held);
    if (!lock)
        return 0;
    const auto ledger = RunLedger::open(QString::fromStdString(settings.ledger), error);
    if (!ledger)
        return std::nullopt;
    std::unique_ptr<ValueStore> values;
    if (!open_value_store(settings, values, error))
        return std::nullopt;
    return record_leftover_runs(*ledger, records, values.get(), !settings.on_record.isEmpty(),
                                KESTRIN_VERSION, QString::fromStdString(settings.upload_word),
                                error);
}

std::unique_ptr<Station> make_station(const std::string& path, QString& error)
{
    return make_station_under(path, kReleasePolicyFile, error);
}

std::unique_ptr<Station> make_station_under(const std::string& path, const std::string& policy_file,
                                            QString& error)
{
    StationFileResult read = read_station_file(path);
    if (!read.settings) {
        error = QString::fromStdString(read.error);
        return nullptr;
    }
    const StationSettings& settings = *read.settings;
    ReleaseSetup release = station_release(settings, policy_file);
    if (!release.error.empty()) {
        error = QString::fromStdString(release.error);
        return nullptr;
    }
    StationParts parts{.release_checker = std::move(release.checker)};
    if (parts.release_checker) {
        ReleaseVerdict verdict = parts.release_checker->check(std::time(nullptr));
        if (!verdict.release) {
            error = "release: " + QString::fromStdString(verdict.problem);
            return nullptr;
        }
        parts.release = std::move(verdict.release);
    }
    parts.lock = StationLock::take(QString::fromStdString(settings.lock), error);
    if (!parts.lock)
        return nullptr;
    parts.reserve =
        DiskReserve::make(QString::fromStdString(settings.reserve), kDiskReserveBytes, error);
    if (!parts.reserve)
        return nullptr;
    QString problem;
    // As it starts, the station waits out another program's lock as a person would; once units
    // run, never on the interface thread.
    parts.records = open_record_store(settings.records, problem, settings.spool);
    if (!parts.records || !parts.records->checkWritable(problem)) {
        error = "records: " +
                (parts.records ? QString::fromStdString(settings.spool.empty() ? settings.records
                                                                               : settings.spool) +
                                     ": cannot be written: " + problem
                               : problem);
        return nullptr;
    }
    parts.ledger = RunLedger::open(QString::fromStdString(settings.ledger), error);
    if (!parts.ledger || !runs_folder_writable(QString::fromStdString(settings.folder), error))
        return nullptr;
    if (!open_value_store(settings, parts.values, error))
        return nullptr;
    const std::optional<int> recovered = record_leftover_runs(
        *parts.ledger, *parts.records, parts.values.get(), !settings.on_record.isEmpty(),
        KESTRIN_VERSION, QString::fromStdString(settings.upload_word), problem);
    if (!recovered) {
        error = "records: the runs of the station that ended could not be recorded: " + problem;
        return nullptr;
    }
    parts.records->setBusyWait(kInterfaceBusyMs);
    parts.program = find_kestrin_program();
    const std::vector<QString> warnings = station_warnings(settings);
    auto station = std::make_unique<Station>(std::move(*read.settings), std::move(parts));
    station->setRecoveredRuns(*recovered);
    station->setWarnings(warnings);
    return station;
}
