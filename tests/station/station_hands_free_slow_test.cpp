// A hands-free line, the real kestrin-station headless with start=when_present against simulated
// units: a unit that stays on is flashed once, so is one that answers only one probe in two, a
// device that appears is seen, a unit swapped for another (the simulator's --control) is
// flashed again, and --cycles ends the run. Serial numbers given with --serial reach the records;
// require_serial refuses a line that has none, and a bad or doubled serial is refused.

#include "tests/station/station_program.h"

#include <chrono>
#include <map>

namespace {

using namespace std::chrono_literals;

// Reads the station's standard output until a line begins with `start`; false when the station
// ends first, or after two minutes of a station that hangs.
bool wait_for_line(QProcess& station, std::string& out, const std::string& start)
{
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (out.find("\n" + start) == std::string::npos && !out.starts_with(start)) {
        if (station.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > give_up)
            return false;
        station.waitForReadyRead(200);
        out += station.readAllStandardOutput().toStdString();
    }
    return true;
}

std::map<std::string, std::vector<FlashRecord>> records_by_unit(const std::string& path)
{
    std::map<std::string, std::vector<FlashRecord>> by_unit;
    for (FlashRecord& r : all_records(path))
        by_unit[r.unit.toStdString()].push_back(std::move(r));
    return by_unit;
}

// The simulator's events after `from` up to `to` (exclusive), in order.
std::vector<std::string> events_between(const SimProcess& sim, const std::string& from,
                                        const std::string& to)
{
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& event : sim.events()) {
        if (event == to && inside)
            break;
        if (inside)
            between.push_back(event);
        inside = inside || event == from;
    }
    return between;
}

} // namespace

TEST(StationHandsFree, EachUnitStartsWhenItIsThereAndOnceUntilItIsTakenOff)
{
    TempWorkDir dir;
    station_folder(dir, kFlashScript);
    const auto steady = sim_at(dir, "S1", {});
    const auto flaky = sim_at(dir, "F1", {"--answer-every", "2"});
    const auto swapped = sim_at(dir, "W1", {"--control"});
    std::string units = "[station]\nname=Line H\nstart=when_present\n[units]\n";
    for (const std::string unit : {"S1", "F1", "W1", "D1"})
        units += unit + "=" + dir.path(unit + ".tty") + "\n";
    dir.write("line.ini", units);

    QProcess station;
    start_station(station, dir.path(), {"--headless", "line.ini", "--cycles", "5"});
    std::string out;
    ASSERT_TRUE(wait_for_line(station, out, "S1 present\n")) << out;
    const auto appeared = sim_at(dir, "D1", {}); // its device appears only now
    ASSERT_TRUE(wait_for_line(station, out, "D1 present\n")) << out;
    ASSERT_TRUE(wait_for_line(station, out, "W1 pass ")) << out;
    swapped->control("absent");
    ASSERT_TRUE(wait_for_line(station, out, "W1 removed\n")) << out;
    swapped->control("present");
    const StationResult result = finish_station(station);
    out += result.out;

    const auto records = records_by_unit(dir.path("records.sqlite"));
    EXPECT_EQ(records.at("S1").size(), 1u) << out;
    EXPECT_EQ(records.at("F1").size(), 1u) << out; // its run may fail: it answers only some lines
    EXPECT_EQ(records.at("D1").size(), 1u) << out;
    ASSERT_EQ(records.at("W1").size(), 2u) << out;
    for (const std::string unit : {"S1", "D1"})
        EXPECT_TRUE(records.at(unit).front().passed)
            << unit << ": " << records.at(unit).front().journal.toStdString();
    for (const FlashRecord& r : records.at("W1"))
        EXPECT_TRUE(r.passed) << r.journal.toStdString();
    EXPECT_EQ(lines_of_unit(out, "W1").front(), "present");
    // 0 when every run passed: the flaky unit's may not, as it leaves some of kestrin's lines
    // without an answer too.
    EXPECT_EQ(result.exit_code, records.at("F1").front().passed ? 0 : 1) << out << result.err;
    // Between the unit taken off and the fresh one put on, the probes sent carriage returns only.
    const std::vector<std::string> probes = events_between(*swapped, "unit absent", "unit present");
    EXPECT_FALSE(probes.empty());
    for (const std::string& event : probes)
        EXPECT_EQ(event, "command");
}

TEST(StationHandsFree, SerialsReachTheRecordsAndBadOnesAreRefused)
{
    TempWorkDir dir;
    station_folder(dir, kFlashScript);
    const auto first = sim_at(dir, "U1", {});
    const auto second = sim_at(dir, "U2", {});
    dir.write("line.ini", "[station]\nrequire_serial=true\n[units]\nU1=" + dir.path("U1.tty") +
                              "\nU2=" + dir.path("U2.tty") + "\n");
    struct Refused {
        QString serials;
        std::string message;
    };
    for (const Refused& r : std::vector<Refused>{
             {"U1=SN0001", "require_serial: U2 has no serial (give it with --serial U2=SERIAL)"},
             {"U1=SN0001,U2=SN0001",
              "--serial: U2: SN0001 is the serial of the unit on U1 already"},
             {"U1=" + QString(65, '7'),
              "--serial: U1: a serial has at most 64 characters; this one has 65"},
             {"U3=SN0003", "--serial: no unit U3 in line.ini"},
             {"SN0001", "--serial: write UNIT=SERIAL, not SN0001"},
         }) {
        const StationResult refused =
            run_station(dir.path(), {"--headless", "line.ini", "--serial", r.serials});
        EXPECT_EQ(refused.exit_code, 2) << r.message;
        EXPECT_EQ(refused.err, "kestrin-station: " + r.message + "\n");
    }
    const StationResult run =
        run_station(dir.path(), {"--headless", "line.ini", "--serial", "U1=SN0001,U2=SN 0002"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto records = records_by_unit(dir.path("records.sqlite"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at("U1").front().serial, "SN0001");
    EXPECT_EQ(records.at("U2").front().serial, "SN 0002");
}
