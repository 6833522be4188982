// Every started unit ends as exactly one record, whatever the disk and other programs do: a unit
// whose ledger entry cannot be written is not started, a records file that another program holds
// makes the record wait and not the window, a run kept just before the station died is not kept
// twice, and a disk that fills while units run loses no run and turns no pass into a failure.

#include "station/headless/headless.h"
#include "station/records/record_chain.h"
#include "tests/station/fake_station.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace {

std::string file_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QString verdict_of(RecordStore& store)
{
    ChainVerifier verifier;
    store.eachRecord([&verifier](const FlashRecord& record) { verifier.take(record); });
    return verifier.verdict();
}

// Runs the event loop until `done`, or fails the test after two minutes.
template <typename Done> bool run_until(Done done)
{
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

} // namespace

TEST(StationKeeping, NoUnitStartsWithoutItsLedgerEntry)
{
    FakeStation fake;
    auto station = fake.make({{"A1", "pass"}, {"A2", "pass"}, {"A3", "pass"}}, 1, 60);
    QSignalSpy halted(station.get(), &Station::startsHalted);
    {
        HeldWriteLock ledger(fake.file("bench.station.sqlite"));
        ASSERT_TRUE(ledger.held());
        station->startAll();
    }
    ASSERT_EQ(halted.count(), 1);
    EXPECT_EQ(halted.front().front().toString(),
              "the station's ledger cannot be written: database is locked");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(station->unit(row).state(), UnitState::NotStarted);
        EXPECT_EQ(station->stateText(row), "not started: " + station->halted());
        EXPECT_EQ(station->unit(row).journalPath(), "");
    }
    EXPECT_FALSE(station->busy());
    EXPECT_EQ(station->totals().failed, 3);
    EXPECT_TRUE(station->records().readAll().value().empty());

    // The ledger takes writes again: the operator's next start runs them.
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startFailed(); }));
    EXPECT_EQ(station->halted(), "");
    EXPECT_EQ(station->totals().passed, 3);
    EXPECT_EQ(station->records().readAll().value().size(), 3u);
}

// A station that starts while another program holds its records file waits for the lock, as a
// person would; only the runs' records never wait on the interface thread.
TEST(StationKeeping, AStationStartingWhileItsRecordsAreHeldWaitsForThem)
{
    TempWorkDir dir;
    dir.write("LoaderDefault.ini", "Port=COM2\nBaud=115200\nDataBits=8\nParity=0\nStopBits=1\n"
                                   "Script=flash.sld\nReserved=\nMode=Automatic\n");
    dir.write("flash.sld", "_FI\n");
    dir.write("line.ini", "[station]\n[units]\nA1=/dev/null\n");
    QString error;
    ASSERT_NE(open_record_store(dir.path("records.sqlite"), error), nullptr);
    std::promise<void> locked;
    std::thread holder([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
            db.setDatabaseName(QString::fromStdString(dir.path("records.sqlite")));
            const bool held = db.open() && QSqlQuery(db).exec("BEGIN IMMEDIATE");
            locked.set_value();
            if (held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                QSqlQuery(db).exec("ROLLBACK");
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("holder");
    });
    locked.get_future().wait();
    const auto station = make_station(dir.path("line.ini"), error);
    holder.join();
    EXPECT_NE(station, nullptr) << error.toStdString();
}

// Another program holds the records file's write lock as a unit ends: the run shows
// "recording...", the interface thread goes on turning, and the record is kept as soon as the
// lock goes, with the run's own length; held past the station's patience, it is not recorded,
// and kept at the station's end once the lock has gone.
TEST(StationKeeping, ARecordsFileHeldByAnotherProgramMakesTheRecordWaitNotTheWindow)
{
    FakeStation fake;
    auto station = fake.make({{"A1", "pass"}}, 1, 60);
    auto lock = std::make_unique<HeldWriteLock>(fake.file("records.sqlite"));
    ASSERT_TRUE(lock->held());
    std::vector<QString> states;
    int ticks_while_held = 0;
    QDateTime released;
    bool release_due = false;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticks_while_held += lock->held() ? 1 : 0; });
    tick.start();
    QString totals_while_held;
    QObject::connect(station.get(), &Station::unitChanged, [&](int row) {
        states.push_back(station->stateText(row));
        if (states.back() == "recording..." && !std::exchange(release_due, true)) {
            totals_while_held = totals_text(station->totals());
            QTimer::singleShot(3000, [&] {
                released = QDateTime::currentDateTimeUtc();
                lock->release();
            });
        }
    });
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startAll(); }));
    tick.stop();

    const auto recording = std::find(states.begin(), states.end(), "recording...");
    ASSERT_NE(recording, states.end());
    EXPECT_TRUE(std::none_of(states.begin(), recording,
                             [](const QString& state) { return state.startsWith("pass"); }));
    EXPECT_TRUE(states.back().startsWith("pass")) << states.back().toStdString();
    EXPECT_GE(ticks_while_held, 10); // a thread held in SQLite's busy wait would not turn at all
    EXPECT_EQ(totals_while_held, "0 passed, 0 failed, 0 running, 1 recording");
    const auto kept = station->records().readAll().value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.front().passed);
    EXPECT_LT(kept.front().ended, released);
    EXPECT_LT(kept.front().seconds, kept.front().started.msecsTo(released) / 1000.0);
    EXPECT_EQ(station->keepFailures(), 0);

    lock = std::make_unique<HeldWriteLock>(fake.file("records.sqlite"));
    ASSERT_TRUE(lock->held());
    station->setRecordWaitMs(300);
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startAll(); }));
    EXPECT_EQ(station->unit(0).notKept(), "the record: database is locked");
    ASSERT_EQ(station->unkept().size(), 1u);
    EXPECT_TRUE(station->unkept().front().in_ledger);
    lock->release();
    station->keepWhatWaits();
    EXPECT_TRUE(station->unkept().empty());
    EXPECT_EQ(station->unit(0).notKept(), "");
    EXPECT_EQ(station->records().readAll().value().size(), 2u);
}

// The station died after a run's record was committed and before its unit was struck off the
// ledger (or the ledger's disk was full while the records' was not): the next start strikes it
// off, with no second record, no second link in the chain and nothing added to its journal.
TEST(StationKeeping, ARunKeptBeforeTheStationDiedIsStruckOffNotKeptTwice)
{
    FakeStation fake;
    auto station = fake.make({{"A1", "pass"}, {"A2", "fail"}}, 2, 60);
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startAll(); }));
    std::vector<std::pair<FlashRecord, QString>> ended;
    for (int row = 0; row < 2; ++row) {
        const UnitRun& run = station->unit(row);
        ended.push_back({FlashRecord{.station = station->name(),
                                     .unit = run.unit().name,
                                     .started = run.started(),
                                     .ended = run.ended(),
                                     .passed = run.state() == UnitState::Passed,
                                     .key = run.recordKey()},
                         run.journalPath()});
    }
    station.reset();

    QString error;
    const auto ledger =
        RunLedger::open(QString::fromStdString(fake.file("bench.station.sqlite")), error);
    const auto store = open_record_store(fake.file("records.sqlite"), error);
    ASSERT_TRUE(ledger && store) << error.toStdString();
    // A1 as a station that died after the commit leaves it; A2 as one whose ledger never heard
    // of the run's end.
    for (const auto& [record, journal] : ended)
        ASSERT_TRUE(ledger->enter(record, journal));
    ASSERT_TRUE(ledger->keepEnded(ended.front().first));
    const std::string journals = file_text(ended[0].second) + file_text(ended[1].second);

    EXPECT_EQ(record_leftover_runs(*ledger, *store, nullptr, false, KESTRIN_VERSION, "LF", error),
              0)
        << error.toStdString();
    EXPECT_TRUE(ledger->entries().value().empty());
    EXPECT_EQ(store->readAll().value().size(), 2u);
    EXPECT_EQ(file_text(ended[0].second) + file_text(ended[1].second), journals);
    EXPECT_EQ(verdict_of(*store), "2 records of 1 station: intact");
}

// Two station files that name the same station (a copied file) run at once into one records
// file: each record is linked after whichever was kept last, and the one chain is intact.
TEST(StationKeeping, TwoStationFilesOfOneNameKeepOneChain)
{
    FakeStation fake;
    auto first = fake.make({{"A1", "pass"}, {"A2", "pass"}, {"A3", "fail"}}, 3, 60);
    auto second = fake.make({{"B1", "pass"}, {"B2", "fail"}, {"B3", "pass"}}, 3, 60);
    ASSERT_TRUE(run_until_idle(*first, [&] {
        first->startAll();
        second->startAll();
    }));
    ASSERT_TRUE(run_until([&] { return !second->busy(); }));
    EXPECT_EQ(verdict_of(first->records()), "6 records of 1 station: intact");
}

namespace {

// A file system of its own, of `bytes`, mounted on a temporary folder for as long as it lives.
class SmallDisk {
public:
    explicit SmallDisk(int kib)
    {
        const QByteArray options = QString("size=%1k,mode=0700").arg(kib).toUtf8();
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string path() const { return dir_.path().toStdString(); }

    // Takes every byte that is left.
    void fill()
    {
        std::ofstream filler(path() + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    void makeRoom() { std::remove((path() + "/filler").c_str()); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace

// The station's disk fills while the second of three units runs: that run still ends as its
// record, with its pass (in the room of the disk reserve, or from the ledger at the next start),
// the third unit is not started, and once there is room again nothing is missing, nothing is
// doubled, and the chain is intact.
TEST(StationKeeping, TheDiskFillsMidLineAndNoRunIsLostOrTurnedIntoAFailure)
{
    SmallDisk disk(2048);
    if (!disk.mounted())
        GTEST_SKIP()
            << "mounting a small tmpfs needs root (CAP_SYS_ADMIN); this is not allowed here";
    FakeStation fake(disk.path());
    QString error;
    auto reserve =
        DiskReserve::make(QString::fromStdString(fake.file("bench.reserve")), 256 << 10, error);
    ASSERT_NE(reserve, nullptr) << error.toStdString();
    auto station = fake.make({{"A0", "pass"}, {"A1", "gate"}, {"A2", "pass"}}, 1, 60, nullptr,
                             std::move(reserve));
    bool filled = false;
    QObject::connect(station.get(), &Station::unitChanged, [&](int row) {
        if (row != 1 || filled ||
            station->unit(1).journal().find("at the gate") == std::string::npos)
            return;
        filled = true;
        disk.fill();
        std::ofstream(fake.device("A1") + ".go") << "go";
    });
    char* printed = nullptr;
    std::size_t printed_size = 0;
    std::FILE* out = open_memstream(&printed, &printed_size);
    EXPECT_EQ(run_headless(*station, HeadlessRun{.rows = {0, 1, 2}}, out), 1);
    std::fclose(out);
    const std::string headless(printed, printed_size);
    std::free(printed);
    ASSERT_TRUE(filled);
    // The table lists each unit once, however often the station stopped starting units.
    const std::string table = headless.substr(headless.find("\nunit "));
    for (const char* unit : {"\nA0 ", "\nA1 ", "\nA2 "})
        EXPECT_EQ(table.find(unit), table.rfind(unit)) << headless;
    EXPECT_NE(table.find("\nA2  "), std::string::npos) << headless;
    EXPECT_EQ(station->unit(0).state(), UnitState::Passed);
    EXPECT_EQ(station->unit(1).state(), UnitState::Passed)
        << station->unit(1).reason().toStdString();
    EXPECT_EQ(station->unit(2).state(), UnitState::NotStarted);
    EXPECT_FALSE(station->halted().isEmpty());
    station->keepWhatWaits(); // what the station's end does
    const std::vector<QString> keys = {station->unit(0).recordKey(), station->unit(1).recordKey()};
    // While the disk has no room for the reserve again, Start starts nothing.
    station->startAll();
    EXPECT_EQ(station->totals().failed, 3);
    EXPECT_TRUE(station->halted().contains("in reserve")) << station->halted().toStdString();
    station.reset();

    disk.makeRoom();
    const auto ledger =
        RunLedger::open(QString::fromStdString(fake.file("bench.station.sqlite")), error);
    const auto store = open_record_store(fake.file("records.sqlite"), error);
    ASSERT_TRUE(ledger && store) << error.toStdString();
    ASSERT_TRUE(record_leftover_runs(*ledger, *store, nullptr, false, KESTRIN_VERSION, "LF", error))
        << error.toStdString();
    const auto records = store->readAll().value();
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].key, keys[i]);
        EXPECT_TRUE(records[i].passed) << records[i].reason.toStdString();
    }
    EXPECT_EQ(verdict_of(*store), "2 records of 1 station: intact");
}
