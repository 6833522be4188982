// Values given to units by the real kestrin-station: what the units are told, a list used up in
// the middle of a line, a definition changed over values already spent, and a station killed
// while its units run, whose values are then spent or given again as the journals on disk show.

#include "tests/station/station_program.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kSerialScript = "_TC \"^M\"\n_SC \"serial ${SERIAL} ${KEY}\"\n_FI\n";

std::string line_file(const TempWorkDir& dir, const std::vector<std::string>& units,
                      const std::string& values)
{
    std::string file = "[station]\nname=Line V\n[units]\n";
    for (const std::string& unit : units)
        file += unit + "=" + dir.path(unit + ".tty") + "\n";
    return dir.write("line.ini", file + "[values]\n" + values);
}

// "POOL VALUE STATE" of every value given (not those only made ready), by its place in its pool.
std::vector<std::string> pool_states(const std::string& records)
{
    std::vector<std::string> states;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pool-reader");
        db.setDatabaseName(QString::fromStdString(records));
        QSqlQuery query(db);
        if (db.open() && query.exec("SELECT pool, value, state FROM pool_values WHERE state <> "
                                    "'free' ORDER BY idx, pool DESC"))
            while (query.next())
                states.push_back(query.value(0).toString().toStdString() + " " +
                                 query.value(1).toString().toStdString() + " " +
                                 query.value(2).toString().toStdString());
    }
    QSqlDatabase::removeDatabase("pool-reader");
    return states;
}

bool has_line(const std::string& out, const std::string& line)
{
    return out.starts_with(line + "\n") || out.find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(StationValues, AListUsedUpStopsTheLineAndANewListMayNotHoldAGivenValue)
{
    TempWorkDir dir;
    station_folder(dir, kSerialScript);
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const std::string unit : {"U1", "U2", "U3"})
        sims.push_back(sim_at(dir, unit, {"--no-echo", "--setting", "serial"}));
    dir.write("keys.txt", "K-1\nK-2\n");
    line_file(dir, {"U1", "U2", "U3"}, "SERIAL=count SN01..SN09\nKEY=list keys.txt\n");

    const StationResult run = run_station(dir.path(), {"--headless", "line.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "U1 running SERIAL=SN01 KEY=K-1")) << run.out;
    EXPECT_TRUE(has_line(run.out, "U2 running SERIAL=SN02 KEY=K-2")) << run.out;
    EXPECT_TRUE(has_line(run.out, "U3 not started: pool KEY is used up (last K-2)")) << run.out;
    EXPECT_TRUE(sims[0]->waitForEvent("setting serial SN01 K-1", 1s));
    EXPECT_TRUE(sims[1]->waitForEvent("setting serial SN02 K-2", 1s));
    const std::vector<FlashRecord> records = all_records(dir.path("records.sqlite"));
    ASSERT_EQ(records.size(), 2u);
    for (const FlashRecord& r : records) { // in the order the runs ended
        EXPECT_EQ(r.values, r.unit == "U1" ? "SERIAL=SN01\nKEY=K-1\n" : "SERIAL=SN02\nKEY=K-2\n");
        EXPECT_EQ(r.serial, r.unit == "U1" ? "SN01" : "SN02");
    }
    EXPECT_EQ(pool_states(dir.path("records.sqlite")),
              (std::vector<std::string>{"SERIAL SN01 spent", "KEY K-1 spent", "SERIAL SN02 spent",
                                        "KEY K-2 spent"}));

    // A new list that holds a key given already is refused before any unit starts.
    dir.write("keys.txt", "K-2\nK-3\n");
    const StationResult refused = run_station(dir.path(), {"--headless", "line.ini"});
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    EXPECT_NE(refused.err.find("values: pool KEY: list keys.txt 2 "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(" holds K-2, given already under list keys.txt 2 "),
              std::string::npos)
        << refused.err;

    // One that holds none is taken; the serial the used-up list held back is given now.
    dir.write("keys.txt", "K-3\nK-4\n");
    const StationResult next = run_station(dir.path(), {"--headless", "--only", "U3", "line.ini"});
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_TRUE(has_line(next.out, "U3 running SERIAL=SN03 KEY=K-3")) << next.out;
    EXPECT_TRUE(sims[2]->waitForEvent("setting serial SN03 K-3", 1s));
}

// U1 sends its serial and is killed with the station in its long pause; U2's device is missing, so
// its run fails at once, its values sent nowhere.
TEST(StationValues, AStationKilledMidRunSpendsWhatMayHaveLeftAndGivesTheRestAgain)
{
    TempWorkDir dir;
    station_folder(dir, "_TC \"^M\"\n_SC \"serial ${SERIAL}\"\n_DY 20000\n_FI\n");
    const auto u1 = sim_at(dir, "U1", {"--no-echo", "--setting", "serial"});
    line_file(dir, {"U1", "U2"},
              "SERIAL=count SN01..SN09\nMAC=count 02:00:00:00:00:01..02:00:00:00:00:09\n");
    const std::string records = dir.path("records.sqlite");

    QProcess station;
    start_station(station, dir.path(), {"--headless", "line.ini"});
    // U1's journal on disk names its serial, and U2's run has been settled.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto ready = [&] {
        const std::vector<std::string> states = pool_states(records);
        return states.size() == 4 && states[2] == "SERIAL SN02 returned";
    };
    std::string journal;
    while (std::chrono::steady_clock::now() < deadline) {
        const QDir runs(QString::fromStdString(dir.path("runs")));
        const QStringList batches = runs.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        journal = batches.isEmpty()
                      ? std::string()
                      : file_text(runs.filePath(batches.front() + "/U1.log").toStdString());
        if (journal.find("\nvalue: SERIAL\n") != std::string::npos && ready())
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(journal.find("\nvalue: SERIAL\n"), std::string::npos) << journal;
    ASSERT_TRUE(ready());
    EXPECT_TRUE(u1->waitForEvent("setting serial SN01", 1s));
    ::kill(static_cast<pid_t>(station.processId()), SIGKILL);
    station.waitForFinished(5000);

    // The next start: U1's serial is spent, and its MAC too, since its journal was cut short; U2's
    // values, which went back as its run ended, are given to it again.
    const StationResult next = run_station(dir.path(), {"--headless", "--only", "U2", "line.ini"});
    EXPECT_EQ(next.exit_code, 1) << next.out << next.err;
    EXPECT_TRUE(has_line(next.out, "U2 fail: no such device: " + dir.path("U2.tty") +
                                       " (SERIAL=SN02 MAC=02:00:00:00:00:02)"))
        << next.out;
    EXPECT_EQ(pool_states(records),
              (std::vector<std::string>{"SERIAL SN01 spent", "MAC 02:00:00:00:00:01 spent",
                                        "SERIAL SN02 returned", "MAC 02:00:00:00:00:02 returned"}));
    const std::vector<FlashRecord> kept = all_records(records);
    ASSERT_EQ(kept.size(), 3u);
    for (const FlashRecord& r : kept)
        EXPECT_EQ(r.values, r.unit == "U1" ? "SERIAL=SN01\nMAC=02:00:00:00:00:01\n"
                                           : "SERIAL=SN02\nMAC=02:00:00:00:00:02\n")
            << r.unit.toStdString();
}
