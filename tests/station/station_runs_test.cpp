// The station's own work, with a shell script standing in for kestrin (see fake_station.h): what
// each way of ending becomes, the bounds on what a process writes, the records and journal files,
// the time limit and a stop, and the CSV export.

#include "tests/station/fake_station.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace {

// A store that cannot be opened or read raises a test failure carrying the error and yields an
// empty map. A later record of the same unit replaces an earlier one.
std::map<QString, FlashRecord> records_by_unit(const std::string& path)
{
    QString error;
    auto store = open_record_store(path, error);
    std::map<QString, FlashRecord> records;
    const std::optional<std::vector<FlashRecord>> all = store ? store->readAll() : std::nullopt;
    EXPECT_TRUE(all) << error.toStdString();
    for (const FlashRecord& r : all.value_or(std::vector<FlashRecord>{}))
        records[r.unit] = r;
    return records;
}

std::string file_text(const QString& path)
{
    QFile file(path);
    // "(missing)" stands in for an unreadable file, so comparisons fail with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "(missing)";
}

int mode_of(const QString& path)
{
    struct stat info {};
    // Keeps the permission bits together with setuid, setgid and sticky (07777); returns -1 when
    // stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

TEST(StationRuns, EachEndBecomesItsStateRecordAndJournal)
{
    // Set in the station's own environment. The journal expected for P1 below lists KESTRIN_COM7
    // for its own device and no KESTRIN_COM3 line.
    qputenv("KESTRIN_COM3", "/dev/inherited");
    const mode_t umask_before = ::umask(022); // the usual one, which lets everyone read
    FakeStation fake;
    // The second argument caps how many units run at once (2 here) and the third is the time limit
    // in seconds. M1 has no behaviour, and its device path does not exist.
    auto station = fake.make({{"P1", "pass"},
                              {"F1", "fail"},
                              {"C1", "crash"},
                              {"E1", "exit3"},
                              {"M1", ""},
                              {"X1", "flood"}},
                             2, 60);
    std::size_t most_active = 0;
    // On every unit change, the peak number of running units is kept so it can be checked against
    // the cap of 2.
    QObject::connect(station.get(), &Station::unitChanged, [&] {
        most_active = std::max(most_active, static_cast<std::size_t>(station->totals().running));
    });
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startAll(); }));
    qunsetenv("KESTRIN_COM3");

    EXPECT_LE(most_active, 2u);
    EXPECT_EQ(totals_text(station->totals()), "2 passed, 4 failed, 0 running");
    // keepFailures counts the files the station could not keep, and keepError says why.
    EXPECT_EQ(station->keepFailures(), 0) << station->keepError().toStdString();
    // The batch folder is named under runs by a UTC time: eight digits, T, six digits, Z.
    EXPECT_TRUE(
        QRegularExpression("/runs/\\d{8}T\\d{6}Z$").match(station->batchFolder()).hasMatch());

    const UnitRun& pass = station->unit(0);
    EXPECT_EQ(state_text(pass).left(5), "pass ");
    EXPECT_EQ(pass.progressFile(), "my image: v2.bin");
    EXPECT_EQ(pass.journal(),
              "status: cwd " + fake.folder() + "\nstatus: KESTRIN_COM7=" + fake.device("P1") +
                  "\nstatus: KESTRIN_UNATTENDED=1\nstatus: QT_QPA_PLATFORM=offscreen\n"
                  "progress: my image: v2.bin 2000/4000\nprogress: my image: v2.bin 4000/4000\n"
                  "upload: my image: v2.bin: LF 0x10000 4000 1a2b V1 -> complete\n"
                  "answer: Version 2.03\nresult: pass\n");

    const UnitRun& flood = station->unit(5);
    EXPECT_EQ(flood.state(), UnitState::Passed);
    // An over-long line keeps its first 4096 bytes followed by " [cut]\n", so 4096 + 7 = 4103
    // bytes.
    EXPECT_EQ(flood.journal().substr(0, 4103), std::string(4096, 'x') + " [cut]\n");
    const std::string note =
        "station: 455548 journal bytes, 0 upload and 0 answer bytes beyond the bounds not kept\n";
    EXPECT_TRUE(flood.journal().ends_with("status: filler\n" + note));
    // The total is 4103 bytes, plus 69631 filler lines of 15 bytes each ("status: filler\n"), plus
    // the note. Bytes beyond that bound are counted in the note instead of kept.
    EXPECT_EQ(flood.journal().size(), 4103 + 69631 * 15 + note.size());

    struct Expected {
        const char* unit;
        bool passed;
        std::optional<int> exit_status;
        std::string reason;
        std::string journal_end;
    };
    const std::string missing = "no such device: " + fake.device("M1");
    // C1 and M1 have no exit status: one crashed, and the other never started a process. E1's exit
    // status 3 becomes a reason that names it.
    const std::vector<Expected> expected = {
        {"P1", true, 0, "", "result: pass\n"},
        {"F1", false, 1, "Error! Unit \"A\" refused, twice",
         "result: fail: Error! Unit \"A\" refused, twice\n"},
        {"C1", false, std::nullopt, "kestrin crashed",
         "status: about to crash\nstation: kestrin crashed\n"},
        {"E1", false, 3, "configuration or script unreadable (exit status 3)",
         "station: configuration or script unreadable (exit status 3)\n"},
        {"M1", false, std::nullopt, missing, "station: " + missing + "\n"},
        {"X1", true, 0, "", note},
    };
    const auto records = records_by_unit(fake.folder() + "/records.sqlite");
    ASSERT_EQ(records.size(), expected.size());
    // Every record carries the station name, the unit's device as port, an empty adapter, and UTC
    // start and end times in order.
    for (const Expected& e : expected) {
        const FlashRecord& r = records.at(e.unit);
        EXPECT_EQ(r.station, "Bench T");
        EXPECT_EQ(r.port.toStdString(), fake.device(e.unit));
        EXPECT_EQ(r.adapter, "");
        EXPECT_EQ(r.passed, e.passed) << e.unit;
        EXPECT_EQ(r.exit_status, e.exit_status) << e.unit;
        EXPECT_EQ(r.reason.toStdString(), e.reason) << e.unit;
        EXPECT_TRUE(r.journal.toStdString().ends_with(e.journal_end))
            << e.unit << ": " << r.journal.toStdString();
        // The batch folder's <unit>.log must hold exactly the recorded journal.
        EXPECT_EQ(file_text(QDir(station->batchFolder()).filePath(QString(e.unit) + ".log")),
                  r.journal.toStdString());
        EXPECT_TRUE(r.started.isValid() && r.ended.isValid() && r.started <= r.ended) << e.unit;
        EXPECT_EQ(r.started.timeSpec(), Qt::UTC);
        EXPECT_GE(r.seconds, 0);
    }
    EXPECT_EQ(records.at("P1").uploads,
              "upload: my image: v2.bin: LF 0x10000 4000 1a2b V1 -> complete\n");
    EXPECT_EQ(records.at("P1").answers, "answer: Version 2.03\n");
    // A failed script leaves uploads empty.
    EXPECT_EQ(records.at("F1").uploads, "");

    // The station's files are its owner's alone, whatever the umask.
    ::umask(umask_before);
    const QString runs = QDir(station->batchFolder()).filePath("..");
    for (const auto& [path, mode] :
         {std::pair{QDir(station->batchFolder()).filePath("P1.log"), 0600},
          {QString::fromStdString(fake.folder() + "/records.sqlite"), 0600},
          {QString::fromStdString(fake.folder() + "/bench.station.sqlite"), 0600},
          {station->batchFolder(), 0700},
          {runs, 0700}})
        EXPECT_EQ(mode_of(path), mode) << path.toStdString();
}

// A unit is starting up until its program's first journal line; one that says nothing gives up
// its place after kStartUpLimitMs.
TEST(StationRuns, NoMoreUnitsStartUpAtOnceThanThereAreProcessors)
{
    // Clamped to at least 1 so the loops below always create units.
    const int processors = std::max(1, QThread::idealThreadCount());
    std::vector<std::pair<std::string, std::string>> units;
    // As many silent units as processors, which never write a journal line, occupy every start-up
    // place.
    for (int i = 1; i <= processors; ++i)
        units.push_back({"Q" + std::to_string(i), "silent"});
    // One more passing unit than there are processors.
    for (int i = 1; i <= processors + 1; ++i)
        units.push_back({"P" + std::to_string(i), "pass"});
    FakeStation fake;
    // A cap of 16 running units leaves the start-up bound as the limit this test exercises.
    auto station = fake.make(units, 16, 60);
    QElapsedTimer since_start;
    qint64 first_pass_launched_ms = -1;
    QObject::connect(station.get(), &Station::launching, [&](int row) {
        // At each launch, the units already starting up are counted, and they must leave room for
        // the one being launched.
        int starting = 0;
        for (int other = 0; other < station->unitCount(); ++other)
            starting += station->unit(other).startingUp() ? 1 : 0;
        EXPECT_LT(starting, processors) << station->unit(row).unit().name.toStdString();
        // Notes the time of the first pass unit's launch.
        if (station->unit(row).unit().name.startsWith('P') && first_pass_launched_ms < 0)
            first_pass_launched_ms = since_start.elapsed();
    });
    since_start.start();
    ASSERT_TRUE(run_until_idle(*station, [&] {
        station->startAll();
        const int last = station->unitCount() - 1; // the line has room: it waits for its turn only
        EXPECT_EQ(station->stateText(last), "about to start");
    }));
    // No pass unit can launch before a silent one gives up its place after kStartUpLimitMs.
    EXPECT_GE(first_pass_launched_ms, kStartUpLimitMs);
    // Every unit ends as passed, the silent ones included.
    EXPECT_EQ(station->totals().passed, station->unitCount());
}

TEST(StationRuns, TheTimeLimitAndTheOperatorStopRunsThatNeverEnd)
{
    FakeStation fake;
    // A hanging unit with a 1 s limit is stopped by the station when the limit is reached.
    auto limited = fake.make({{"H1", "hang"}}, 16, 1);
    ASSERT_TRUE(run_until_idle(*limited, [&] { limited->startAll(); }));
    EXPECT_EQ(limited->unit(0).reason(), "time limit of 1 s reached");
    EXPECT_EQ(limited->unit(0).exitStatus(), std::nullopt); // it ignored SIGTERM and was killed
    // The journal keeps the unit's one line and the station's note, with no result line from
    // kestrin.
    EXPECT_EQ(limited->unit(0).journal(), "status: hanging\nstation: time limit of 1 s reached\n");

    // The records database's secrets stay with the station: a running kestrin has none of them.
    for (const char* secret :
         {"KESTRIN_RECORDS_PASSWORD", "PGPASSWORD", "PGSSLKEY", "PGSERVICEFILE"})
        qputenv(secret, "secret");
    // One unit at a time, so S2 waits while S1 hangs.
    auto stopped = fake.make({{"S1", "hang"}, {"S2", "pass"}}, 1, 600);
    ASSERT_TRUE(run_until_idle(*stopped, [&] {
        stopped->startAll();
        EXPECT_EQ(totals_text(stopped->totals()), "0 passed, 0 failed, 1 running, 1 waiting");
        EXPECT_EQ(stopped->stateText(1), "waiting for a free slot");
        // Waits up to 60 s for S1's first journal line, so it is running before its environment is
        // read and Stop is pressed.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return stopped->unit(0).journal() == "status: hanging\n"; }, 60000));
        const std::string environment =
            file_text(QString("/proc/%1/environ").arg(stopped->unit(0).processId()));
        EXPECT_NE(environment.find("KESTRIN_UNATTENDED=1"), std::string::npos) << environment;
        EXPECT_EQ(environment.find("secret"), std::string::npos) << environment;
        // Stop is pressed while S1 hangs and S2 is still waiting.
        stopped->stop();
    }));
    for (const char* secret :
         {"KESTRIN_RECORDS_PASSWORD", "PGPASSWORD", "PGSSLKEY", "PGSERVICEFILE"})
        qunsetenv(secret);
    EXPECT_EQ(state_text(stopped->unit(0)), "fail: stopped: the operator pressed Stop");
    // S2 never started, so it stays idle and gets no record.
    EXPECT_EQ(stopped->unit(1).state(), UnitState::Idle); // it never started
    const auto records = records_by_unit(fake.folder() + "/records.sqlite");
    EXPECT_EQ(records.size(), 2u); // H1 and S1
    EXPECT_EQ(records.at("S1").reason, "stopped: the operator pressed Stop");
}

// Fields holding a comma, a double quote, CR or LF are quoted, with their quotes doubled; every
// line ends with CRLF.
TEST(StationRecords, CsvAfterRfc4180)
{
    // Started at 13:15:00.005 and ended at 13:15:09.405, which gives 9.4 s, written with three
    // decimals as 9.400.
    FlashRecord r{
        .id = 7,
        .station = "Bench, A",
        .unit = "A1",
        .port = "/dev/ttyUSB0",
        .adapter = "usb-FTDI_x-if00-port0",
        .started = QDateTime(QDate(2026, 12, 9), QTime(13, 15, 0, 5), Qt::UTC),
        .ended = QDateTime(QDate(2026, 12, 9), QTime(13, 15, 9, 405), Qt::UTC),
        .seconds = 9.4,
        .passed = false,
        .exit_status = 1,
        .reason = "Error! \"A\" refused",
        .uploads = "",
        .answers = "answer: x\r",
        .journal = "status: a\nresult: fail\n",
        .images =
            "image: a.bin: 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n",
        .script_sha256 = "b5a2c96250612366ea272ffac6d9744aaf4b45aacd96aa7cfcb931ee3b558259",
        .kestrin_version = "2.00",
        .station_version = "2.01",
        .serial = "SN 0042"};
    r.key = "0b7c5f0e-2a6d-4c1b-9e8f-3a2b1c0d9e8f";
    FlashRecord no_process = r;
    no_process.id = 8;
    // An exit_status with no value becomes an empty CSV field, and null in JSON.
    no_process.exit_status.reset();
    no_process.station = "B";
    no_process.release = "VPU 2.10";
    no_process.release_sha256 = "ab12";
    // The signer contains a comma and values contains newlines, so both are quoted.
    no_process.release_signer = "anna,ben SHA256:x";
    no_process.values = "SERIAL=SN000123\nMAC=02:00:5E:10:00:7B\n";
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(write_records_csv({r, no_process}, out));
    EXPECT_EQ(
        out.data().toStdString(),
        "id,station,unit,port,adapter,started,ended,seconds,result,exit_status,reason,uploads,"
        "answers,journal,"
        "images,script_sha256,kestrin_version,station_version,serial,chain,chain_seq,release,"
        "release_sha256,release_signer,values,record_key\r\n"
        "7,\"Bench, "
        "A\",A1,/dev/"
        "ttyUSB0,usb-FTDI_x-if00-port0,2026-12-09T13:15:00.005Z,2026-12-09T13:15:09.405Z,"
        "9.400,fail,1,\"Error! \"\"A\"\" refused\",,\"answer: x\r\",\"status: a\nresult: fail\n\","
        "\"image: a.bin: 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n\","
        "b5a2c96250612366ea272ffac6d9744aaf4b45aacd96aa7cfcb931ee3b558259,2.00,2.01,SN "
        "0042,,,,,,,0b7c5f0e-2a6d-4c1b-9e8f-3a2b1c0d9e8f\r\n"
        "8,B,A1,/dev/"
        "ttyUSB0,usb-FTDI_x-if00-port0,2026-12-09T13:15:00.005Z,2026-12-09T13:15:09.405Z,"
        "9.400,fail,,\"Error! \"\"A\"\" refused\",,\"answer: x\r\",\"status: a\nresult: fail\n\","
        "\"image: a.bin: 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n\","
        "b5a2c96250612366ea272ffac6d9744aaf4b45aacd96aa7cfcb931ee3b558259,2.00,2.01,SN 0042,,,VPU "
        "2.10,ab12,\"anna,ben SHA256:x\",\"SERIAL=SN000123\nMAC=02:00:5E:10:00:7B\n\","
        "0b7c5f0e-2a6d-4c1b-9e8f-3a2b1c0d9e8f\r\n");

    // The same fields as JSON, in the CSV's order: numbers as numbers, unknown ones null, and
    // every control character escaped so that the object stays on one line.
    no_process.reason = "tab\there \x01 \xc3\xa9";
    // Id 0 comes out as null, like chain_seq, while the empty chain stays "".
    no_process.id = 0;
    EXPECT_EQ(
        record_json(no_process).json().toStdString(),
        "{\"id\":null,\"station\":\"B\",\"unit\":\"A1\",\"port\":\"/dev/ttyUSB0\","
        "\"adapter\":\"usb-FTDI_x-if00-port0\",\"started\":\"2026-12-09T13:15:00.005Z\","
        "\"ended\":\"2026-12-09T13:15:09.405Z\",\"seconds\":9.400,\"result\":\"fail\","
        "\"exit_status\":null,\"reason\":\"tab\\there \\u0001 \xc3\xa9\",\"uploads\":\"\","
        "\"answers\":\"answer: x\\r\",\"journal\":\"status: a\\nresult: fail\\n\","
        "\"images\":\"image: a.bin: 3 "
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\\n\","
        "\"script_sha256\":\"b5a2c96250612366ea272ffac6d9744aaf4b45aacd96aa7cfcb931ee3b558259\","
        "\"kestrin_version\":\"2.00\",\"station_version\":\"2.01\",\"serial\":\"SN 0042\","
        "\"chain\":\"\",\"chain_seq\":null,\"release\":\"VPU 2.10\",\"release_sha256\":\"ab12\","
        "\"release_signer\":\"anna,ben SHA256:x\","
        "\"values\":\"SERIAL=SN000123\\nMAC=02:00:5E:10:00:7B\\n\","
        "\"record_key\":\"0b7c5f0e-2a6d-4c1b-9e8f-3a2b1c0d9e8f\"}");
}
