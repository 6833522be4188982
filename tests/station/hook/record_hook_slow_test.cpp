// The hook given each kept record: at least once, in order, tried again with the backoff after a
// failure, stopped at its time limit with what it started, and what waits at a station's end
// delivered by the next station. Real shell scripts as hooks; the ledger in a temporary folder.

#include "station/hook/record_hook.h"
#include "station/records/run_ledger.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

namespace {

struct HookBench {
    TempWorkDir dir;
    StationSettings settings;
    std::unique_ptr<RunLedger> ledger;

    explicit HookBench(const std::string& script, int parallel = 1, int limit_s = 30)
    {
        dir.write("hook.sh", "#!/bin/sh\n" + script);
        QFile::setPermissions(QString::fromStdString(dir.path("hook.sh")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settings.folder = dir.path();
        settings.ledger = dir.path("line.station.sqlite");
        settings.on_record = {"./hook.sh", "a b"};
        settings.hook_parallel = parallel;
        settings.hook_time_limit_s = limit_s;
        QString error;
        ledger = RunLedger::open(QString::fromStdString(settings.ledger), error);
        EXPECT_NE(ledger, nullptr) << error.toStdString();
    }

    // Records kept, in this order, their runs struck off with their deliveries.
    QStringList keep(int count)
    {
        QStringList keys;
        for (int n = 0; n < count; ++n) {
            const FlashRecord record{.unit = QString("A%1").arg(n + 1),
                                     .passed = true,
                                     .journal = "result: pass\n",
                                     .key = new_record_key()};
            EXPECT_TRUE(ledger->enter(record, "runs/x/A.log"));
            EXPECT_TRUE(ledger->strikeOff(record.key, hook_input(record, "runs/x/A.log")));
            keys << record.key;
        }
        return keys;
    }

    std::string text(const std::string& name) const
    {
        std::ifstream in(dir.path(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The record keys of the inputs the hook wrote to delivered.jsonl, in order.
    QStringList delivered() const
    {
        QStringList keys;
        for (const QByteArray& line :
             QByteArray::fromStdString(text("delivered.jsonl")).split('\n'))
            if (!line.isEmpty())
                keys << QJsonDocument::fromJson(line).object()["record_key"].toString();
        return keys;
    }
};

} // namespace

// Every record once, in the order kept; the first hook fails twice and is tried again after 1 s
// and 2 s, the others wait for it. The hook's input is one JSON object with the record's fields
// and its journal file; its environment holds none of the station's secrets.
TEST(RecordHook, EachRecordOnceInOrderAfterAFailureTriedAgainWithTheBackoff)
{
    qputenv("KESTRIN_RECORDS_PASSWORD", "secret");
    qputenv("PGPASSWORD", "secret");
    HookBench bench("n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n"
                    "input=$(cat)\n"
                    "if [ $n -le 2 ]; then echo \"not yet $n\" >&2; exit 3; fi\n"
                    "env > env.txt; echo \"$1\" > argument.txt\n"
                    "printf '%s\\n' \"$input\" >> delivered.jsonl\n");
    const QStringList keys = bench.keep(3);
    RecordHook hook(bench.settings, *bench.ledger);
    QSignalSpy failed(&hook, &RecordHook::failed);
    QSignalSpy delivered(&hook, &RecordHook::delivered);
    EXPECT_EQ(hook.status().waiting, 3);
    const QStringList more = bench.keep(2);
    hook.recordAdded();
    ASSERT_TRUE(wait_until([&] { return delivered.size() == 5; }, 20000)) << bench.text("count");
    qunsetenv("KESTRIN_RECORDS_PASSWORD");
    qunsetenv("PGPASSWORD");

    EXPECT_EQ(bench.delivered(), keys + more);
    ASSERT_EQ(failed.size(), 2);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(failed[n][0].toString(), keys[0]);
        EXPECT_EQ(failed[n][1].toString(), "the hook ./hook.sh a b ended with status 3");
        EXPECT_EQ(failed[n][2].toInt(), 1000 << n);
    }
    EXPECT_EQ(hook.status().waiting, 0);
    EXPECT_EQ(hook.status().problem, "");
    EXPECT_EQ(bench.ledger->deliveriesWaiting(), 0);
    EXPECT_EQ(bench.text("argument.txt"), "a b\n");
    const std::string env = bench.text("env.txt");
    EXPECT_EQ(env.find("KESTRIN_RECORDS_PASSWORD"), std::string::npos);
    EXPECT_EQ(env.find("PGPASSWORD"), std::string::npos);
    EXPECT_NE(env.find("PATH="), std::string::npos);
    const QJsonObject input =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(bench.text("delivered.jsonl")).split('\n')[0])
            .object();
    EXPECT_EQ(input["unit"].toString(), "A1");
    EXPECT_EQ(input["result"].toString(), "pass");
    EXPECT_EQ(input["journal"].toString(), "result: pass\n");
    EXPECT_EQ(input["journal_file"].toString(), "runs/x/A.log");
    EXPECT_TRUE(input["id"].isNull());
}

// A hook that hangs is stopped at its limit, and what it started with it; tried again, it takes
// the record. At most hook_parallel run at once.
TEST(RecordHook, AHookThatHangsIsStoppedAtItsLimitWithWhatItStarted)
{
    HookBench bench(
        "cat > /dev/null\n"
        "if [ ! -e hung ]; then touch hung; sleep 60 & echo $! > sleeper.pid; wait; fi\n"
        "mkdir running.$$; ls -d running.* | wc -l >> together; sleep 0.2; rmdir "
        "running.$$\n"
        "echo '{}' >> delivered.jsonl\n",
        3, 1);
    bench.keep(6);
    RecordHook hook(bench.settings, *bench.ledger);
    QSignalSpy failed(&hook, &RecordHook::failed);
    QSignalSpy delivered(&hook, &RecordHook::delivered);
    ASSERT_TRUE(wait_until([&] { return delivered.size() == 6; }, 20000));
    ASSERT_GE(failed.size(), 1);
    EXPECT_EQ(failed[0][1].toString(),
              "the hook ./hook.sh a b was stopped at its time limit of 1 s");
    const pid_t sleeper = std::stoi(bench.text("sleeper.pid"));
    EXPECT_TRUE(wait_until([&] { return ::kill(sleeper, 0) != 0; }, 5000))
        << "the hook's own child outlived it";
    for (const QByteArray& together :
         QByteArray::fromStdString(bench.text("together")).split('\n')) {
        EXPECT_LE(together.trimmed().toInt(), 3); // an empty line reads as 0
    }
    EXPECT_EQ(bench.ledger->deliveriesWaiting(), 0);
}

// A hook that cannot be started says why, and keeps its records waiting; a station that ends with
// a hook running leaves its record in the ledger, and the next station's hook takes it.
TEST(RecordHook, WhatWaitsAtTheEndIsDeliveredByTheNextStation)
{
    HookBench bench("cat >> delivered.jsonl; echo >> delivered.jsonl\n");
    QFile::setPermissions(QString::fromStdString(bench.dir.path("hook.sh")),
                          QFile::ReadOwner | QFile::WriteOwner);
    const QStringList keys = bench.keep(2);
    {
        RecordHook hook(bench.settings, *bench.ledger);
        QSignalSpy failed(&hook, &RecordHook::failed);
        ASSERT_TRUE(wait_until([&] { return failed.size() == 1; }, 5000));
        EXPECT_EQ(failed[0][1].toString(),
                  "the hook ./hook.sh a b could not be started: execve: Permission denied");
        EXPECT_EQ(hook.status().waiting, 2);
        EXPECT_EQ(hook.status().problem, failed[0][1].toString());
        EXPECT_EQ(hook_status_text(hook.status()), "hook: 2 records waiting");
    }
    bench.dir.write("hook.sh", "#!/bin/sh\ncat > taken; sleep 60\n");
    QFile::setPermissions(QString::fromStdString(bench.dir.path("hook.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        RecordHook hook(bench.settings, *bench.ledger);
        ASSERT_TRUE(wait_until([&] { return bench.text("taken").ends_with("}\n"); }, 5000));
    } // the station ends while its hook runs, having read its input
    EXPECT_EQ(bench.ledger->deliveriesWaiting(), 2);

    bench.dir.write("hook.sh", "#!/bin/sh\ncat >> delivered.jsonl; echo >> delivered.jsonl\n");
    RecordHook hook(bench.settings, *bench.ledger);
    QSignalSpy delivered(&hook, &RecordHook::delivered);
    hook.finish(10000);
    EXPECT_EQ(delivered.size(), 2);
    EXPECT_EQ(bench.delivered(), keys);
    EXPECT_EQ(hook_status_text(hook.status()), "hook: all records delivered");
}
