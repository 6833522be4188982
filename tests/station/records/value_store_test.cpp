// Value pools kept beside the records in SQLite: the order values are given in, what goes back and
// what is spent, a pool used up, a definition that changes, and what a station that ended left
// given, settled by the journals on disk as the station starts again.

#include "station/records/records.h"
#include "station/records/run_ledger.h"
#include "station/records/value_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

StationSettings pools_in(const TempWorkDir& dir, const std::string& serial)
{
    dir.write("keys.txt", "K-1\nK-2\nK-3\n");
    StationSettings settings;
    settings.folder = dir.path();
    settings.name = "Bench V";
    settings.records = dir.path("records.sqlite");
    for (const auto& [name, spec] :
         {std::pair<std::string, std::string>{"SERIAL", serial}, {"KEY", "list keys.txt"}})
        settings.values.push_back(std::get<ValuePool>(ValuePool::read(name, spec, dir.path())));
    return settings;
}

std::unique_ptr<ValueStore> opened(const TempWorkDir& dir, const std::string& serial)
{
    QString error;
    auto store = ValueStore::open(pools_in(dir, serial), error);
    if (!store)
        ADD_FAILURE() << error.toStdString();
    return store;
}

// "SN01 K-1", or the problem.
std::string taken(ValueStore& store, const QString& key)
{
    auto result = store.take(key, "A1");
    if (const QString* problem = std::get_if<QString>(&result))
        return problem->toStdString();
    std::string text;
    for (const GivenValue& v : std::get<GivenValues>(result))
        text += (text.empty() ? "" : " ") + v.value;
    return text;
}

} // namespace

TEST(ValueStore, GivesWhatWentBackFirstAndNeverAValueTwice)
{
    TempWorkDir dir;
    QString error;
    auto store = opened(dir, "count SN01..SN04");
    ASSERT_TRUE(store);
    EXPECT_EQ(taken(*store, "k1"), "SN01 K-1");
    EXPECT_EQ(taken(*store, "k2"), "SN02 K-2");
    // k1 sent its serial; its key never left and is the next one given.
    ASSERT_TRUE(store->settle("k1", {"SERIAL"}, true));
    EXPECT_EQ(taken(*store, "k3"), "SN03 K-1");
    // k2's journal is not whole: both may have left.
    ASSERT_TRUE(store->settle("k2", {}, false));
    EXPECT_EQ(taken(*store, "k4"), "SN04 K-3");
    // A pool used up takes nothing of the others.
    EXPECT_EQ(taken(*store, "k5"), "pool SERIAL is used up (last SN04)");
    ASSERT_TRUE(store->settle("k4", {}, true));
    EXPECT_EQ(taken(*store, "k6"), "SN04 K-3");
    EXPECT_EQ(taken(*store, "k7"), "pool SERIAL is used up (last SN04)");

    // The station ends; as it starts again, k3's run has a record (it ran: spent) and k6's has
    // none (it never started: its values go back).
    store.reset();
    auto records = open_record_store(dir.path("records.sqlite"), error);
    ASSERT_TRUE(records) << error.toStdString();
    ASSERT_EQ(records->write(FlashRecord{.station = "Bench V", .unit = "A1", .key = "k3"}),
              WriteResult::kept);
    store = opened(dir, "count SN01..SN04");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->settleLeftOver(*records));
    EXPECT_EQ(taken(*store, "k8"), "SN04 K-3");
    EXPECT_EQ(taken(*store, "k9"), "pool SERIAL is used up (last SN04)");
}

TEST(ValueStore, ANewDefinitionMustNotHoldAValueGivenAlready)
{
    TempWorkDir dir;
    {
        auto store = opened(dir, "count SN01..SN04");
        ASSERT_TRUE(store);
        EXPECT_EQ(taken(*store, "k1"), "SN01 K-1");
        EXPECT_EQ(taken(*store, "k2"), "SN02 K-2");
        ASSERT_TRUE(store->settle("k2", {}, true)); // SN02 and K-2 went back
    }
    QString error;
    EXPECT_FALSE(ValueStore::open(pools_in(dir, "count SN00..SN09"), error));
    EXPECT_EQ(error.toStdString(),
              "values: pool SERIAL: count SN00..SN09 holds SN01, given already under count "
              "SN01..SN04 (by Bench V): give values that were never given");
    // SN02 only went back: a range from it holds nothing given.
    auto store = opened(dir, "count SN02..SN03");
    ASSERT_TRUE(store);
    EXPECT_EQ(taken(*store, "k3"), "SN02 K-2");
    EXPECT_EQ(taken(*store, "k4"), "SN03 K-3");
    EXPECT_EQ(taken(*store, "k5"), "pool SERIAL is used up (last SN03)");
    // The list of keys is used up too: K-1 and K-3 are given, K-2 is given again.
    ASSERT_TRUE(store->settle("k3", {"SERIAL"}, true));
    ASSERT_TRUE(store->settle("k4", {"SERIAL", "KEY"}, true));
    EXPECT_EQ(taken(*store, "k6"), "pool SERIAL is used up (last SN03)");
}

// A station ended while three units ran. Their journals on disk say what may have left: a value
// the journal names; every value of a run whose journal may not be whole; none of a run that ended.
TEST(ValueStore, WhatAStationLeftGivenIsSettledByTheJournalsOnDisk)
{
    TempWorkDir dir;
    QString error;
    const StationSettings settings = pools_in(dir, "count SN01..SN09");
    auto store = ValueStore::open(settings, error);
    ASSERT_TRUE(store) << error.toStdString();
    auto ledger = RunLedger::open(QString::fromStdString(dir.path("ledger.sqlite")), error);
    auto records = open_record_store(settings.records, error);
    ASSERT_TRUE(ledger && records) << error.toStdString();
    const struct {
        QString key;
        std::string journal;
        bool ended;
    } runs[] = {
        {"cut", "kestrin: 2.00\nvalue: SERIAL\n", false},           // killed mid-run: both spent
        {"never", "kestrin: 2.00\nresult: fail: no unit\n", false}, // whole, nothing sent
        {"ended", "value: KEY\nstatus: x\n", true},                 // ended: SERIAL goes back
    };
    for (const auto& run : runs) {
        EXPECT_NE(taken(*store, run.key), "");
        const FlashRecord entry{.station = "Bench V", .unit = run.key, .key = run.key};
        const QString journal =
            QString::fromStdString(dir.write(run.key.toStdString() + ".log", run.journal));
        ASSERT_TRUE(ledger->enter(entry, journal));
        if (run.ended) {
            ASSERT_TRUE(ledger->keepEnded(entry));
        }
    }
    // given: cut SN01 K-1, never SN02 K-2, ended SN03 K-3
    EXPECT_EQ(record_leftover_runs(*ledger, *records, store.get(), false, "9.99", "LF", error), 3)
        << error.toStdString();
    EXPECT_EQ(taken(*store, "next1"), "SN02 K-2");
    EXPECT_EQ(taken(*store, "next2"), "pool KEY is used up (last K-3)");
}

// The report's pools, over their whole life, and a failure's example with its values.
TEST(ValueStore, TheReportCountsEachPool)
{
    TempWorkDir dir;
    auto store = opened(dir, "count SN01..SN09");
    QString error;
    auto records = open_record_store(dir.path("records.sqlite"), error);
    ASSERT_TRUE(store && records) << error.toStdString();
    const auto run = [&](const QString& key, const std::vector<std::string>& sent, bool passed) {
        const auto given = store->take(key, "A1");
        ASSERT_TRUE(std::holds_alternative<GivenValues>(given));
        EXPECT_TRUE(store->settle(key, sent, true));
        EXPECT_EQ(records->write(FlashRecord{
                      .station = "Bench V",
                      .unit = "A1",
                      .started = QDateTime::currentDateTimeUtc(),
                      .passed = passed,
                      .reason = passed ? "" : "Error! x",
                      .key = key,
                      .values = QString::fromStdString(values_text(std::get<GivenValues>(given)))}),
                  WriteResult::kept);
    };
    run("k1", {"SERIAL", "KEY"}, false); // SN01 K-1 spent by a failed run
    run("k2", {}, false);                // SN02 K-2 back
    run("k3", {"SERIAL", "KEY"}, true);  // SN02 K-2 spent
    const std::optional<ReportFigures> figures = records->reportFigures({});
    ASSERT_TRUE(figures) << records->error().toStdString();
    ASSERT_EQ(figures->pools.size(), 2u);
    const PoolFigures& key = figures->pools[0];
    const PoolFigures& serial = figures->pools[1];
    EXPECT_EQ(key.pool.toStdString() + " " + serial.pool.toStdString(), "KEY SERIAL");
    EXPECT_EQ(serial.definition, "count SN01..SN09");
    for (const PoolFigures* pool : {&key, &serial}) {
        EXPECT_EQ(pool->given, 2);
        EXPECT_EQ(pool->spent_by_failed, 1);
        EXPECT_EQ(pool->returned, 1);
    }
    EXPECT_EQ(serial.left, 7);
    EXPECT_EQ(key.left, 1);
    ASSERT_EQ(figures->reasons.size(), 1u);
    EXPECT_EQ(figures->reasons[0].example_values, "SERIAL=SN02\nKEY=K-2\n");
}
