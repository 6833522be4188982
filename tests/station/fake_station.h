#pragma once
// A station whose "kestrin" is a shell script, for tests of the station's own work: the states,
// the bounds, the records and journals, the table. The script reads its unit's device (a plain
// file here) as the name of what to do, so a test changes a unit's behaviour by rewriting that
// file:
//
//   pass    journal lines of a good run (where it runs, its KESTRIN_* environment, progress of an
//           image whose name holds blanks and colons, its upload and answer), exit 0
//   fail    a failed script: message and result: fail with a reason, exit 1
//   crash   a status line, then SIGSEGV
//   exit3   no line at all, exit status 3
//   flood   a 3 MB line without a line feed, then 100000 lines of 15 bytes, result: pass, exit 0
//   hang    a status line, then waits for ever and ignores SIGTERM
//   silent  nothing for 3 s, then result: pass, exit 0
//   gate    a status line, then waits until a file named like its device with ".go" appended
//           is there, then passes as `pass` does

#include "station/station.h"
#include "tests/support/temp_dir.h"

#include <QEventLoop>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kFakeComNumber = 7;

inline const char* const kFakeKestrin = R"sh(#!/bin/sh
mode="$(cat "$KESTRIN_COM7")"
if [ "$mode" = gate ]; then
  echo "status: at the gate" >&2
  while [ ! -e "$KESTRIN_COM7.go" ]; do sleep 0.05; done
  mode=pass
fi
case "$mode" in
pass)
  echo "status: cwd $(pwd)" >&2
  env | grep '^KESTRIN_\|^QT_QPA_PLATFORM' | sort | sed 's/^/status: /' >&2
  echo "progress: my image: v2.bin 2000/4000" >&2
  echo "progress: my image: v2.bin 4000/4000" >&2
  echo "upload: my image: v2.bin: LF 0x10000 4000 1a2b V1 -> complete" >&2
  echo "answer: Version 2.03" >&2
  echo "result: pass" >&2
  exit 0 ;;
fail)
  echo 'message: Error! Unit "A" refused, twice' >&2
  echo 'result: fail: Error! Unit "A" refused, twice' >&2
  exit 1 ;;
crash)
  echo "status: about to crash" >&2
  kill -SEGV $$ ;;
exit3)
  exit 3 ;;
flood)
  head -c 3000000 /dev/zero | tr '\0' x >&2
  printf '\n' >&2
  yes "status: filler" | head -n 100000 >&2
  echo "result: pass" >&2
  exit 0 ;;
silent)
  sleep 3
  echo "result: pass" >&2
  exit 0 ;;
hang)
  trap '' TERM
  echo "status: hanging" >&2
  while :; do sleep 1; done ;;
esac
)sh";

// A station folder with the fake program and one device file per unit, each holding its mode.
// The station's own files (records, ledger, runs/) go to `station_folder` when one is given (a
// small file system of the test's own), else beside the program.
class FakeStation {
public:
    explicit FakeStation(std::string station_folder = {})
        : station_folder_(std::move(station_folder))
    {
        dir_.write("kestrin", kFakeKestrin);
        QFile::setPermissions(QString::fromStdString(program()),
                              QFile::ReadOwner | QFile::ExeOwner);
    }

    // Stations made from now on start each unit when it is on its fixture.
    bool start_when_present = false;
    // ... and run this hook after each kept record, so many at once.
    QStringList on_record{};
    int hook_parallel = 1;

    std::string program() const { return dir_.path("kestrin"); }
    std::string device(const std::string& unit) const { return dir_.path(unit + ".dev"); }
    std::string folder() const { return station_folder_.empty() ? dir_.path() : station_folder_; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    void setMode(const std::string& unit, const std::string& mode) const
    {
        dir_.write(unit + ".dev", mode);
    }

    // A unit with a mode gets a device; one without ("") names a device that is not there. The
    // records go to records.sqlite unless `records` is given.
    std::unique_ptr<Station> make(const std::vector<std::pair<std::string, std::string>>& units,
                                  int parallel, int time_limit_s,
                                  std::unique_ptr<RecordStore> records = nullptr,
                                  std::unique_ptr<DiskReserve> reserve = nullptr,
                                  std::unique_ptr<ReleaseChecker> release = nullptr) const
    {
        StationSettings s;
        s.file = file("bench.ini");
        s.folder = folder();
        s.name = "Bench T";
        s.parallel = parallel;
        s.time_limit_s = time_limit_s;
        s.records = file("records.sqlite");
        s.ledger = file("bench.station.sqlite");
        s.lock = file("bench.lock");
        s.com_number = kFakeComNumber;
        s.script = "flash.sld";
        s.start_when_present = start_when_present;
        s.on_record = on_record;
        s.hook_parallel = hook_parallel;
        for (const auto& [name, mode] : units) {
            if (!mode.empty())
                setMode(name, mode);
            s.units.push_back({QString::fromStdString(name), QString::fromStdString(device(name))});
        }
        QString error;
        StationParts parts{.records =
                               records ? std::move(records)
                                       : open_record_store(s.records, error, {}, kInterfaceBusyMs),
                           .ledger = RunLedger::open(QString::fromStdString(s.ledger), error),
                           .program = QString::fromStdString(program()),
                           .reserve = std::move(reserve)};
        if (release) {
            parts.release = release->check(std::time(nullptr)).release;
            parts.release_checker = std::move(release);
        }
        auto station = std::make_unique<Station>(std::move(s), std::move(parts));
        station->setGraceMs(200);
        return station;
    }

private:
    TempWorkDir dir_;
    std::string station_folder_;
};

// Records in another store, except while `full`: then every write fails, as on a full disk.
class FullDisk : public RecordStore {
public:
    explicit FullDisk(std::unique_ptr<RecordStore> store) : store_(std::move(store)) {}

    bool full = false;

    WriteResult write(const FlashRecord& record) override
    {
        return full ? WriteResult::failed : store_->write(record);
    }
    std::optional<bool> contains(const QString& key) override { return store_->contains(key); }
    std::optional<std::vector<FlashRecord>> readAll() override { return store_->readAll(); }
    std::optional<ReportFigures> reportFigures(const ReportPeriod& period) override
    {
        return store_->reportFigures(period);
    }
    bool eachRecordIn(const ReportPeriod& period,
                      const std::function<void(const FlashRecord&)>& take) override
    {
        return store_->eachRecordIn(period, take);
    }
    bool eachRecord(const std::function<void(const FlashRecord&)>& take) override
    {
        return store_->eachRecord(take);
    }
    QString error() const override { return full ? "database or disk is full" : store_->error(); }

private:
    std::unique_ptr<RecordStore> store_;
};

// Another program's write transaction on an SQLite file, held until release() or the end.
class HeldWriteLock {
public:
    explicit HeldWriteLock(const std::string& path)
        : name_(QString("held-lock-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(QString::fromStdString(path));
        held_ = db.open() && QSqlQuery(db).exec("BEGIN IMMEDIATE");
    }
    ~HeldWriteLock()
    {
        release();
        QSqlDatabase::removeDatabase(name_);
    }
    bool held() const { return held_; }
    void release()
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (std::exchange(held_, false))
            QSqlQuery(db).exec("ROLLBACK");
        db.close();
    }

private:
    QString name_;
    bool held_ = false;
};

// Calls `start` and runs the event loop until the station is idle; a guard ends a hung run after
// two minutes so that the test fails instead of hanging.
template <typename Start> bool run_until_idle(Station& station, Start start)
{
    QEventLoop loop;
    QObject::connect(
        &station, &Station::idle, &loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    QTimer::singleShot(120000, &loop, [&loop] { loop.exit(1); });
    start();
    return loop.exec() == 0 && !station.busy();
}
